/*
 * Runs whole synths as modules of a larger graph, in two ways. SynthWrapperModule drives an inner
 * synth and ties its own outer parameters to those of inner modules through two maps: one by outer
 * id, for changes going in, and one by inner slot and id, for reports coming back.
 * KvfDSPInterfaceModule drives an engine built by a factory that arrives through CTRL_POINTER,
 * mirrors its parameters one for one and fades it with a smoothed volume. Until that engine
 * exists, its blocks take the bypass path.
 */
#include "plugin/synth_wrapper_modules.h"

#include <cstring>
#include <string>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter_t.h"
#include "modular/sync_input_port.h"
#include "modular/synth.h"
#include "modules/classes/audio_in_source.h"

namespace {

// Every smoothed value of the parameter rests at its target.
void snap_smoothed(Parameter* parameter) {
  // isSmooth gives the number of smoothed values, not just yes or no; 0 skips the loop.
  const int count = parameter->isSmooth();
  for (int i = 0; i < count; ++i)
    if (t_smooth_var* s = parameter->getSmoothVar(i))
      s->snap();
}

// A kind-3 report carries a text copy the writer must release; a kind-4
// message hands its text over when its free flag is set.
void release_report_text(t_message* message) {
  gui_message_release_text(message);
  module_message_release_text(message);
}

// The driver type fixes the curve at compile time. The parameter starts at position 64, which is
// also what linkParameter sends to the inner module when the new parameter is linked. The caller
// takes ownership.
template <class Driver>
Parameter* make_curve(int id, const char* name, float minimum, float maximum, int displayKind) {
  auto* p = new Parameter_T<Driver, ParameterFloatValue>();
  p->init(id, minimum, maximum, minimum, name, displayKind);
  p->setPosition(64);
  return p;
}

} // namespace

// --- SynthWrapperModule --------------------------------------------------------

SynthWrapperModule::SynthWrapperModule()
    : innerSynth(nullptr),
      portMode(true),
      leftInputPort(1),
      rightInputPort(2),
      leftOutputPort(1),
      rightOutputPort(2),
      midiContext(nullptr),
      audioInSource(nullptr),
      outputLeft(nullptr),
      outputRight(nullptr) {}

SynthWrapperModule::~SynthWrapperModule() = default;

unsigned SynthWrapperModule::innerKey(int slot, int innerId) {
  // Slot in the upper half, id in the lower 16 bits: slot 3 and id 5 give 196613. The mask keeps a
  // negative id from disturbing the slot: -1 becomes 65535, so slot 3 gives 262143.
  return static_cast<unsigned>(slot) * 65536u + (static_cast<unsigned>(innerId) & 0xFFFFu);
}

int SynthWrapperModule::query(int kind) {
  if (kind == CTRL_MIDI_IN || kind == CTRL_HOST_SYNC)
    return 1;
  // In port mode audio comes through the module's own ports, so the two audio kinds are declined.
  if (kind == CTRL_AUDIO_IN || kind == CTRL_AUDIO_OUT)
    return portMode ? 0 : 1;
  return 0;
}

bool SynthWrapperModule::control(int kind, va_list* args) {
  switch (kind) {
  case CTRL_MIDI_IN:
    midiContext = static_cast<t_midi_context*>(va_arg(*args, void*));
    return true;
  case CTRL_AUDIO_IN: {
    // The argument is read in either mode, but port mode leaves the stored source alone.
    void* source = va_arg(*args, void*);
    if (!portMode)
      audioInSource = static_cast<AudioInSource*>(source);
    return false;
  }
  case CTRL_AUDIO_OUT: {
    // The pair holds the left and right write positions; a null pair clears both. process moves
    // them forward, so they have to be set anew for each fresh buffer.
    float** pair = va_arg(*args, float**);
    if (!portMode) {
      outputLeft = pair ? pair[0] : nullptr;
      outputRight = pair ? pair[1] : nullptr;
    }
    return false;
  }
  case CTRL_HOST_SYNC: {
    void* transport = va_arg(*args, void*);
    if (innerSynth)
      innerSynth->attachTransport(transport);
    return false;
  }
  default:
    return false;
  }
}

