// kvf_render: renders a standard MIDI file through a VST 2.4 instrument
// plug-in into a WAV file, or prints what the plug-in says about itself.
//
//   kvf_render PLUGIN.so MIDI-FILE OUTPUT.wav [options]
//   kvf_render PLUGIN.so --info [--load-chunk FILE] [--save-chunk FILE]
//
// The plug-in is created and switched on as a host does (effOpen, sample
// rate, block size, effMainsChanged 1, effStartProcess), receives the file's
// events with frame-accurate offsets through effProcessEvents before each
// block and renders in blocks of the chosen size until the end of the file
// plus a tail; then it is switched off, closed and unloaded.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modules/midi/midi_file.h"
#include "platform/vst2/aeffect.h"
#include "plugin/sample_rates.h"
#include "tools/midi_timeline.h"
#include "tools/vst_host.h"
#include "tools/wav_writer.h"

namespace {

const char* const kUsage =
    "usage: kvf_render PLUGIN MIDI-FILE OUTPUT.wav [options]\n"
    "       kvf_render PLUGIN --info [--load-chunk FILE] [--save-chunk FILE]\n"
    "\n"
    "Renders a standard MIDI file through a VST 2.4 instrument plug-in (a shared\n"
    "library exporting VSTPluginMain) into a WAV file.\n"
    "\n"
    "options:\n"
    "  --rate HZ           sample rate, a whole number of Hz, 8000..384000 (default 44100)\n"
    "  --block FRAMES      frames per processReplacing call, 1..65536 (default 512)\n"
    "  --tail SECONDS      audio rendered after the end of the MIDI file, 0..3600 (default 2)\n"
    "  --max-seconds S     refuse a MIDI file that lasts longer than this (default 3600)\n"
    "  --pcm16             write 16-bit PCM (default: 32-bit float)\n"
    "  --load-chunk FILE   hand the plug-in this state chunk (effSetChunk) before rendering\n"
    "  --save-chunk FILE   write the plug-in's state chunk (effGetChunk) after rendering\n"
    "  --info              print the plug-in's name, vendor, product, version and parameters\n"
    "  --help              print this text\n";

struct Options {
  std::string plugin;
  std::string midi;
  std::string output;
  uint32_t rate = 44100;
  int block = 512;
  double tail = 2.0;
  double maxSeconds = 3600.0;  // longest MIDI file rendered
  bool pcm16 = false;
  std::string loadChunk;
  std::string saveChunk;
  bool info = false;
  bool help = false;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "kvf_render: %s\n", message.c_str());
  return 1;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "kvf_render: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

template <typename T>
bool parseNumber(const char* text, T& out) {
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, out);
  return result.ec == std::errc() && result.ptr == end && end != text;
}

// Parses the command line; an empty answer means success.
std::string parseOptions(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--info") {
      o.info = true;
    } else if (arg == "--pcm16") {
      o.pcm16 = true;
    } else if (arg == "--rate") {
      const char* v = value();
      if (!v || !parseNumber(v, o.rate) || !engine_accepts_sample_rate(o.rate))
        return "--rate needs a whole number of Hz from 8000 to 384000";
    } else if (arg == "--block") {
      const char* v = value();
      if (!v || !parseNumber(v, o.block) || o.block < 1 || o.block > 65536)
        return "--block needs a number of frames from 1 to 65536";
    } else if (arg == "--tail") {
      const char* v = value();
      if (!v || !parseNumber(v, o.tail) || !(o.tail >= 0.0 && o.tail <= 3600.0))
        return "--tail needs a number of seconds from 0 to 3600";
    } else if (arg == "--max-seconds") {
      const char* v = value();
      if (!v || !parseNumber(v, o.maxSeconds) || !(o.maxSeconds > 0.0) || !std::isfinite(o.maxSeconds))
        return "--max-seconds needs a number of seconds greater than 0";
    } else if (arg == "--load-chunk") {
      const char* v = value();
      if (!v) return "--load-chunk needs a file name";
      o.loadChunk = v;
    } else if (arg == "--save-chunk") {
      const char* v = value();
      if (!v) return "--save-chunk needs a file name";
      o.saveChunk = v;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      return "unknown option " + arg;
    } else {
      positional.push_back(arg);
    }
  }
  if (o.help) return "";
  const size_t wanted = o.info ? 1 : 3;
  if (positional.size() != wanted)
    return o.info ? "--info takes the plug-in library only"
                  : "expected a plug-in library, a MIDI file and an output file";
  o.plugin = positional[0];
  if (!o.info) {
    o.midi = positional[1];
    o.output = positional[2];
  }
  return "";
}

