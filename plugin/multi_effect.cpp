/*
 * Builds a chain of 25 effects, of which one runs at a time, and steers it with three knobs, a
 * sync choice and an on/off switch. create_multi_effect checks the sample rate and makes the
 * wrapper module, whose init builds the MultiEffectImp chain from the tables below. Parameter
 * changes reach applyParameter, which turns knob positions into control messages for the current
 * effect and sets the selector's index. For each block, skipBlock reads that index back and runs
 * the fixed modules with the chosen effect. The presets must load before the control positions are
 * read, because those positions become the knobs' centres.
 */
#include "plugin/multi_effect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include "modular/module_report.h"
#include "modular/parameter_list.h"
#include "modules/analog/switch_modules.h"
#include "modules/classes/effect_eq_3.h"
#include "modules/effects/auto_wah.h"
#include "modules/effects/distortion.h"
#include "modules/effects/phaser.h"
#include "modules/effects/ping_pong_delay.h"
#include "modules/effects/qd_sync_chorus.h"
#include "modules/effects/reverberation.h"
#include "modules/effects/tremolo.h"
#include "modules/effects/wah.h"
#include "modules/guitar/effects/dist_waveshaper.h"
#include "modules/midi/audio_io_modules.h"
#include "modules/midi/transport.h"

namespace {

// The Effect parameter counts rows of this list, while the first member of a row is the kind that
// indexes kBuild and kPresets. currentKind turns one into the other; at present the two numbers
// agree in every row.
const t_multi_effect_entry kEffectList[MULTI_EFFECT_COUNT] = {
    {0, "Chorus (Mono)"},     {1, "Chorus (Stereo)"}, {2, "Flanger (Mono)"},
    {3, "Flanger (Stereo)"},  {4, "Vibrato"},         {5, "Ping Pong Delay"},
    {6, "Digital Delay"},     {7, "Tape Delay"},      {8, "Phaser"},
    {9, "Auto Wah"},          {10, "Wah Wah"},        {11, "Notch Filter"},
    {12, "Distortion"},       {13, "Tremolo (Mono)"}, {14, "Tremolo (Stereo)"},
    {15, "Auto Wah 2"},       {16, "Wah Wah 2"},      {17, "Auto Wah 3"},
    {18, "3 Band Eq"},        {19, "Distortion 2"},   {20, "Distortion 3"},
    {21, "Distortion 4"},     {22, "Club Reverb"},    {23, "Hall Reverb"},
    {24, "Large Hall Reverb"},
};

// How an effect is made and wired.
enum Wiring {
  STEREO_CLOCKED,     // one stereo module: 1 clock, 2 left, 3 right
  // The ports are the same as for TWO_VOICE_WAH. The separate value lets buildContent recognise
  // the phaser and pass it its creation arguments.
  TWO_VOICE_PHASER,   // two voices: 1 clock, 2 clock output 3, 3 audio
  TWO_VOICE_AUDIO,    // two voices: 1 audio
  TWO_VOICE_WAH,      // two voices: 1 clock, 2 clock output 3, 3 audio
  STEREO_TREMOLO,     // one stereo module: 1 clock, 2 clock output 3, 3 left, 4 right
  STEREO_PLAIN        // one stereo module: 1 left, 2 right
};

// One row per kind. buildContent uses the name, creator and wiring to make and connect the modules
// and copies the ids into the per-effect tables; the labels are read later, each time an effect is
// selected.
struct EffectBuild {
  const char* name;
  t_module_creator creator;
  Wiring wiring;
  // An id of 0 means the effect has no such control: multi_effect_set_mapped and sendControl send
  // nothing for ids of 0 or less. The auto wahs, for instance, have 0 in fourth place and so do
  // not react to Sync.
  int ids[4]; // parameter 1, 2, 3, sync
  // updateParameterNames tests only the first label, so a row must give all three or none.
  const char* labels[3]; // null: the labels stay as they are
};

// Indexed by kind, so a row here must stand at the same position as its preset in kPresets, and
// row k feeds selector input k + 1. Kinds may share a creator, wiring and ids and differ only in
// name and preset, as rows 0 and 1 do.
const EffectBuild kBuild[MULTI_EFFECT_COUNT] = {
    {"ChorusMono", create_qd_sync_chorus, STEREO_CLOCKED, {17, 20, 10, 4}, {"mix", "depth", "rate"}},
    {"ChorusStereo", create_qd_sync_chorus, STEREO_CLOCKED, {17, 20, 10, 4}, {"mix", "depth", "rate"}},
    {"FlangerMono", create_qd_sync_chorus, STEREO_CLOCKED, {17, 20, 10, 4}, {"mix", "depth", "rate"}},
    {"FlangerStereo", create_qd_sync_chorus, STEREO_CLOCKED, {17, 20, 10, 4}, {"mix", "depth", "rate"}},
    {"Vibrato", create_qd_sync_chorus, STEREO_CLOCKED, {17, 20, 10, 4}, {"mix", "depth", "rate"}},
    {"PingPongDelay", create_sync_ping_pong_delay_multi_effect, STEREO_CLOCKED, {10, 6, 5, 1},
     {"wet", "feedback", "time"}},
    {"DigitalDelay", create_sync_ping_pong_delay_multi_effect, STEREO_CLOCKED, {10, 6, 5, 1},
     {"wet", "feedback", "time"}},
    {"TapeDelay", create_sync_ping_pong_delay_multi_effect, STEREO_CLOCKED, {10, 6, 5, 1},
     {"wet", "feedback", "time"}},
    {"Phaser", create_phaser_multi_effect, TWO_VOICE_PHASER, {4, 2, 8, 7}, {"mix", "depth", "rate"}},
    {"AutoWah", create_auto_wah, TWO_VOICE_AUDIO, {1, 3, 4, 0}, {"freq", "depth", "rate"}},
    {"LfoWah", create_wah, TWO_VOICE_WAH, {1, 3, 5, 4}, {"freq", "depth", "rate"}},
    {"LfoNotch", create_wah, TWO_VOICE_WAH, {1, 3, 5, 4}, {"freq", "depth", "rate"}},
    {"BrokenDistortion", create_distortion, TWO_VOICE_AUDIO, {1, 2, 3, 0}, {"pre", "tone", "post"}},
    {"TremoloMono", create_tremolo_with_wave_mix, STEREO_TREMOLO, {4, 2, 9, 10},
     {"unused", "depth", "rate"}},
    {"TremoloStereo", create_tremolo_with_wave_mix, STEREO_TREMOLO, {4, 2, 9, 10},
     {"unused", "depth", "rate"}},
    {"AutoWah2", create_auto_wah_minus_20_db, TWO_VOICE_AUDIO, {1, 3, 4, 0}, {"freq", "depth", "rate"}},
    {"LfoWah2", create_wah, TWO_VOICE_WAH, {1, 3, 5, 4}, {"freq", "depth", "rate"}},
    {"AutoWah3", create_auto_wah_minus_20_db, TWO_VOICE_AUDIO, {1, 3, 4, 0}, {"freq", "depth", "rate"}},
    {"ThreeBandEq", create_effect_eq_3, TWO_VOICE_AUDIO, {1, 2, 3, 0}, {nullptr, nullptr, nullptr}},
    {"Distortion2", create_dist_waveshaper_with_tone, TWO_VOICE_AUDIO, {3, 100, 4, 0}, {"pre", "tone", "post"}},
    {"Distortion3", create_dist_waveshaper_with_tone, TWO_VOICE_AUDIO, {3, 100, 4, 0}, {"pre", "tone", "post"}},
    {"Distortion4", create_dist_waveshaper_with_tone, TWO_VOICE_AUDIO, {3, 100, 4, 0}, {"pre", "tone", "post"}},
    {"ClubReverb", create_reverberator, STEREO_PLAIN, {6, 2, 4, 0}, {nullptr, nullptr, nullptr}},
    {"HallReverb", create_reverberator, STEREO_PLAIN, {6, 2, 4, 0}, {nullptr, nullptr, nullptr}},
    {"LargeHallReverb", create_reverberator, STEREO_PLAIN, {6, 2, 4, 0}, {nullptr, nullptr, nullptr}},
};

// The kinds in the order their modules are created.
const int kCreationOrder[MULTI_EFFECT_COUNT] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                13, 14, 15, 17, 16, 18, 19, 20, 21, 22, 23, 24};