// Ports count from 1. With two outputs, 1 and 2 give buffers while 0 and 3 give null, so a port
// number of 0 can stand for an unused side.
float* SynthWrapperModule::ownPort(int port, bool output) const {
  if (port < 1 || !record)
    return nullptr;
  if (port > (output ? record->n_outputs : record->n_inputs))
    return nullptr;
  return output ? getOutput(port) : getInput(port);
}

void SynthWrapperModule::process(int frames) {
  if (!innerSynth)
    return;
  if (portMode) {
    float* left = ownPort(leftInputPort, false);
    float* right = ownPort(rightInputPort, false);
    float* outputs[2] = {ownPort(leftOutputPort, true), ownPort(rightOutputPort, true)};
    // Lives on the stack and is valid only during the call below. A missing right input is fed
    // from the left, so mono material reaches both channels; without a left input the synth gets
    // no source at all.
    FloatBufferAudioInSource source;
    if (left) {
      source.channels[0] = left;
      source.channels[1] = right ? right : left;
    }
    innerSynth->process(midiContext, outputs, frames, left ? &source : nullptr);
  } else {
    float* outputs[2] = {outputLeft, outputRight};
    innerSynth->process(midiContext, outputs, frames, audioInSource);
    // Continues where this call stopped, so a buffer rendered in pieces is filled in order: two
    // calls of 64 frames write samples 0 to 63 and then 64 to 127.
    if (outputLeft)
      outputLeft += frames;
    if (outputRight)
      outputRight += frames;
  }
}

void SynthWrapperModule::parameterChanged(int id, int mode) {
  // A linked parameter goes straight to the inner synth and never reaches applyParameter. That
  // holds for the empty links of linkParameter too: forwardLinkToInner finds no outer parameter
  // there and the change ends here. One-way links are forwarded as well, as the flag only stops
  // reports coming back.
  auto link = linksByOuterId.find(id);
  if (link != linksByOuterId.end()) {
    forwardLinkToInner(link->second.outer, link->second.innerModule, link->second.innerId);
    return;
  }
  Parameter** parameter = module_find_parameter(record, id);
  if (parameter && *parameter)
    applyParameter(id, *parameter, mode != PARAM_CHANGED_BY_MESSAGE);
}

void SynthWrapperModule::reset() {
  if (innerSynth)
    innerSynth->reset();
}

void SynthWrapperModule::release() {
  // The maps keep plain pointers to these parameters, so they are emptied together with the list.
  for (Parameter* p : ownedParameters)
    delete p;
  ownedParameters.clear();
  linksByOuterId.clear();
  linksByInnerKey.clear();
}

void SynthWrapperModule::applyParameter(int, Parameter*, bool) {}

// Takes over the message: whether or not a link matches, its text is released at the end. Only a
// two-way link with an outer parameter lets a report move that parameter.
void SynthWrapperModule::mirrorInnerReport(t_message* message) {
  if (!message)
    return;
  auto found = linksByInnerKey.find(innerKey(message->slot, message->id));
  if (found != linksByInnerKey.end() && found->second.linked && !found->second.oneWay &&
      found->second.outer) {
    Parameter* outer = found->second.outer;
    switch (message->kind) {
    case MSG_POSITION_INT:
      outer->setPosition(message->value.i);
      notifyParameter(outer);
      break;
    case MSG_POSITION_FLOAT:
      outer->setPositionFloat(message->value.f);
      notifyParameter(outer);
      break;
    case MSG_TEXT:
      // The text is a std::string behind a plain pointer and has to be read before the release at
      // the end. Parameters that hold no string ignore it.
      if (message->value.text && outer->isString()) {
        outer->setString(*static_cast<const std::string*>(message->value.text));
        notifyParameter(outer);
      }
      break;
    default:
      break;
    }
    // The inner module smooths on its own.
    snap_smoothed(outer);
  }
  release_report_text(message);
}

