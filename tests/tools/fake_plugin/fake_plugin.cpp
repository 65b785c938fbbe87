// A test instrument for the renderer: one cosine voice per held note, built
// on the plug-in interface layer.
//
// Voice output: volume x velocity / 127 x cos(2 pi f n / rate), where n counts
// frames from the note-on's frame (so the note's first frame is its peak),
// f = 440 x 2^((note + transpose - 69) / 12); the voice stops at the frame of
// its note-off (or a note-on of velocity 0). Both outputs carry the sum of the
// voices. Controller 7 sets the volume and reports it to the host as
// automation.
//
// Parameters: 0 "Volume" (0..1, shown in percent, default 0.5), 1
// "Pitch" (normalised 0..1 = -12..+12 semitones, default 0.5 = 0).
//
// State chunk: text lines "key=value". "volume" and "transpose" are the
// state; the other lines record what the host did (its version and
// product string, rate, block size, calls, the last transport seen) so that
// tests can check the host, and are ignored when a chunk is loaded. A chunk
// without a volume or transpose line is refused.
//
// Environment: KVF_FAKE_PLUGIN_REFUSE=1 makes VSTPluginMain answer null;
// KVF_FAKE_PLUGIN_LOG=path appends one line "opcode index value opt" per
// dispatcher call (except the events of effProcessEvents) to that file.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include "platform/vst2/audio_effect.h"

namespace {

const double kPi = 3.14159265358979323846;

class FakeSineSynth : public AudioEffectX {
 public:
  explicit FakeSineSynth(audioMasterCallback host) : AudioEffectX(host, 1, 2) {
    setUniqueID(vstFourCharCode('K', 'f', 'S', 'n'));
    setNumInputs(0);
    setNumOutputs(2);
    canProcessReplacing();
    isSynth();
    programsAreChunks();
    setVersion(1002);
    hostVersion_ = getMasterVersion();
    char text[kVstMaxProductStrLen + 1];
    if (getHostProductString(text)) hostProduct_ = text;
  }

  intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override {
    const char* log = std::getenv("KVF_FAKE_PLUGIN_LOG");
    if (log && *log && opcode != effProcessEvents) {
      std::ostringstream line;
      line.imbue(std::locale::classic());
      line << opcode << ' ' << index << ' ' << value << ' ' << opt << '\n';
      if (FILE* f = std::fopen(log, "a")) {
        std::fputs(line.str().c_str(), f);
        std::fclose(f);
      }
    }
    return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
  }

  void resume() override {
    AudioEffectX::resume();
    ++resumes_;
  }
  void suspend() override { ++suspends_; }
  int32_t startProcess() override {
    ++starts_;
    return 0;
  }
  int32_t stopProcess() override {
    ++stops_;
    return 0;
  }

  void setParameter(int32_t index, float value) override {
    if (index == 0) volume_ = value;
    if (index == 1) transpose_ = value;
  }
  float getParameter(int32_t index) override {
    return index == 0 ? volume_ : index == 1 ? transpose_ : 0.0f;
  }
  void getParameterName(int32_t index, char* text) override {
    vst_copy_text(text, index == 0 ? "Volume" : index == 1 ? "Pitch" : "", kVstMaxParamStrLen);
  }
  void getParameterLabel(int32_t index, char* text) override {
    vst_copy_text(text, index == 0 ? "%" : index == 1 ? "st" : "", kVstMaxParamStrLen);
  }
  void getParameterDisplay(int32_t index, char* text) override {
    char value[32] = "";
    if (index == 0) std::snprintf(value, sizeof value, "%d", static_cast<int>(std::lround(volume_ * 100.0f)));
    if (index == 1) std::snprintf(value, sizeof value, "%+d", semitones());
    vst_copy_text(text, value, kVstMaxParamStrLen);
  }

  bool getEffectName(char* text) override {
    vst_copy_text(text, "Fake Sine", kVstMaxEffectNameLen);
    return true;
  }
  bool getVendorString(char* text) override {
    vst_copy_text(text, "KVF Test Instruments", kVstMaxVendorStrLen);
    return true;
  }
  bool getProductString(char* text) override {
    vst_copy_text(text, "Fake Sine Synth", kVstMaxProductStrLen);
    return true;
  }
  int32_t getVendorVersion() override { return 1002; }
  intptr_t canDo(char* text) override {
    return std::strcmp(text, "receiveVstMidiEvent") == 0 || std::strcmp(text, "receiveVstEvents") == 0
               ? 1
               : 0;
  }