const char kClockPreset[] = "transport Clock version 1\n{\n tempo 120\n sync_on_off 1\n}\n";

// The preset block of every kind; null for kind 18, which keeps its defaults.
const char* const kPresets[MULTI_EFFECT_COUNT] = {
    "qd_sync_chorus Chorus version 1\n{\n clock_source_param 0\n tempo_coarse_param 35\n"
    " tempo_fine_param 0\n steps_param 0\n delay 0.00313981\n mix 0.5\n spread 0.5\n"
    " depth 0.000554384\n feedback 0.0160206\n mode 1\n}\n",
    "qd_sync_chorus Chorus version 1\n{\n clock_source_param 0\n tempo_coarse_param 35\n"
    " tempo_fine_param 0\n steps_param 0\n delay 0.00313981\n mix 0.5\n spread 0.826772\n"
    " depth 0.000554384\n feedback 0.0160206\n mode 1\n}\n",
    "qd_sync_chorus Chorus version 1\n{\n clock_source_param 0\n tempo_coarse_param 5\n"
    " tempo_fine_param 4\n steps_param 0\n delay 0.009477\n mix 0.5\n spread 0.5\n"
    " depth 0.0140096\n feedback 0.646592\n mode 2\n}\n",
    "qd_sync_chorus Chorus version 1\n{\n clock_source_param 0\n tempo_coarse_param 5\n"
    " tempo_fine_param 4\n steps_param 0\n delay 0.009477\n mix 0.5\n spread 0.893701\n"
    " depth 0.0140096\n feedback 0.646592\n mode 0\n}\n",
    "qd_sync_chorus Chorus version 1\n{\n clock_source_param 0\n tempo_coarse_param 160\n"
    " tempo_fine_param 0\n steps_param 0\n delay 0.0054549\n mix 1\n spread 1\n"
    " depth 0.000241285\n feedback 0.0160206\n mode 2\n}\n",
    "sync_ping_pong_delay Delay version 1\n{\n steps_param 0\n delay 22050\n feedback 0.390625\n"
    " cutoff 3309.29\n angle 0.85\n dry 1.0\n wet 0.5\n sync 0\n bypass 0\n}\n",
    "sync_ping_pong_delay Delay version 1\n{\n steps_param 0\n delay 22050\n feedback 0.33\n"
    " cutoff 13962.1\n angle 0.5\n dry 1.0\n wet 0.5\n sync 0\n bypass 0\n}\n",
    "sync_ping_pong_delay Delay version 1\n{\n steps_param 0\n delay 22050\n feedback 0.484375\n"
    " cutoff 500.0\n angle 0.5\n dry 1.0\n wet 0.5\n sync 0\n bypass 0\n}\n",
    "phaser Phaser version 2\n{\n frequency 120\n feedback 0.5\n modulation 2\n inverter 1\n"
    " depth 0.503937\n on_off 1\n sync_index 0\n speed 43\n external_lfo 0\n}\n",
    "auto_wah AutoWah version 1\n{\n on_off 1\n cutoff 400\n resonance 4.21163\n depth 4\n"
    " env_follow_freq 20\n filter_selector 0\n}\n",
    "wah WahWah version 1\n{\n on_off 1\n cutoff 600\n resonance 4.21163\n depth 0.6\n"
    " sync_index 0\n speed 120\n filter_selector 0\n}\n",
    "wah WahWah version 1\n{\n on_off 1\n cutoff 600\n resonance 0.5\n depth 0.6\n"
    " sync_index 0\n speed 60\n filter_selector 4\n}\n",
    "distortion Disto version 1\n{\n on_off 1\n drive 2.79574\n tone 1\n level 0.431645\n"
    " distortion_type 6\n bank 0\n}\n",
    "tremolo MonoTremolo version 3\n{\n on_off 1\n speed 240.0\n depth 0.5\n mono_stereo 0\n"
    " wave_mix 0.5\n}\n",
    "tremolo StereoTremolo version 3\n{\n on_off 1\n speed 240.0\n depth 0.5\n mono_stereo 1\n"
    " wave_mix 0.5\n}\n",
    "auto_wah AutoWah version 1\n{\n on_off 1\n cutoff 972.6\n resonance 4.21163\n depth 1\n"
    " env_follow_freq 20\n filter_selector 5\n}\n",
    "wah WahWah version 1\n{\n on_off 1\n cutoff 972.6\n resonance 4.21163\n depth 0.6\n"
    " sync_index 0\n speed 120\n filter_selector 5\n}\n",
    "auto_wah AutoWah version 1\n{\n on_off 1\n cutoff 972.6\n resonance 4.21163\n depth 1\n"
    " env_follow_freq 20\n filter_selector 6\n}\n",
    nullptr,
    "dist_waveshaper_with_tone Distortion2 version 1\n{\n shape 7\n tone 1\n pre_gain 1\n"
    " post_gain 1\n bias 0\n oversampling 3\n}\n",
    "dist_waveshaper_with_tone Distortion3 version 1\n{\n shape 4\n tone 1\n pre_gain 1\n"
    " post_gain 1\n bias 0\n oversampling 3\n}\n",
    "dist_waveshaper_with_tone Distortion4 version 1\n{\n shape 3\n tone 1\n pre_gain 1\n"
    " post_gain 1\n bias 0\n oversampling 3\n}\n",
    "reverberator ReverbClub version 1\n{\n decay 1.60371\n cutoff 0.187834\n diffusion -0.390787\n"
    " size 0.377953\n size_ratio 1\n low_freq_cutoff 61.0036\n mix 0.346317\n bypass 0\n}\n",
    "reverberator ReverbHall version 1\n{\n decay 1.75926\n cutoff 0.17789\n diffusion -0.512835\n"
    " size 0.629921\n size_ratio 1.5\n low_freq_cutoff 69.2457\n mix 0.346317\n bypass 0\n}\n",
    "reverberator ReverbLargeHall version 1\n{\n decay 2.7948\n cutoff 0.135532\n"
    " diffusion -0.493307\n size 0.88189\n size_ratio 2\n low_freq_cutoff 74.7162\n"
    " mix 0.346317\n bypass 0\n}\n",
};