void SynthWrapperModule::linkParameter(Parameter* outer, t_module* innerModule, int innerId,
                                       bool oneWay) {
  // An inner id of 0 means no link at all; nothing is recorded.
  if (innerId == 0 || !innerModule || !outer)
    return;
  const int outerId = outer->getId();
  const unsigned key = innerKey(innerModule->slot_number, innerId);
  // A negative id records an empty link. It replaces an earlier link of the same outer id and
  // makes parameterChanged swallow changes to it.
  if (innerId < 0) {
    const ParameterLink none{0, nullptr, 0, 0, nullptr, false, false, 0};
    linksByOuterId[outerId] = none;
    linksByInnerKey[key] = none;
    return;
  }
  const ParameterLink link{outerId, outer, innerModule->slot_number, innerId, innerModule,
                           true,    oneWay, 0};
  // Two outer parameters may lead to the same inner one. Both then send inwards, but
  // linksByInnerKey keeps the later one, and only that one follows the inner reports.
  linksByOuterId[outerId] = link;
  linksByInnerKey[key] = link;
  // Brings the inner parameter to the outer one's position at once, so the two agree from the
  // start.
  if (innerSynth)
    innerSynth->setParameterPosition(innerModule->slot_number, innerId, outer->getPositionFloat());
}

Parameter* SynthWrapperModule::addCopy(int outerId, const char* name, t_module* innerModule,
                                       int innerId, bool keepInnerFlags, int flags) {
  // Null is returned when the inner module has no such parameter; the exporting callers then skip
  // the link.
  t_parameter_node* node = module_find_parameter_node(innerModule, innerId);
  if (!node || !node->parameter)
    return nullptr;
  Parameter* copy = node->parameter->cloneAs(outerId, name ? name : "");
  // The copy belongs to this module from here on and is deleted in release, so callers must not
  // delete the pointer they get back.
  ownedParameters.push_back(copy);
  addParameter(copy, keepInnerFlags ? node->flags : flags);
  return copy;
}

Parameter* SynthWrapperModule::exportParameter(int outerId, t_module* innerModule, int innerId) {
  // The copy carries an empty name and EXPORT_FLAGS in place of the inner flags; exportParameterAs
  // does the reverse, with a given name and the inner parameter's flags.
  Parameter* copy = addCopy(outerId, "", innerModule, innerId, false, EXPORT_FLAGS);
  if (copy)
    linkParameter(copy, innerModule, innerId, false);
  return copy;
}

Parameter* SynthWrapperModule::exportParameterAs(int outerId, const char* name,
                                                 t_module* innerModule, int innerId,
                                                 bool oneWay) {
  Parameter* copy = addCopy(outerId, name, innerModule, innerId, true, 0);
  if (copy)
    linkParameter(copy, innerModule, innerId, oneWay);
  return copy;
}

Parameter* SynthWrapperModule::copyParameter(int outerId, const char* name, t_module* innerModule,
                                             int innerId) {
  // No link is made, so a change to the copy goes to applyParameter and not to the inner module.
  return addCopy(outerId, name, innerModule, innerId, true, 0);
}

EnumParameter* SynthWrapperModule::addEnumParameter(int outerId, const char* name,
                                                    t_module* innerModule, int innerId,
                                                    const std::vector<std::string>& labels) {
  EnumParameter* p = new EnumParameter();
  p->initItems(outerId, 0, name, labels);
  ownedParameters.push_back(p);
  addParameter(p, 0);
  // Linked one way: a choice made here moves the inner parameter, but inner reports do not move
  // the choice. The link also sends the first item's position right away.
  linkParameter(p, innerModule, innerId, true);
  return p;
}

