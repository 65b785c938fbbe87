// The AAX plug-in as an instrument, on the test engine: its description,
// its parameters and automation both ways, the render call with MIDI and
// transport, and the 'VST ' chunk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/loaders/aax_test_host.h"
#include "tests/support/command_output.h"
#include "platform/locale_numbers.h"
#include "tests/support/counting_new.h"
#include "tests/support/refused_sample_rates.h"
#include "tests/support/stderr_capture.h"

using namespace loader_test;

namespace {

using AaxDescription = AaxFakeEngineTest;
using AaxParameters = AaxFakeEngineTest;
using AaxRender = AaxFakeEngineTest;
using AaxChunks = AaxFakeEngineTest;
using AaxSampleRate = AaxFakeEngineTest;

const AaxTypeId kVstChunk = 0x56535420;

// Output and input blocks, and a render context over them.
struct Block {
  explicit Block(int frames) : n(frames), left(frames, 9.0f), right(frames, 9.0f), inL(frames), inR(frames) {}
  AaxInstrumentRenderContext context(const AaxMidiStream* midi = nullptr, AaxTransport* transport = nullptr) {
    outs[0] = left.data();
    outs[1] = right.data();
    ins[0] = inL.data();
    ins[1] = inR.data();
    return {ins, outs, n, midi, transport};
  }
  int n;
  std::vector<float> left, right, inL, inR;
  float* outs[2];
  float* ins[2];
};

// A host that answers no sample rate.
class NoRateController : public AaxRecordingController {
 public:
  AaxResult GetSampleRate(float* rate) const override {
    *rate = 0.0f;
    return kAaxErrorNullObject;
  }
};

AaxMidiPacket packet(uint32_t time, uint8_t a, uint8_t b, uint8_t c, bool immediate = false, uint32_t length = 3) {
  return {time, length, {a, b, c, 0x77}, immediate};
}

}  // namespace