// Keeps table lookups in range: -1 becomes 0, and 25 becomes 24.
int clamp_kind(int k) { return k < 0 ? 0 : (k >= MULTI_EFFECT_COUNT ? MULTI_EFFECT_COUNT - 1 : k); }

// Delivers a message to a module and then to the first module on its slave list, which for a
// two-voice effect is the second voice. The slot is rewritten for each receiver, so callers need
// not fill it in and must expect their message to be changed.
void send_message(t_module* record, t_message& message) {
  if (!record)
    return;
  message.slot = record->slot_number;
  if (record->set_value)
    record->set_value(record, &message);
  if (record->slaves && record->slaves->module) {
    t_module* copy = record->slaves->module;
    message.slot = copy->slot_number;
    if (copy->set_value)
      copy->set_value(copy, &message);
  }
}

// Null when there is no record or it has no slave, so callers must test the result.
t_module* first_copy(t_module* record) {
  return record && record->slaves ? record->slaves->module : nullptr;
}

}  // namespace

// ------------------------------------------------------------------ helpers

const char* multi_effect_preset(int kind) {
  // Null can mean two things: a kind outside the table, or kind 18, which has no preset.
  return kind >= 0 && kind < MULTI_EFFECT_COUNT ? kPresets[kind] : nullptr;
}