Parameter* SynthWrapperModule::addCurveParameter(int outerId, const char* name,
                                                 t_module* innerModule, int innerId, int curve,
                                                 float minimum, float maximum, int displayKind,
                                                 int flags, bool oneWay) {
  Parameter* p = nullptr;
  // An unknown curve number falls back to linear. The link passes positions and not values, so
  // curve, minimum and maximum shape only the outer parameter's own value; the inner one maps the
  // position by its own rule.
  switch (curve) {
  case CURVE_EXPONENTIAL:
    p = make_curve<ExponentialDriver>(outerId, name, minimum, maximum, displayKind);
    break;
  case CURVE_SQUARE:
    p = make_curve<SquareDriver>(outerId, name, minimum, maximum, displayKind);
    break;
  case CURVE_CUBE:
    p = make_curve<CubeDriver>(outerId, name, minimum, maximum, displayKind);
    break;
  case CURVE_QUAD:
    p = make_curve<QuadDriver>(outerId, name, minimum, maximum, displayKind);
    break;
  default:
    p = make_curve<LinearDriver>(outerId, name, minimum, maximum, displayKind);
    break;
  }
  ownedParameters.push_back(p);
  addParameter(p, flags);
  linkParameter(p, innerModule, innerId, oneWay);
  return p;
}

void SynthWrapperModule::sendPositionToInner(float position, t_module* innerModule, int innerId) {
  // Sends directly, with no link needed, which suits an outer parameter that drives several inner
  // ones.
  if (innerSynth && innerModule)
    innerSynth->setParameterPosition(innerModule->slot_number, innerId, position);
}

void SynthWrapperModule::setParameterFlags(int id, bool on) {
  t_parameter_node* node = module_find_parameter_node(record, id);
  if (!node)
    return;
  // Sets or clears just the bits of EXPORT_FLAGS; other flags of the node stay.
  if (on)
    node->flags |= EXPORT_FLAGS;
  else
    node->flags &= ~EXPORT_FLAGS;
}

void SynthWrapperModule::setLinkTag(int outerId, int value) {
  auto link = linksByOuterId.find(outerId);
  if (link == linksByOuterId.end())
    return;
  // Each map holds its own copy of the link, so the tag is written to both. The inner key may
  // meanwhile belong to another outer parameter, hence the comparison before its copy is touched.
  link->second.tag = value;
  if (link->second.innerModule) {
    auto inner = linksByInnerKey.find(innerKey(link->second.innerSlot, link->second.innerId));
    if (inner != linksByInnerKey.end() && inner->second.outer == link->second.outer)
      inner->second.tag = value;
  }
}

void SynthWrapperModule::forwardLinkToInner(Parameter* outer, t_module* innerModule, int innerId) {
  if (!outer || !innerModule || !innerSynth)
    return;
  if (outer->isString()) {
    // A string has no position to send, so it goes as text, with a missing string sent as an empty
    // one.
    const std::string* text = outer->getString();
    innerSynth->setParameterText(innerModule->slot_number, innerId, text ? text->c_str() : "");
  } else {
    innerSynth->setParameterPosition(innerModule->slot_number, innerId, outer->getPositionFloat());
  }
  snap_smoothed(outer);
}

// --- KvfDSPInterfaceModule -------------------------------------------------------

void KvfDSPInterfaceModule::init(std::istream&) {
  spare = 0;
  factory = nullptr;
  freeFunction = nullptr;
  engine = nullptr;
  silentBypass = true;
  // No engine has run yet, so the first bypassed block has nothing to reset.
  engineSilenced = true;
  outputsCleared = false;
  syncPort = nullptr;
  volume.id = 0;
  volume.name = "Volume";
  volume.min = -1.7e38f;
  volume.max = 1.7e38f;
  volume.smooth.value = 1.0f;
  volume.smooth.target = 1.0f;
  volume.smooth.increment = 0.0f;
  volume.smooth.remaining = 0;
  // A glide takes a tenth of a second, 4800 steps at 48000 Hz, so sampleRate has to be set before
  // init.
  volume.smooth.steps = static_cast<int>(static_cast<double>(sampleRate) * 0.1);
  volume.changed = true;
  addParameter(&volume, 0);
  // Port 3 carries MIDI each way; process reads it as a signal and not as audio.
  markInput(3);
  markOutput(3);
}