TEST_F(AaxDescription, DescribesTheEngineFromItsAnswers) {
  struct Case {
    const char* name;
    const char* product;
    const char* shortName;  // "" for no answer to 0x6000
    int32_t flags;
    int receivesMidi;
    const char* effectId;
    const char* secondPackage;
  };
  const int32_t all = effFlagsIsSynth | effFlagsHasEditor;
  const Case cases[] = {
      {"plain", "Fake Engine", "", all, 1, "org.kvf.Fake Engine AAX", "Fake Engine"},
      {"mapped synth", "Velmoor 4 Synth", "", all, 1, "org.kvf.Quennet Synth AAX", "Velmoor 4 Synth"},
      {"mapped effect", "Velmoor 4 Effect", "", all, 1, "org.kvf.Quennet Effect AAX", "Velmoor 4 Effect"},
      {"short name of 17", "Fake Engine", "ABCDEFGHIJKLMNOPQ", all, 1, "org.kvf.Fake Engine AAX", "ABCDEFGHIJKLMNOP"},
      {"short name of 16", "Fake Engine", "ABCDEFGHIJKLMNOP", all, 1, "org.kvf.Fake Engine AAX", "ABCDEFGHIJKLMNOP"},
      {"long product", "A Product Name Of 26 Chars", "", all, 1, "org.kvf.A Product Name Of 26 Chars AAX",
       "A Product Name O"},
      {"no editor", "Fake Engine", "", effFlagsIsSynth, 1, "org.kvf.Fake Engine AAX", "Fake Engine"},
      {"no MIDI", "Fake Engine", "", all, 0, "org.kvf.Fake Engine AAX", "Fake Engine"},
      {"effect", "Fake Engine", "", effFlagsHasEditor, 1, "org.kvf.Fake Engine AAX", "Fake Engine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::strcpy(fake->product, c.product);
    std::strcpy(fake->shortName, c.shortName);
    fake->flags = c.flags;
    fake->receivesMidi = c.receivesMidi;
    fake->uniqueId = 0x12345678;
    fake->callCount = 0;
    AaxRecordingCollection collection;
    ASSERT_EQ(host.describe(&collection), kAaxSuccess);
    const bool editor = (c.flags & effFlagsHasEditor) != 0;
    const std::string product = c.product;
    EXPECT_EQ(collection.calls, (Calls{"NewDescriptor", std::string("AddEffect ") + c.effectId,
                                       "SetManufacturerName KVF Test Instruments", "AddPackageName " + product,
                                       std::string("AddPackageName ") + c.secondPackage, "SetPackageVersion 1"}));
    ASSERT_EQ(collection.effects.count(c.effectId), 1u);
    const AaxRecordingDescriptor& d = *collection.effects[c.effectId];
    Calls descriptorCalls{"AddName " + product + " AAX",
                          "AddCategory " + std::to_string((c.flags & effFlagsIsSynth) ? 0x800 : 0x2000),
                          "DescribeInstrument", "AddProcPtr 0"};
    if (editor) descriptorCalls.push_back("AddProcPtr 1");
    EXPECT_EQ(d.calls, descriptorCalls);
    EXPECT_EQ(d.procs.count(kAaxProcPtrEffectGUI), editor ? 1u : 0u);
    const AaxInstrumentSetup& s = d.setup;
    EXPECT_FALSE(s.needsGlobalMIDI);
    EXPECT_EQ(s.needsInputMIDI, c.receivesMidi == 1);
    if (c.receivesMidi) {
      EXPECT_EQ(s.inputMIDINodeName, product + " MIDI In");
      EXPECT_EQ(s.inputMIDIChannelMask, 1u);
    }
    EXPECT_TRUE(s.needsTransport);
    EXPECT_EQ(s.inputStemFormat, 0x10002u);
    EXPECT_EQ(s.outputStemFormat, 0x10002u);
    EXPECT_EQ(s.useHostGeneratedGUI, !editor);
    EXPECT_TRUE(s.canBypass);
    EXPECT_EQ(s.manufacturerID, 0x4B564620u);
    EXPECT_EQ(s.productID, 0x12345678u);
    EXPECT_EQ(s.pluginID, 0x4B56464Eu);
    EXPECT_EQ(collection.packageVersion, 1u);
    // The engine was asked in this order and closed afterwards.
    EXPECT_EQ(calls(), (Calls{"main", "0", "51", "47", "48", "50", "1"}));
    EXPECT_EQ(fake->instancesLive, 0);
  }
}

TEST_F(AaxDescription, FailuresLeaveTheEffectOut) {
  // A refused step: the combined error, no effect, the package still named.
  AaxRecordingCollection refusing;
  refusing.descriptorAnswer = -20001;
  EXPECT_EQ(host.describe(&refusing), -20001);
  EXPECT_TRUE(refusing.effects.empty());
  EXPECT_EQ(refusing.manufacturerName, "KVF Test Instruments");
  EXPECT_EQ(refusing.packageNames, (Calls{"Fake Engine", "Fake Engine"}));
  EXPECT_EQ(refusing.packageVersion, 1u);
  EXPECT_EQ(fake->instancesLive, 0);
  // No descriptor, or no engine: nothing is described.
  for (int refuseEngine : {0, 1}) {
    AaxRecordingCollection collection;
    collection.refuseDescriptors = refuseEngine == 0;
    fake->refuse = refuseEngine;
    EXPECT_EQ(host.describe(&collection), kAaxErrorNullObject);
    EXPECT_TRUE(collection.effects.empty());
    EXPECT_TRUE(collection.packageNames.empty());
  }
}

TEST_F(AaxParameters, OneParameterPerEngineParameterAndTheBypass) {
  for (int longNames : {1, 0}) {
    SCOPED_TRACE(longNames);
    fake->numParams = 12;
    fake->answersLongNames = longNames;
    auto effect = host.createEffect();
    ASSERT_NE(effect, nullptr);
    for (int i = 0; i < 12; ++i) wrapper(effect)->effect->setParameter(wrapper(effect)->effect, i, 0.05f * i);
    fake->callCount = 0;
    controller.sampleRate = 48000.0f;
    ASSERT_EQ(effect->Initialize(&controller), kAaxSuccess);
    ASSERT_EQ(effect->GetNumberOfParameters(), 13);
    std::string id, name, text;
    EXPECT_EQ(effect->GetParameterIDFromIndex(0, &id), kAaxSuccess);
    EXPECT_EQ(id, "MasterBypassID");
    EXPECT_EQ(effect->GetMasterBypassParameter(&id), kAaxSuccess);
    EXPECT_EQ(id, "MasterBypassID");
    effect->GetParameterName("MasterBypassID", &name);
    EXPECT_EQ(name, "Master Bypass");
    effect->GetParameterValueString("MasterBypassID", &text);
    EXPECT_EQ(text, "bypass");
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(effect->GetParameterIDFromIndex(i + 1, &id), kAaxSuccess);
      EXPECT_EQ(id, std::to_string(i));
      effect->GetParameterName(id.c_str(), &name);
      EXPECT_EQ(name, (longNames ? "Long name " : "Param ") + std::to_string(i));
      double value = -1.0;
      effect->GetParameterNormalizedValue(id.c_str(), &value);
      EXPECT_EQ(value, static_cast<double>(0.05f * i));  // the engine's value, not a fixed default
      effect->GetParameterValueString(id.c_str(), &text);
      char expected[16];
      std::snprintf(expected, sizeof expected, "%.2f", static_cast<double>(0.05f * i));
      EXPECT_EQ(text, expected);
    }
    // Names asked with a 2048-byte buffer, then the engine switched on.
    Calls expected;
    for (int i = 0; i < 12; ++i) {
      expected.push_back("50");
      if (!longNames) expected.push_back("8");
    }
    expected.push_back("10");
    expected.push_back("12(1)");
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(fake->calls[0].index, 0x6010);
    EXPECT_EQ(fake->calls[0].opt, 2048.0f);
    EXPECT_EQ(fake->calls[expected.size() - 2].opt, 48000.0f);
    EXPECT_EQ(wrapper(effect)->sampleRate, 48000.0);
    // A second initialisation switches the engine off first and keeps one
    // parameter set.
    fake->callCount = 0;
    ASSERT_EQ(effect->Initialize(&controller), kAaxSuccess);
    const Calls again = calls();
    EXPECT_EQ(Calls(again.end() - 3, again.end()), (Calls{"12(0)", "10", "12(1)"}));
    EXPECT_EQ(effect->GetNumberOfParameters(), 13);
  }
}