  int32_t getChunk(void** data, bool) override {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(17);
    out << "volume=" << volume_ << "\ntranspose=" << transpose_ << "\nhostVersion=" << hostVersion_
        << "\nhostProduct=" << hostProduct_ << "\nsampleRate=" << getSampleRate()
        << "\nblockSize=" << getBlockSize() << "\nresumes=" << resumes_ << "\nsuspends=" << suspends_
        << "\nstarts=" << starts_ << "\nstops=" << stops_ << "\nprocessCalls=" << processCalls_
        << "\nmaxFrames=" << maxFrames_ << "\nevents=" << events_ << "\nprocessLevel=" << level_
        << "\nsamplePos=" << time_.samplePos << "\nppqPos=" << time_.ppqPos
        << "\ntempo=" << time_.tempo << "\ntimeFlags=" << time_.flags
        << "\ntimeSig=" << time_.timeSigNumerator << "/" << time_.timeSigDenominator << "\n";
    chunk_ = out.str();
    *data = &chunk_[0];
    return static_cast<int32_t>(chunk_.size());
  }

  int32_t setChunk(void* data, int32_t size, bool) override {
    if (!data || size <= 0) return 0;
    std::istringstream in(std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
    in.imbue(std::locale::classic());
    std::string line;
    bool taken = false;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      if (key != "volume" && key != "transpose") continue;
      std::istringstream number(line.substr(eq + 1));
      number.imbue(std::locale::classic());
      float v = 0.0f;
      if (!(number >> v) || !(v >= 0.0f && v <= 1.0f)) return 0;
      (key == "volume" ? volume_ : transpose_) = v;
      taken = true;
    }
    return taken ? size : 0;
  }

  int32_t processEvents(VstEvents* events) override {
    if (!events) return 1;
    VstEvent* const* list = vstEventList(events);
    for (int32_t i = 0; i < events->numEvents; ++i) {
      const VstEvent* e = list[i];
      if (!e || e->type != kVstMidiType) continue;
      ++events_;
      if (pendingCount_ == kMaxPending) continue;
      pending_[pendingCount_++] = *reinterpret_cast<const VstMidiEvent*>(e);
    }
    return 1;
  }

  void processReplacing(float**, float** outputs, int32_t frames) override {
    ++processCalls_;
    if (frames > maxFrames_) maxFrames_ = frames;
    level_ = getCurrentProcessLevel();
    if (const VstTimeInfo* t = getTimeInfo(kVstTempoValid | kVstPpqPosValid | kVstTransportPlaying))
      time_ = *t;
    int32_t done = 0;
    for (int i = 0; i < pendingCount_; ++i) {
      int32_t at = pending_[i].deltaFrames;
      if (at < done) at = done;
      if (at > frames) at = frames;
      render(outputs, done, at);
      done = at;
      apply(pending_[i]);
    }
    pendingCount_ = 0;
    render(outputs, done, frames);
  }

 private:
  static const int kVoices = 64;
  static const int kMaxPending = 4096;

  struct Voice {
    bool active = false;
    int note = 0;
    double amplitude = 0.0;
    double frequency = 0.0;
    uint64_t n = 0;
  };

  int semitones() const { return static_cast<int>(std::lround(transpose_ * 24.0f)) - 12; }

  void apply(const VstMidiEvent& e) {
    const int status = static_cast<unsigned char>(e.midiData[0]) & 0xF0;
    const int d1 = static_cast<unsigned char>(e.midiData[1]) & 0x7F;
    const int d2 = static_cast<unsigned char>(e.midiData[2]) & 0x7F;
    if (status == 0x90 && d2 > 0) {
      for (Voice& v : voices_)
        if (!v.active) {
          v.active = true;
          v.note = d1;
          v.amplitude = static_cast<double>(volume_) * d2 / 127.0;
          v.frequency = 440.0 * std::pow(2.0, (d1 + semitones() - 69) / 12.0);
          v.n = 0;
          return;
        }
    } else if (status == 0x80 || status == 0x90) {
      for (Voice& v : voices_)
        if (v.active && v.note == d1) {
          v.active = false;
          return;
        }
    } else if (status == 0xB0 && d1 == 7) {
      setParameterAutomated(0, d2 / 127.0f);
    }
  }

  void render(float** outputs, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) {
      double sum = 0.0;
      for (Voice& v : voices_)
        if (v.active) {
          sum += v.amplitude * std::cos(2.0 * kPi * v.frequency * static_cast<double>(v.n) /
                                        getSampleRate());
          ++v.n;
        }
      outputs[0][i] = static_cast<float>(sum);
      outputs[1][i] = static_cast<float>(sum);
    }
  }

  float volume_ = 0.5f;
  float transpose_ = 0.5f;
  Voice voices_[kVoices];
  VstMidiEvent pending_[kMaxPending];
  int pendingCount_ = 0;

  // What the host did.
  intptr_t hostVersion_ = 0;
  std::string hostProduct_;
  int resumes_ = 0, suspends_ = 0, starts_ = 0, stops_ = 0;
  long processCalls_ = 0;
  int32_t maxFrames_ = 0;
  long events_ = 0;
  int32_t level_ = 0;
  VstTimeInfo time_{};
  std::string chunk_;
};

}  // namespace

KVF_VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
  if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  const char* refuse = std::getenv("KVF_FAKE_PLUGIN_REFUSE");
  if (refuse && std::strcmp(refuse, "1") == 0) return nullptr;
  return (new FakeSineSynth(host))->getAeffect();
}