const char* multi_effect_preset_clock() { return kClockPreset; }

// Sends the value as a float position without any range check. Through send_message it reaches the
// second voice too, which keeps both channels of a two-voice effect on the same setting.
void multi_effect_set_control(t_module* record, int id, float value) {
  if (!record)
    return;
  t_message message{};
  message.kind = MSG_POSITION_FLOAT;
  message.id = id;
  message.value.f = value;
  send_message(record, message);
}

// Maps lifted, from 0 to 2, onto positions 0 to 127 in two straight pieces that meet at base when
// lifted is 1. With base 40, 0.5 gives 20, 1 gives 40, 1.5 gives 40 + 87 * 0.5 = 83.5 and 2 gives
// 127. Nothing is clamped here, so the caller has to keep lifted in range.
void multi_effect_set_mapped(t_module* record, int id, float lifted, float base) {
  if (id <= 0 || !record)
    return;
  const float position = lifted <= 1.0f ? lifted * base : base + (127.0f - base) * (lifted - 1.0f);
  multi_effect_set_control(record, id, position);
}

// Integer and float answers both come back as float. A missing callback, a non-zero return code or
// an answer of another kind gives 0, which the caller cannot tell from a real position of 0.
float multi_effect_get_value(t_module* record, int id) {
  if (!record || !record->get_value)
    return 0.0f;
  t_message answer{};
  answer.id = id;
  answer.slot = record->slot_number;
  if (record->get_value(record, id, &answer) != 0)
    return 0.0f;
  if (answer.kind == MSG_POSITION_INT)
    return static_cast<float>(answer.value.i);
  if (answer.kind == MSG_POSITION_FLOAT)
    return answer.value.f;
  return 0.0f;
}

// ----------------------------------------------------------- MultiEffectImp

int MultiEffectImp::delayLineLength(int sampleRate) {
  // Lengths are powers of two that double with the rate band, so a line holds at least about 43
  // seconds up to 192000 Hz: 2097152 samples at 48000 Hz last 43.7 seconds. There are two such
  // lines of floats, 8 MiB each in that band.
  if (sampleRate <= 24000)
    return 1 << 20;
  if (sampleRate <= 48000)
    return 1 << 21;
  if (sampleRate <= 96000)
    return 1 << 22;
  return 1 << 23;
}

// Every pointer starts null, so release and the destructor can also deal with a chain whose build
// stopped halfway.
MultiEffectImp::MultiEffectImp()
    : SimpleSynth("MultiEffect"), effectModule{}, param1Id{}, param2Id{}, param3Id{}, syncId{},
      param1Base{}, param2Base{}, param3Base{}, audioIn(nullptr), clock(nullptr),
      effectVoices{}, selector{}, audioOut(nullptr), delayBufferA(nullptr),
      delayBufferB(nullptr), delayLength(0) {}

// Covers a chain that was never released. After release both pointers are null, and free does
// nothing with a null pointer, so the memory is not freed twice.
MultiEffectImp::~MultiEffectImp() {
  std::free(delayBufferA);
  std::free(delayBufferB);
}