// A host rate the engine does not run at is refused where the effect
// initialises: one line on the debugger output per initialisation that meets
// it, and the engine and the transport keep the rate the effect had (44.1 kHz
// before any). The ends of the range are taken without a word.
TEST_F(AaxSampleRate, RefusedHostRatesAreReportedOnceAndTheEngineKeepsItsRate) {
  // Initialises the effect at the controller's rate; answers what it wrote
  // to the debugger output and the rates the engine was given.
  auto initialise = [&](const std::unique_ptr<AAX_CInstrumentParameters>& effect, AaxController* hostSide,
                        std::vector<float>* given) {
    fake->callCount = 0;
    kvf_test::StderrCapture debug;
    EXPECT_EQ(effect->Initialize(hostSide), kAaxSuccess);
    given->clear();
    for (int i = 0; i < fake->callCount; ++i)
      if (fake->calls[i].opcode == effSetSampleRate) given->push_back(fake->calls[i].opt);
    return debug.text();
  };
  const std::string refusal = "VSTAAXWrapper: the sample rate ";
  std::vector<float> given;
  NoRateController silent;
  auto effect = host.createEffect();
  controller.sampleRate = 0.0f;
  EXPECT_EQ(initialise(effect, &controller, &given),
            "VSTAAXWrapper: the sample rate 0 Hz is refused (the engine runs at 8000 to 384000 Hz); "
            "it keeps 44100 Hz\n");
  EXPECT_EQ(given, std::vector<float>{44100.0f});

  controller.sampleRate = 48000.0f;
  EXPECT_EQ(initialise(effect, &controller, &given), "");
  for (float refused : kvf_test::kRefusedSampleRates) {
    SCOPED_TRACE(refused);
    controller.sampleRate = refused;
    // The same rate again is a new refusal, as at the plug-in's own doors.
    for (int again = 0; again < 2; ++again) {
      const std::string text = initialise(effect, &controller, &given);
      EXPECT_EQ(text.find(refusal), 0u) << text;
      EXPECT_EQ(text.find('\n'), text.size() - 1) << text;  // one line
      EXPECT_NE(text.find("; it keeps 48000 Hz\n"), std::string::npos) << text;
      EXPECT_EQ(given, std::vector<float>{48000.0f});
      EXPECT_EQ(wrapper(effect)->sampleRate, 48000.0);
      EXPECT_EQ(wrapper(effect)->timeInfo.sampleRate, 48000.0);
    }
  }

  // Rates the engine runs at pass on in silence and become the rate kept.
  for (float rate : {44100.0f, 8000.0f, 384000.0f}) {
    SCOPED_TRACE(rate);
    controller.sampleRate = rate;
    EXPECT_EQ(initialise(effect, &controller, &given), "");
    EXPECT_EQ(given, std::vector<float>{rate});
    EXPECT_EQ(wrapper(effect)->timeInfo.sampleRate, rate);
    controller.sampleRate = 1e9f;
    const std::string text = initialise(effect, &controller, &given);
    EXPECT_NE(text.find("; it keeps " + kvf_float_to_string(rate, 7) + " Hz\n"), std::string::npos) << text;
    EXPECT_EQ(given, std::vector<float>{rate});
  }

  // A host that answers no rate gives nothing to refuse.
  EXPECT_EQ(initialise(effect, &silent, &given), "");
  EXPECT_EQ(given, std::vector<float>{384000.0f});
}