bool readBytes(const std::string& path, std::vector<char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writeBytes(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// A text the plug-in writes into a buffer far larger than the interface
// allows (plug-ins often pass the limits), cut at the buffer's end.
std::string pluginText(VstHost& host, int32_t opcode, int32_t index = 0) {
  char text[512];
  std::memset(text, 0, sizeof text);
  host.dispatch(opcode, index, 0, text);
  text[sizeof text - 1] = 0;
  return text;
}

std::string fourCharCode(int32_t id) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((static_cast<uint32_t>(id) >> shift) & 0xFF);
    text += (c >= 32 && c < 127) ? c : '?';
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(id));
  return "'" + text + "' (" + hex + ")";
}

void printInfo(VstHost& host) {
  const AEffect* e = host.effect();
  std::printf("name: %s\n", pluginText(host, effGetEffectName).c_str());
  std::printf("vendor: %s\n", pluginText(host, effGetVendorString).c_str());
  std::printf("product: %s\n", pluginText(host, effGetProductString).c_str());
  std::printf("version: %ld\n", static_cast<long>(host.dispatch(effGetVendorVersion)));
  std::printf("unique id: %s\n", fourCharCode(e->uniqueID).c_str());
  std::string flags;
  const struct {
    int32_t bit;
    const char* name;
  } kFlags[] = {{effFlagsIsSynth, "synth"},
                {effFlagsHasEditor, "editor"},
                {effFlagsCanReplacing, "replacing"},
                {effFlagsCanDoubleReplacing, "double-replacing"},
                {effFlagsProgramChunks, "chunks"},
                {effFlagsNoSoundInStop, "no-tail"}};
  for (const auto& f : kFlags)
    if (e->flags & f.bit) flags += std::string(flags.empty() ? "" : " ") + f.name;
  std::printf("flags: %s\n", flags.c_str());
  std::printf("inputs: %d\noutputs: %d\nprograms: %d\n", e->numInputs, e->numOutputs,
              e->numPrograms);
  std::printf("parameters: %d\n", e->numParams);
  for (int32_t i = 0; i < e->numParams; ++i) {
    const std::string name = pluginText(host, effGetParamName, i);
    const std::string display = pluginText(host, effGetParamDisplay, i);
    const std::string label = pluginText(host, effGetParamLabel, i);
    std::printf("  %d: %s = %s%s%s\n", i, name.c_str(), display.c_str(), label.empty() ? "" : " ",
                label.c_str());
  }
}

// Writes the plug-in's current state chunk into a file.
std::string saveChunk(VstHost& host, const std::string& path) {
  void* data = nullptr;
  const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
  if (size <= 0 || !data) return "the plug-in gave no state chunk to save";
  if (!writeBytes(path, data, static_cast<size_t>(size)))
    return "cannot write the state chunk file '" + path + "': " + std::strerror(errno);
  return "";
}

// The transport at a frame of the render.
void setTransport(VstTimeInfo& time, const MidiTimeline& timeline, uint64_t frame, uint32_t rate,
                  bool first) {
  time.samplePos = static_cast<double>(frame);
  time.sampleRate = rate;
  time.nanoSeconds = static_cast<double>(frame) / rate * 1e9;
  time.ppqPos = timeline.ppqAt(frame);
  time.tempo = timeline.tempoAt(frame);
  int numerator = 4, denominator = 4;
  timeline.meterAt(frame, numerator, denominator);
  time.timeSigNumerator = numerator;
  time.timeSigDenominator = denominator;
  time.flags = kVstTransportPlaying | kVstNanosValid | kVstPpqPosValid | kVstTempoValid |
               kVstTimeSigValid | (first ? kVstTransportChanged : 0);
}

class ProgressLine {
 public:
  ProgressLine(uint64_t total, uint32_t rate)
      : total_(total), rate_(rate), shown_(total >= 60ull * rate), tty_(isatty(2) != 0) {}
  void update(uint64_t done) {
    if (!shown_) return;
    const int tenth = static_cast<int>(done * 10 / total_);
    if (tenth <= last_) return;
    last_ = tenth;
    std::fprintf(stderr, "%skvf_render: rendering %3d%% (%.1f of %.1f s)%s", tty_ ? "\r" : "",
                 tenth * 10, static_cast<double>(done) / rate_, static_cast<double>(total_) / rate_,
                 tty_ && tenth < 10 ? "" : "\n");
    std::fflush(stderr);
  }