// The base class releases first, while the buffers whose addresses the delay modules were given
// still exist. Clearing the pointers afterwards keeps later calls such as touchEffect from
// following them.
void MultiEffectImp::release() {
  SimpleSynth::release();
  std::free(delayBufferA);
  std::free(delayBufferB);
  delayBufferA = nullptr;
  delayBufferB = nullptr;
  audioIn = clock = audioOut = nullptr;
  selector[0] = selector[1] = nullptr;
  for (int k = 0; k < MULTI_EFFECT_COUNT; ++k) {
    effectModule[k] = nullptr;
    effectVoices[k][0] = effectVoices[k][1] = nullptr;
  }
}

// Makes a master and a copy from the same creator and arguments, the copy named with "_1"
// appended, as in "Phaser" and "Phaser_1". The voices array is written only once both exist, so
// after a failure both of its entries are still null.
t_module* MultiEffectImp::addTwoVoices(t_module** voices, const char* moduleName,
                                       t_module_creator creator, const char* args) {
  t_module* master = addModule(moduleName, creator, true, args);
  if (!master)
    return nullptr;
  const std::string copyName = std::string(moduleName) + "_1";
  t_module* copy = addModule(copyName.c_str(), creator, true, args);
  if (!copy)
    return nullptr;
  // The copy takes its settings from the master, so its save flag is cleared before the two are
  // tied together. send_message and first_copy later find the copy through the master's slave
  // list.
  module_set_save_flag(copy, 0);
  module_enslave(master, copy);
  // Leaves lastModule on the master, although the copy was the later one to be added.
  lastModule = master;
  voices[0] = master;
  voices[1] = copy;
  return master;
}