TEST_F(AaxParameters, AutomationFlowsBothWays) {
  auto effect = host.createEffect();
  ASSERT_EQ(effect->Initialize(&controller), kAaxSuccess);
  AEffect* engine = wrapper(effect)->effect;
  controller.applyTo = effect.get();
  controller.calls.clear();
  // The engine reports an edit of parameter 2 with a value it does not hold:
  // its current value goes to the host and comes back once more.
  engine->setParameter(engine, 2, 0.3f);
  fake->setParameterCalls = 0;
  fake->host(engine, audioMasterBeginEdit, 2, 0, nullptr, 0.0f);
  fake->host(engine, audioMasterAutomate, 2, 0, nullptr, 0.9f);
  fake->host(engine, audioMasterEndEdit, 2, 0, nullptr, 0.0f);
  const std::string v = kvf_float_to_string(static_cast<double>(0.3f), 9);
  EXPECT_EQ(controller.calls, (Calls{"touch 2", "request 2 " + v, "update 2 " + v, "release 2"}));
  EXPECT_EQ(fake->setParameterCalls, 1);
  EXPECT_EQ(fake->lastSetIndex, 2);
  EXPECT_EQ(fake->lastSetValue, 0.3f);
  // The host's own changes reach the engine as floats.
  EXPECT_EQ(effect->UpdateParameterNormalizedValue("1", 0.625), kAaxSuccess);
  EXPECT_EQ(engine->getParameter(engine, 1), 0.625f);
  effect->UpdateParameterNormalizedValue("1", 1.5);
  EXPECT_EQ(engine->getParameter(engine, 1), 1.0f);
  effect->UpdateParameterNormalizedValue("1", std::nan(""));
  EXPECT_EQ(engine->getParameter(engine, 1), 0.0f);
  // Without an engine the values stay on the AAX side.
  fake->refuse = 1;
  auto bare = host.createEffect();
  ASSERT_EQ(bare->Initialize(&controller), kAaxSuccess);
  EXPECT_EQ(bare->GetNumberOfParameters(), 1);
}

TEST_F(AaxRender, MidiPacketsBecomeEvents) {
  auto effect = host.createEffect();
  ASSERT_EQ(effect->Initialize(&controller), kAaxSuccess);
  Block block(64);
  // No packets: no events call, but the engine renders.
  const AaxMidiStream none{0, nullptr};
  effect->RenderAudio(block.context(&none));
  EXPECT_EQ(fake->eventBlocks, 0);
  EXPECT_EQ(fake->processCalls, 1);
  EXPECT_EQ(block.left[0], kFakeEngineLevel);
  EXPECT_EQ(block.right[63], 2 * kFakeEngineLevel);

  const AaxMidiPacket packets[] = {packet(3, 0x90, 60, 100, true), packet(10, 0x80, 60, 0),
                                   packet(20, 0xC0, 5, 0x55, false, 2)};
  const AaxMidiStream stream{3, packets};
  effect->RenderAudio(block.context(&stream));
  ASSERT_EQ(fake->eventBlocks, 1);
  ASSERT_EQ(fake->lastEventCount, 3);
  const VstMidiEvent& first = fake->lastEvents[0];
  EXPECT_EQ(first.type, kVstMidiType);
  EXPECT_EQ(first.byteSize, 32);
  EXPECT_EQ(first.deltaFrames, 3);
  EXPECT_EQ(first.flags, 1);
  EXPECT_EQ(first.noteOffVelocity, 64);
  EXPECT_EQ(std::string(first.midiData, 4), std::string("\x90\x3C\x64\0", 4));
  EXPECT_EQ(fake->lastEvents[1].flags, 0);
  EXPECT_EQ(fake->lastEvents[1].noteOffVelocity, 64);
  // A two-byte message still passes its third byte as the packet holds it.
  EXPECT_EQ(std::string(fake->lastEvents[2].midiData, 4), std::string("\xC0\x05\x55\0", 4));

  // At most 10,000 events a block.
  std::vector<AaxMidiPacket> many(10001, packet(0, 0xB0, 1, 2));
  const AaxMidiStream flood{10001, many.data()};
  effect->RenderAudio(block.context(&flood));
  EXPECT_EQ(fake->lastEventCount, 10000);
}