void KvfDSPInterfaceModule::release() {
  // The engine goes back through the function that came with its factory, not through delete.
  // Clearing the pointer makes a second release harmless.
  if (freeFunction && engine) {
    freeFunction(engine);
    engine = nullptr;
  }
}

int KvfDSPInterfaceModule::query(int kind) {
  return kind == CTRL_HOST_SYNC || kind == CTRL_POINTER || kind == CTRL_MODULE_MODE ? 1 : 0;
}

bool KvfDSPInterfaceModule::control(int kind, va_list* args) {
  switch (kind) {
  case CTRL_HOST_SYNC:
    syncPort = static_cast<CSyncInputPort*>(va_arg(*args, void*));
    return true;
  case CTRL_POINTER:
    createEngine(static_cast<const SubSynthCreationInfo*>(va_arg(*args, void*)));
    return true;
  case CTRL_MODULE_MODE: {
    const char* text = va_arg(*args, const char*);
    // The text chooses what is heard when the volume is down: silence or the input. An unknown
    // text changes nothing and returns false.
    if (text && std::strcmp(text, "silent_bypass") == 0) {
      silentBypass = true;
      return true;
    }
    if (text && std::strcmp(text, "passthrough_bypass") == 0) {
      silentBypass = false;
      return true;
    }
    return false;
  }
  default:
    return false;
  }
}

void KvfDSPInterfaceModule::createEngine(const SubSynthCreationInfo* info) {
  // The first engine stays: a further CTRL_POINTER is ignored while one exists.
  if (!info || engine)
    return;
  factory = info->factory;
  freeFunction = info->free;
  engine = factory ? factory(info->argument, info->luaState, info->repository) : nullptr;
  if (!engine)
    return;
  const int count = engine->getParameterCount();
  if (count <= 0)
    return;
  // Made whole before any is registered: registration already reports
  // changes, and the list keeps the addresses.
  parameters.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    DirectParameter& p = parameters[static_cast<size_t>(i)];
    // Ids are one above the engine's indices, since id 0 is the volume: index 0 becomes id 1,
    // named "Param1". The value is read from the engine, so registering it does not alter the
    // sound.
    p.id = i + 1;
    p.name = "Param" + std::to_string(i + 1);
    p.value = engine->getParameter(i);
    p.min = -1.7e38f;
    p.max = 1.7e38f;
    p.changed = true;
  }
  for (DirectParameter& p : parameters)
    addParameter(&p, 0);
}

void KvfDSPInterfaceModule::parameterChanged(int id, int) {
  // Id 0, the volume, stops here; process reads it directly. The upper bound also covers an engine
  // without parameters.
  if (!engine || id <= 0 || id > static_cast<int>(parameters.size()))
    return;
  engine->setParameter(id - 1, parameters[static_cast<size_t>(id - 1)].getValue());
}

void KvfDSPInterfaceModule::reset() {
  if (engine)
    engine->reset(static_cast<float>(sampleRate));
  // Ends a running glide at its target, so the next block starts at the final volume.
  volume.smooth.value = volume.smooth.target;
  volume.smooth.remaining = 0;
}