// The order matters: the delays need their memory when they are created, the presets need the slot
// numbers and the master-copy ties, and the knob centres need the presets. A false return leaves
// the partly built chain as it stands, for release to clear.
bool MultiEffectImp::buildContent() {
  // 1. Delay memory, shared by the three delays.
  delayLength = delayLineLength(sampleRate);
  // One pair of buffers can serve kinds 5, 6 and 7 because skipBlock runs a single kind per block.
  // calloc zeroes them, so the delay lines start silent. If only one allocation succeeds, it stays
  // in its member and is freed by release or the destructor.
  delayBufferA = static_cast<float*>(std::calloc(static_cast<size_t>(delayLength), sizeof(float)));
  delayBufferB = static_cast<float*>(std::calloc(static_cast<size_t>(delayLength), sizeof(float)));
  if (!delayBufferA || !delayBufferB) {
    module_report("multi_effect: can't allocate the delay memory (2 x %d samples)\n", delayLength);
    return false;
  }
  // The addresses travel as text to the delays' creator, which no type
  // repository lists: only this chain can hand it memory.
  char delayArgs[96];
  std::snprintf(delayArgs, sizeof delayArgs, "%p %p %d", static_cast<void*>(delayBufferA),
                static_cast<void*>(delayBufferB), delayLength);

  // 2, 3. The fixed modules and the effects, each wired as it is added.
  audioIn = addModule("AudioIn", create_stereo_audio_in, false, nullptr);
  clock = addModule("Clock", create_transport, true, nullptr);
  if (!audioIn || !clock)
    return false;
  for (int k : kCreationOrder) {
    const EffectBuild& b = kBuild[k];
    t_module** voices = effectVoices[k];
    // The delays are recognised by their creator, not by their wiring, because the choruses share
    // STEREO_CLOCKED with them and must not get the buffer addresses.
    const char* args = b.creator == create_sync_ping_pong_delay_multi_effect ? delayArgs
                       : b.wiring == TWO_VOICE_PHASER                       ? "550.0 0.5 0.0 0.0"
                                                                            : nullptr;
    // Kind 8 is the first two-voice effect in kCreationOrder; kinds 0 to 7 are single stereo
    // modules added before the polyphony is raised. The value is not lowered again here, so it
    // also holds for the later stereo effects and the selector. A two-voice kind moved ahead of 8
    // would be added under the earlier polyphony.
    if (k == 8)
      polyphony = 2;
    switch (b.wiring) {
    case STEREO_CLOCKED:
    case STEREO_TREMOLO:
    case STEREO_PLAIN:
      voices[0] = addModule(b.name, b.creator, true, args);
      break;
    default:
      addTwoVoices(voices, b.name, b.creator, args);
      break;
    }
    t_module* fx = voices[0];
    // A null second voice is normal for the three stereo wirings and an error for the others.
    if (!fx || (b.wiring != STEREO_CLOCKED && b.wiring != STEREO_TREMOLO &&
                b.wiring != STEREO_PLAIN && !voices[1]))
      return false;
    switch (b.wiring) {
    case STEREO_CLOCKED:
      connectModules(clock, 1, fx, 1, false);
      connectModules(audioIn, 1, fx, 2, false);
      connectModules(audioIn, 2, fx, 3, false);
      break;
    case TWO_VOICE_PHASER:
    case TWO_VOICE_WAH:
      connectModules(clock, 1, fx, 1, false);
      connectModules(clock, 3, fx, 2, false);
      synth_connect_mono_to_poly(audioIn, 1, 1, fx, 3);
      break;
    case TWO_VOICE_AUDIO:
      synth_connect_mono_to_poly(audioIn, 1, 1, fx, 1);
      break;
    case STEREO_TREMOLO:
      connectModules(clock, 1, fx, 1, false);
      connectModules(clock, 3, fx, 2, false);
      connectModules(audioIn, 1, fx, 3, false);
      connectModules(audioIn, 2, fx, 4, false);
      break;
    case STEREO_PLAIN:
      connectModules(audioIn, 1, fx, 1, false);
      connectModules(audioIn, 2, fx, 2, false);
      break;
    }
  }

  // 4. The selector (voice 1 left, voice 2 right) and the output.
  addTwoVoices(selector, "Selector", create_selector, "25");
  if (!selector[0] || !selector[1])
    return false;
  for (int k = 0; k < MULTI_EFFECT_COUNT; ++k) {
    // The second voice tells the two layouts apart. A two-voice effect connects from its master
    // straight to the selector's master, while a single stereo module has its outputs, from 1 on,
    // spread over the selector's voices. Selector inputs count from 1, so kind 0 goes to input 1
    // and kind 24 to input 25.
    if (effectVoices[k][1])
      connectModules(effectVoices[k][0], 1, selector[0], k + 1, false);
    else
      synth_connect_mono_to_poly(effectVoices[k][0], 1, 1, selector[0], k + 1);
  }
  audioOut = addModule("AudioOut", create_stereo_audio_out, false, nullptr);
  if (!audioOut)
    return false;
  synth_connect_poly_to_mono(selector[0], 1, audioOut, 1, 1);

  // 5. The per-effect tables.
  for (int k = 0; k < MULTI_EFFECT_COUNT; ++k) {
    // Only the master is recorded, since messages and resets reach the copy through its slave
    // list.
    effectModule[k] = effectVoices[k][0];
    param1Id[k] = kBuild[k].ids[0];
    param2Id[k] = kBuild[k].ids[1];
    param3Id[k] = kBuild[k].ids[2];
    syncId[k] = kBuild[k].ids[3];
  }

  // 6. The presets, by slot number; each applies to the module and its copy.
  {
    std::istringstream text(kClockPreset);
    text.imbue(std::locale::classic());
    loadModuleState(clock->slot_number, text, true);
  }
  for (int k = 0; k < MULTI_EFFECT_COUNT; ++k) {
    if (!kPresets[k])
      continue;
    std::istringstream text(kPresets[k]);
    // The classic locale fixes the decimal point as a dot. Under a global locale with a decimal
    // comma, a value such as 0.5 could otherwise be misread.
    text.imbue(std::locale::classic());
    loadModuleState(effectModule[k]->slot_number, text, true);
  }

  // 7. The control positions the presets left: the knobs' centres.
  for (int k = 0; k < MULTI_EFFECT_COUNT; ++k) {
    // These reads have to follow the preset loading. A knob at rest later sends exactly this value
    // back, so the centre of each knob reproduces the preset, or the module's defaults for kind
    // 18. An id that gives no answer gets a base of 0.
    param1Base[k] = multi_effect_get_value(effectModule[k], param1Id[k]);
    param2Base[k] = multi_effect_get_value(effectModule[k], param2Id[k]);
    param3Base[k] = multi_effect_get_value(effectModule[k], param3Id[k]);
  }
  return true;
}

bool MultiEffectImp::skipBlock(int frames) {
  // The selector's index as a parameter value, held to the list.
  const float position = selector[0] ? getParameterValue(selector[0]->slot_number, 1) : 0.0f;
  // The range is tested before the cast because converting a NaN or an out-of-range float to int
  // is undefined. A NaN fails both comparisons and gives 0, a negative position gives 0, and 25 or
  // more gives 24.
  const int i = position >= 0.0f && position < static_cast<float>(MULTI_EFFECT_COUNT)
                    ? static_cast<int>(position)
                    : (position >= static_cast<float>(MULTI_EFFECT_COUNT) ? MULTI_EFFECT_COUNT - 1 : 0);
  // Sources run before the modules that read them: input and clock, then the effect, the selector
  // and the output. Of the effects only kind i is run, so the others cost nothing here and keep
  // the state they had when last selected.
  run(audioIn, frames);
  run(clock, frames);
  run(effectVoices[i][0], frames);
  // This entry is null for the kinds built as one stereo module.
  run(effectVoices[i][1], frames);
  run(selector[0], frames);
  run(selector[1], frames);
  run(audioOut, frames);
  return true;
}