TEST_F(AaxRender, BypassInputsAndTransport) {
  for (int synth : {1, 0}) {
    fake->flags = synth ? effFlagsIsSynth : 0;
    auto effect = host.createEffect();
    controller.sampleRate = 48000.0f;
    ASSERT_EQ(effect->Initialize(&controller), kAaxSuccess);
    Block block(512);
    AaxFixedTransport transport;
    effect->RenderAudio(block.context(nullptr, &transport));
    EXPECT_EQ(fake->lastInputsNull, synth);
  }
  auto effect = host.createEffect();
  controller.sampleRate = 48000.0f;
  ASSERT_EQ(effect->Initialize(&controller), kAaxSuccess);
  AaxFixedTransport transport;
  Block block(512);
  const double perBlock = 512.0 * 120.0 / (60.0 * 48000.0);
  for (int b = 0; b < 3; ++b) {
    effect->RenderAudio(block.context(nullptr, &transport));
    ASSERT_TRUE(fake->lastTimeValid);
    EXPECT_NEAR(fake->lastTime.ppqPos, b * perBlock, 1e-12) << b;
    EXPECT_EQ(fake->lastTime.flags, 0x602);
    EXPECT_EQ(fake->lastTime.tempo, 120.0);
    EXPECT_EQ(fake->lastTime.sampleRate, 48000.0);
  }
  transport.playing = false;
  effect->RenderAudio(block.context(nullptr, &transport));
  EXPECT_EQ(fake->lastTime.ppqPos, 0.0);
  EXPECT_EQ(fake->lastTime.flags, 0x400);
  transport.playing = true;
  transport.tempo = 90.0;
  effect->RenderAudio(block.context(nullptr, &transport));
  EXPECT_EQ(fake->lastTime.ppqPos, 0.0);  // a restart starts from 0 again
  EXPECT_EQ(fake->lastTime.tempo, 90.0);

  // Bypass: silence, no engine call, events dropped, the position moves on.
  ASSERT_EQ(effect->UpdateParameterNormalizedValue("MasterBypassID", 1.0), kAaxSuccess);
  const int before = fake->processCalls;
  const AaxMidiPacket note = packet(0, 0x90, 60, 100);
  const AaxMidiStream stream{1, &note};
  fake->eventBlocks = 0;
  effect->RenderAudio(block.context(&stream, &transport));
  EXPECT_EQ(fake->processCalls, before);
  EXPECT_EQ(fake->eventBlocks, 0);
  EXPECT_EQ(block.left, std::vector<float>(512, 0.0f));
  EXPECT_EQ(block.right, std::vector<float>(512, 0.0f));
  EXPECT_NEAR(wrapper(effect)->timeInfo.ppqPos, 2 * 512.0 * 90.0 / (60.0 * 48000.0), 1e-12);
  // Without a transport the tempo stays and the song stands at 0.
  effect->RenderAudio(block.context());
  EXPECT_EQ(wrapper(effect)->timeInfo.tempo, 90.0);
  EXPECT_EQ(wrapper(effect)->timeInfo.flags, 0x400);

  // An instance without engine renders silence.
  fake->refuse = 1;
  auto bare = host.createEffect();
  Block quiet(32);
  bare->RenderAudio(quiet.context(&stream, &transport));
  EXPECT_EQ(quiet.left, std::vector<float>(32, 0.0f));
}

TEST_F(AaxRender, RenderingAllocatesNothing) {
  auto effect = host.createEffect();
  ASSERT_EQ(effect->Initialize(&controller), kAaxSuccess);
  std::vector<AaxMidiPacket> many(10000, packet(0, 0x90, 60, 100));
  AaxFixedTransport transport;
  Block block(512);
  for (uint32_t count : {0u, 10000u}) {
    const AaxMidiStream stream{count, many.data()};
    const AaxInstrumentRenderContext context = block.context(&stream, &transport);
    effect->RenderAudio(context);
    test_alloc::count_this_thread(true);
    effect->RenderAudio(context);
    test_alloc::count_this_thread(false);
    EXPECT_EQ(test_alloc::this_thread_count(), 0) << count;
  }
}