 private:
  uint64_t total_;
  uint32_t rate_;
  bool shown_;
  bool tty_;
  int last_ = 0;
};

int render(VstHost& host, const Options& o, const MidiTimeline& timeline) {
  AEffect* e = host.effect();
  if (e->numOutputs < 1) return fail("the plug-in has no audio outputs");
  if (!(e->flags & effFlagsCanReplacing) || !e->processReplacing)
    return fail("the plug-in cannot process replacing (it offers accumulating processing only)");

  const WavSampleFormat format = o.pcm16 ? WavSampleFormat::Pcm16 : WavSampleFormat::Float32;
  const uint64_t tailFrames = static_cast<uint64_t>(std::llround(o.tail * o.rate));
  const uint64_t total = timeline.endFrame() + tailFrames;
  if (total > WavWriter::maxFrames(e->numOutputs, format))
    return fail("the render is too long for a WAV file (4 GiB limit)");

  // Buffers of one block: zeroed inputs, outputs the plug-in replaces.
  const size_t block = static_cast<size_t>(o.block);
  std::vector<std::vector<float>> inputs(static_cast<size_t>(std::max(0, e->numInputs)),
                                         std::vector<float>(block));
  std::vector<std::vector<float>> outputs(static_cast<size_t>(e->numOutputs),
                                          std::vector<float>(block));
  std::vector<float*> inPtrs, outPtrs;
  for (auto& b : inputs) inPtrs.push_back(b.data());
  for (auto& b : outputs) outPtrs.push_back(b.data());
  inPtrs.push_back(nullptr);  // keeps data() valid with no inputs

  // Room for the busiest block's events, made once.
  const std::vector<TimedMidiEvent>& events = timeline.events();
  size_t busiest = 0;
  for (size_t i = 0, j = 0; i < events.size(); i = j) {
    const uint64_t start = events[i].frame / block * block;
    j = i;
    while (j < events.size() && events[j].frame < start + block) ++j;
    busiest = std::max(busiest, j - i);
  }
  std::vector<VstMidiEvent> midi(std::max<size_t>(busiest, 1));
  std::vector<unsigned char> eventBlockBytes(vstEventsBlockSize(static_cast<int>(midi.size())));
  VstEvents* eventBlock = reinterpret_cast<VstEvents*>(eventBlockBytes.data());

  WavWriter wav;
  if (!wav.open(o.output, e->numOutputs, o.rate, format)) return fail(wav.error());

  host.dispatch(effMainsChanged, 0, 1);
  host.dispatch(effStartProcess);
  host.setRendering(true);
  ProgressLine progress(total, o.rate);
  size_t next = 0;
  bool written = true;
  for (uint64_t position = 0; position < total && written;) {
    const int32_t frames = static_cast<int32_t>(std::min<uint64_t>(block, total - position));
    setTransport(host.timeInfo(), timeline, position, o.rate, position == 0);

    int count = 0;
    while (next < events.size() && events[next].frame < position + static_cast<uint64_t>(frames)) {
      VstMidiEvent& m = midi[static_cast<size_t>(count)];
      std::memset(&m, 0, sizeof m);
      m.type = kVstMidiType;
      m.byteSize = sizeof(VstMidiEvent);
      m.deltaFrames = static_cast<int32_t>(events[next].frame - position);
      for (int b = 0; b < 3; ++b) m.midiData[b] = static_cast<char>(events[next].bytes[b]);
      vstEventList(eventBlock)[count] = reinterpret_cast<VstEvent*>(&m);
      ++count;
      ++next;
    }
    if (count > 0) {
      eventBlock->numEvents = count;
      eventBlock->reserved = 0;
      host.dispatch(effProcessEvents, 0, 0, eventBlock);
    }

    for (auto& b : inputs) std::fill(b.begin(), b.end(), 0.0f);
    for (auto& b : outputs) std::fill(b.begin(), b.end(), 0.0f);
    e->processReplacing(e, inPtrs.data(), outPtrs.data(), frames);
    written = wav.writePlanar(outPtrs.data(), static_cast<size_t>(frames));
    position += static_cast<uint64_t>(frames);
    progress.update(position);
  }
  host.setRendering(false);
  host.dispatch(effStopProcess);

  std::string chunkError;
  if (written && !o.saveChunk.empty()) chunkError = saveChunk(host, o.saveChunk);
  host.dispatch(effMainsChanged, 0, 0);

  if (!wav.close() || !written) {
    std::remove(o.output.c_str());
    return fail(wav.error());
  }
  if (!chunkError.empty()) return fail(chunkError);

  std::printf("kvf_render: wrote %s: %d channel%s, %u Hz, %s, %llu frames (%.3f s)\n",
              o.output.c_str(), e->numOutputs, e->numOutputs == 1 ? "" : "s", o.rate,
              o.pcm16 ? "16-bit PCM" : "32-bit float",
              static_cast<unsigned long long>(wav.framesWritten()),
              static_cast<double>(wav.framesWritten()) / o.rate);
  if (wav.clippedSamples() > 0)
    std::fprintf(stderr, "kvf_render: warning: %llu samples clipped to the 16-bit range\n",
                 static_cast<unsigned long long>(wav.clippedSamples()));
  if (timeline.skippedSysex() > 0)
    std::fprintf(stderr, "kvf_render: warning: %d system-exclusive messages not sent\n",
                 timeline.skippedSysex());
  if (host.automationCount() > 0)
    std::printf("kvf_render: the plug-in reported %d parameter automation event%s\n",
                host.automationCount(), host.automationCount() == 1 ? "" : "s");
  return 0;
}