// Here lifted is the knob value plus 1, so 1 stands for the preset's position. The clamp guards
// the table lookups, and a kind whose id is 0 is left alone by multi_effect_set_mapped. The other
// two setters work the same way.
void MultiEffectImp::setParam1(int k, float lifted) {
  k = clamp_kind(k);
  multi_effect_set_mapped(effectModule[k], param1Id[k], lifted, param1Base[k]);
}

void MultiEffectImp::setParam2(int k, float lifted) {
  k = clamp_kind(k);
  multi_effect_set_mapped(effectModule[k], param2Id[k], lifted, param2Base[k]);
}

void MultiEffectImp::setParam3(int k, float lifted) {
  k = clamp_kind(k);
  multi_effect_set_mapped(effectModule[k], param3Id[k], lifted, param3Base[k]);
}

// The sync position is sent as it is, without the scaling around a base that the knobs get,
// because it is an index into a list of items. Kinds with a sync id of 0 are skipped.
void MultiEffectImp::sendControl(int k, float syncPosition) {
  k = clamp_kind(k);
  if (syncId[k] > 0 && effectModule[k])
    multi_effect_set_control(effectModule[k], syncId[k], syncPosition);
}

// Resets both voices of an effect. The copy needs its own call, because calling the master's
// callback directly does not go through send_message, which would serve both.
void MultiEffectImp::touchEffect(int k) {
  k = clamp_kind(k);
  t_module* m = effectModule[k];
  if (!m)
    return;
  if (m->reset)
    m->reset(m);
  t_module* copy = first_copy(m);
  if (copy && copy->reset)
    copy->reset(copy);
}

// ---------------------------------------------------- MultiEffectModuleBase

MultiEffectModuleBase::MultiEffectModuleBase() : effectList(nullptr), effectCount(0), chain(nullptr) {
  portMode = true;
  leftInputPort = 1;
  rightInputPort = 2;
  leftOutputPort = 1;
  rightOutputPort = 2;
}

// There is no return value, so a failure is signalled by leaving chain null; create_multi_effect
// tests for that and discards the module.
void MultiEffectModuleBase::init(std::istream&) {
  // 1, 2. The chain, built at once.
  MultiEffectImp* imp = new (std::nothrow) MultiEffectImp();
  if (!imp) {
    module_report("multi_effect: can't allocate the effect chain\n");
    return;
  }
  chain = imp;
  innerSynth = imp;
  if (!imp->init(0, 0, this, &noOpQueue, static_cast<int>(sampleRate), nullptr, nullptr, 0, 0)) {
    module_report("multi_effect: can't build the effect chain\n");
    // The chain has to be released before it is deleted, as its own destructor body frees only the
    // delay buffers. Both pointers are then cleared so that neither is left pointing at the
    // deleted object.
    imp->release();
    delete imp;
    chain = nullptr;
    innerSynth = nullptr;
    return;
  }

  // 3. The item lists.
  getEffectList(&effectList, &effectCount);
  std::vector<std::string> names;
  for (int i = 0; i < effectCount; ++i)
    names.push_back(effectList[i].name);
  std::vector<std::string> divisions;
  sync_labels_fill(divisions);

  // 4. The nine parameters, then their registration in the same order;
  // registering "Effect" selects kind 0 with its knobs and labels.
  onOff.initItems(65535, 1, "OnOff", {"Off", "On"});
  effect.initItems(1, 0, "Effect", names);
  sync.initItems(2, 0, "Sync", divisions);
  // The knobs run from -1 to 1 with 0 as the centre. applyParameter adds 1 to get the 0 to 2 range
  // that multi_effect_set_mapped expects, so the default of 0 becomes 1 and yields the preset's
  // own position.
  param1.init(3, -1.0f, 1.0f, 0.0f, "Param1", 0);
  param2.init(4, -1.0f, 1.0f, 0.0f, "Param2", 0);
  param3.init(5, -1.0f, 1.0f, 0.0f, "Param3", 0);
  label1.init(6, 50, "", "param 1");
  label2.init(7, 50, "", "param 2");
  label3.init(8, 50, "", "param 3");
  // All nine are initialised before the first is registered, because applying "Effect" reads the
  // sync choice and the three knobs and writes the three labels.
  addParameter(&onOff, 0);
  addParameter(&effect, 0);
  addParameter(&sync, 0);
  addParameter(&param1, 0);
  addParameter(&param2, 0);
  addParameter(&param3, 0);
  addParameter(&label1, 21);
  addParameter(&label2, 21);
  addParameter(&label3, 21);
}