TEST_F(AaxChunks, TheEngineStateInOneVstChunk) {
  auto effect = host.createEffect();
  AaxTypeId id = 0;
  EXPECT_EQ(effect->GetChunkIDFromIndex(0, &id), kAaxSuccess);
  EXPECT_EQ(id, kVstChunk);
  EXPECT_EQ(effect->GetChunkIDFromIndex(1, &id), kAaxErrorInvalidChunkIndex);
  int32_t count = 0;
  effect->GetNumberOfChunks(&count);
  EXPECT_EQ(count, 1);

  uint32_t size = 0;
  std::vector<char> room(kAaxChunkHeaderSize + 200000, '\x5a');
  AaxPlugInChunk* chunk = reinterpret_cast<AaxPlugInChunk*>(room.data());
  const AaxTypeId other = aaxFourCharCode('V', 'S', 'T', '2');
  EXPECT_EQ(effect->GetChunkSize(other, &size), kAaxErrorInvalidChunkId);
  EXPECT_EQ(effect->GetChunk(other, chunk), kAaxErrorInvalidChunkId);
  fake->callCount = 0;
  EXPECT_EQ(effect->SetChunk(other, chunk), kAaxSuccess);
  EXPECT_EQ(calls(), Calls{});

  ASSERT_EQ(effect->GetChunkSize(kVstChunk, &size), kAaxSuccess);
  const uint32_t m = static_cast<uint32_t>(std::strlen(fake->state));
  EXPECT_EQ(size, 2 * m + 131072);
  ASSERT_EQ(effect->GetChunk(kVstChunk, chunk), kAaxSuccess);

  // The header as an independent reader sees it.
  kvf_test::TempFolder folder;
  const std::string file = folder / "chunk.bin";
  std::ofstream(file, std::ios::binary).write(room.data(), static_cast<std::streamsize>(kAaxChunkHeaderSize + m));
  const kvf_test::CommandResult parsed = kvf_test::run_python(
      "import struct, sys\n"
      "b = open(sys.argv[1], 'rb').read()\n"
      "size, version, man, prod, plug, cid, name = struct.unpack('<iiIIII32s', b[:56])\n"
      "print(size, version, hex(man), hex(prod), hex(plug), hex(cid), name == b'VST data' + bytes(24), b[56:56 + size].decode())\n",
      "'" + file + "'");
  ASSERT_EQ(parsed.status, 0) << parsed.out;
  char expected[512];
  std::snprintf(expected, sizeof expected, "%u 1 0x4b564620 0x%x 0x4b56464e 0x56535420 True %s\n", m,
                static_cast<unsigned>(fake->uniqueId), fake->state);
  EXPECT_EQ(parsed.out, expected);

  // Set: only the size is read from the header.
  std::memset(chunk->name, 'q', sizeof chunk->name);
  chunk->manufacturerId = 1;
  chunk->version = 7;
  chunk->size = 5;
  std::memcpy(chunk->data, "new s", 5);
  EXPECT_EQ(effect->SetChunk(kVstChunk, chunk), kAaxSuccess);
  EXPECT_EQ(fake->setChunkSize, 5);
  EXPECT_EQ(std::string(fake->setChunkData, 5), "new s");

  // Room: without a size query 131,072 bytes fit, one more does not.
  auto fresh = host.createEffect();
  fake->bigStateSize = 131072;
  EXPECT_EQ(fresh->GetChunk(kVstChunk, chunk), kAaxSuccess);
  EXPECT_EQ(chunk->size, 131072);
  fake->bigStateSize = 131073;
  chunk->size = -1;
  EXPECT_EQ(fresh->GetChunk(kVstChunk, chunk), kAaxErrorIncorrectChunkSize);
  EXPECT_EQ(chunk->size, -1);  // nothing written

  fake->refuse = 1;
  auto bare = host.createEffect();
  EXPECT_EQ(bare->GetChunkSize(kVstChunk, &size), kAaxErrorNullObject);
  EXPECT_EQ(bare->GetChunk(kVstChunk, chunk), kAaxErrorNullObject);
  EXPECT_EQ(bare->SetChunk(kVstChunk, chunk), kAaxErrorNullObject);
}