void KvfDSPInterfaceModule::process(int frames) {
  float* inL = getInput(1);
  float* inR = getInput(2);
  MidiEventList* midiIn = getInputSignal(3);
  float* outL = getOutput(1);
  float* outR = getOutput(2);
  MidiEventList* midiOut = getOutputSignal(3);
  if (!outL || !outR || !inL || !inR || frames <= 0)
    return; // buffers not bound
  t_smooth_var& v = volume.smooth;
  // While a glide runs, the engine keeps playing even at volume 0, so a fade can finish or begin.
  // Only a volume resting at 0 or below goes to bypass.
  const bool gliding = v.value != v.target;
  if (!engine || !(gliding || v.value > 0.0f)) {
    bypass(frames, inL, inR, outL, outR);
    return;
  }

  float* inputs[16];
  inputs[0] = inL;
  inputs[1] = inR;
  inputs[2] = nullptr; // input 3 carries MIDI
  // Array index and port differ by one: inputs[3] is port 4. Ports that are not connected are
  // passed as null.
  for (int c = 3; c < 16; ++c)
    inputs[c] = isInputConnected(c + 1) ? getInput(c + 1) : nullptr;
  // Without a sync port the engine sees a stopped transport at position 0 and 120 beats per
  // minute.
  DSPTransport transport{false, 0.0, 120.0};
  if (syncPort) {
    transport.playing = syncPort->current.running;
    transport.ppq = syncPort->current.position;
    transport.tempo = static_cast<double>(syncPort->current.tempo);
  }
  float* outputs[2] = {outL, outR};
  engine->process(midiIn, midiOut, inputs, outputs, frames, 16, 2, &transport);
  // Sent after the block, so the display gets the values this block produced.
  const int values = engine->getOutputValueCount();
  for (int i = 0; i < values; ++i)
    sendFloatToGui(kOutputValueIdBase + i, engine->getOutputValue(i));

  if (gliding) {
    if (silentBypass) {
      for (int k = 0; k < frames; ++k) {
        // The volume advances once per frame, after both channels have used it, so left and right
        // stay at the same gain.
        outL[k] = outL[k] * v.value;
        outR[k] = outR[k] * v.value;
        v.step();
      }
    } else {
      for (int k = 0; k < frames; ++k) {
        const float g = v.value;
        // A crossfade between input and engine: at g = 0.25 the output is three quarters input and
        // one quarter engine. At 0 it equals the input, so it joins the passthrough bypass without
        // a jump.
        outL[k] = (1.0f - g) * inL[k] + g * outL[k];
        outR[k] = (1.0f - g) * inR[k] + g * outR[k];
        v.step();
      }
    }
  }
  // The outputs hold sound and the engine has state again, so the next bypass must clear and reset
  // once more.
  outputsCleared = false;
  engineSilenced = false;
}

void KvfDSPInterfaceModule::bypass(int frames, float* inL, float* inR, float* outL, float* outR) {
  if (silentBypass) {
    if (!outputsCleared) {
      float* wholeL = module_output_buffer(record, 1);
      float* wholeR = module_output_buffer(record, 2);
      // Only when the pointers are the starts of the buffers can the whole of them be cleared and
      // later blocks skip the work. For a block that starts further in, just its frames are
      // cleared and the mark stays false.
      if (outL == wholeL && outR == wholeR) {
        std::memset(wholeL, 0, sizeof(float) * kWholeBuffer);
        std::memset(wholeR, 0, sizeof(float) * kWholeBuffer);
        outputsCleared = true;
      } else {
        std::memset(outL, 0, sizeof(float) * static_cast<size_t>(frames));
        std::memset(outR, 0, sizeof(float) * static_cast<size_t>(frames));
      }
    }
  } else {
    // memmove allows input and output to be the same or overlapping buffers.
    std::memmove(outL, inL, sizeof(float) * static_cast<size_t>(frames));
    std::memmove(outR, inR, sizeof(float) * static_cast<size_t>(frames));
  }
  // Resets the engine once on entering bypass, so that old notes and tails do not return when the
  // volume comes up again.
  if (engine && !engineSilenced) {
    engine->reset(static_cast<float>(sampleRate));
    engineSilenced = true;
  }
}