void MultiEffectModuleBase::release() {
  // The chain goes before the wrapper's own release, and innerSynth is cleared with it, so the
  // base class no longer sees a pointer to a deleted synth.
  if (chain) {
    chain->release();
    delete chain;
  }
  chain = nullptr;
  innerSynth = nullptr;
  SynthWrapperModule::release();
}

void MultiEffectModuleBase::process(int frames) {
  // The switch is read here for every block; its id, 65535, is above 5, so applyParameter ignores
  // it. When it is off, the wrapper's process is not called and the input is copied through
  // unchanged. A channel with no input or no output buffer is skipped.
  if (onOff.getPosition() != 0) {
    SynthWrapperModule::process(frames);
    return;
  }
  const float* inL = getInput(1);
  const float* inR = getInput(2);
  float* outL = getOutput(1);
  float* outR = getOutput(2);
  if (inL && outL)
    for (int i = 0; i < frames; ++i)
      outL[i] = inL[i];
  if (inR && outR)
    for (int i = 0; i < frames; ++i)
      outR[i] = inR[i];
}

void MultiEffectModuleBase::reset() {
  SynthWrapperModule::reset();
  if (!chain)
    return;
  // Resets every effect and not just the selected one, so none keeps old state to be heard when it
  // is chosen later.
  for (int k = 0; k < MULTI_EFFECT_COUNT; ++k)
    chain->touchEffect(k);
}

// Clamps twice: first the parameter's position to the list, then the kind found there to the
// tables. Until init has fetched the list, the answer is kind 0.
int MultiEffectModuleBase::currentKind() const {
  if (!effectList || effectCount <= 0)
    return 0;
  int position = effect.getPosition();
  position = position < 0 ? 0 : (position >= effectCount ? effectCount - 1 : position);
  return clamp_kind(effectList[position].kind);
}

void MultiEffectModuleBase::applyParameter(int id, Parameter*, bool) {
  // Ids 6 to 8 are the labels, which updateParameterNames sets itself; they need no action here,
  // and neither does the on/off switch.
  if (!chain || id > 5)
    return;
  const int k = currentKind();
  switch (id) {
  case 1:
    // The selector's index counts from 0 and is the value skipBlock reads back. The message goes
    // to both selector voices, so left and right switch together. The knobs keep their positions
    // across a change of effect, so they are sent again, now scaled around the new effect's bases.
    multi_effect_set_control(chain->selector[0], 1, static_cast<float>(k));
    chain->setParam1(k, param1.value() + 1.0f);
    chain->setParam2(k, param2.value() + 1.0f);
    chain->setParam3(k, param3.value() + 1.0f);
    chain->sendControl(k, static_cast<float>(sync.getPosition()));
    // The new effect has not been run since it was last selected, so it is reset before it is
    // heard, after its settings have arrived.
    chain->touchEffect(k);
    updateParameterNames();
    break;
  case 2:
    chain->sendControl(k, static_cast<float>(sync.getPosition()));
    break;
  case 3:
    chain->setParam1(k, param1.value() + 1.0f);
    break;
  case 4:
    chain->setParam2(k, param2.value() + 1.0f);
    break;
  case 5:
    chain->setParam3(k, param3.value() + 1.0f);
    break;
  default:
    break;
  }
}

// Hands out a pointer to the constant table itself, so the caller has nothing to free.
void MultiEffectModuleBase::getEffectList(const t_multi_effect_entry** table, int* count) {
  *table = kEffectList;
  *count = MULTI_EFFECT_COUNT;
}

void MultiEffectModuleBase::updateParameterNames() {
  const EffectBuild& b = kBuild[currentKind()];
  // Kinds 18 and 22 to 24 have no labels and leave here.
  if (!b.labels[0])
    return;
  label1.setStringC(b.labels[0]);
  label2.setStringC(b.labels[1]);
  label3.setStringC(b.labels[2]);
}

// ----------------------------------------------------------------- creator

t_module* create_multi_effect(const char* line) {
  std::istringstream in(line ? line : "");
  in.imbue(std::locale::classic());
  double rate = 0.0;
  // The first word of the line must be a number from 1 to 4294967295, the largest unsigned 32-bit
  // value. Written as !(rate >= 1.0), the test also rejects a NaN, which rate < 1.0 would let
  // through. A null line is read as empty and fails too.
  if (!(in >> rate) || !(rate >= 1.0) || rate > 4294967295.0) {
    module_report("multi_effect: no usable sample rate in \"%s\"\n", line ? line : "");
    return nullptr;
  }
  t_module* record = createModule<MultiEffectModuleBase>(line);
  if (!record)
    return nullptr;
  // A record can exist although its chain failed to build. It is freed here, so a caller gets
  // either a module with a chain or null.
  if (!class_module_object<MultiEffectModuleBase>(record)->chain) {
    module_free_tree(record);
    return nullptr;
  }
  return record;
}