int run(const Options& o) {
  // Inputs first, so that a bad file fails before the plug-in starts.
  MidiFile file;
  MidiTimeline timeline;
  if (!o.info) {
    MidiFileReader reader(&file);
    const bool read = reader.readFile(o.midi);
    if (!read || reader.hasError())
      return fail("bad MIDI file '" + o.midi + "': " +
                  (reader.errorText().empty() ? std::string("not a standard MIDI file")
                                              : reader.errorText()));
    if (reader.statusCode() != kMidiReadOk)
      std::fprintf(stderr, "kvf_render: warning: MIDI file '%s': %s\n", o.midi.c_str(),
                   reader.errorText().c_str());
    if (!timeline.build(file, o.rate)) return fail("bad MIDI file '" + o.midi + "': " + timeline.error());
    // A damaged delta time can put a file's end hours away: refuse it before
    // anything is rendered or written rather than fill the disk.
    const double seconds = static_cast<double>(timeline.endFrame()) / o.rate;
    if (seconds > o.maxSeconds) {
      char text[160];
      std::snprintf(text, sizeof text, "' lasts %.1f s, longer than the limit of %g s (--max-seconds)",
                    seconds, o.maxSeconds);
      return fail("the MIDI file '" + o.midi + text);
    }
  }
  std::vector<char> chunk;
  if (!o.loadChunk.empty()) {
    if (!readBytes(o.loadChunk, chunk))
      return fail("cannot read the state chunk file '" + o.loadChunk + "'");
    if (chunk.empty()) return fail("the state chunk file '" + o.loadChunk + "' is empty");
    if (chunk.size() > 0x7FFFFFFFu) return fail("the state chunk file '" + o.loadChunk + "' is too large");
  }

  VstHost host;
  host.setSampleRate(o.rate);
  host.setBlockSize(o.block);
  host.timeInfo().sampleRate = o.rate;
  if (!o.info) {
    // The transport before the render starts: stopped at the song start.
    float bpm = 120.0f;
    int numerator = 4, denominator = 4;
    file.getTempoAndMeter(bpm, numerator, denominator);
    host.timeInfo().tempo = bpm;
    host.timeInfo().timeSigNumerator = numerator;
    host.timeInfo().timeSigDenominator = denominator;
  }
  if (!host.load(o.plugin)) return fail(host.error());

  host.dispatch(effOpen);
  host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(o.rate));
  host.dispatch(effSetBlockSize, 0, o.block);
  if (!chunk.empty() &&
      host.dispatch(effSetChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()) == 0)
    return fail("the plug-in refused the state chunk '" + o.loadChunk + "'");

  if (o.info) {
    printInfo(host);
    if (!o.saveChunk.empty()) {
      const std::string error = saveChunk(host, o.saveChunk);
      if (!error.empty()) return fail(error);
    }
    return 0;
  }
  return render(host, o, timeline);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const std::string problem = parseOptions(argc, argv, o);
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!problem.empty()) return usageError(problem);
  return run(o);
}
