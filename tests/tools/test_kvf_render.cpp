// kvf_render end to end: renders hand-made MIDI files through the fake
// sine instrument (tests/tools/fake_plugin) and checks the WAV files against
// the instrument's formula, the host's transport and calls through the
// instrument's state chunk, --info, state files and the error cases.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kTools = std::string(KVF_BINARY_DIR) + "/tools/";
const std::string kRender = kTools + "kvf_render";
const std::string kPlugin = kTools + "libkvf_fake_plugin.so";
const double kPi = 3.14159265358979323846;

struct Result {
  int code = -1;
  std::string out;  // stdout and stderr together
};

Result run(const std::string& arguments, const std::string& environment = "") {
  Result r;
  const std::string command = environment + " " + kRender + " " + arguments + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) r.out += buffer;
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// ---------------------------------------------------------------- MIDI files

typedef std::vector<unsigned char> Bytes;

void varlen(Bytes& out, uint32_t v) {
  unsigned char tmp[5];
  int n = 0;
  tmp[n++] = v & 0x7F;
  while (v >>= 7) tmp[n++] = static_cast<unsigned char>((v & 0x7F) | 0x80);
  while (n) out.push_back(tmp[--n]);
}

void be(Bytes& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

struct TimedBytes {
  uint32_t tick;
  Bytes bytes;  // a channel message, or a meta event from 0xFF
};

Bytes track(std::vector<TimedBytes> events, uint32_t endTick) {
  Bytes body;
  uint32_t now = 0;
  for (const TimedBytes& e : events) {
    varlen(body, e.tick - now);
    now = e.tick;
    body.insert(body.end(), e.bytes.begin(), e.bytes.end());
  }
  varlen(body, endTick > now ? endTick - now : 0);
  body.insert(body.end(), {0xFF, 0x2F, 0x00});
  Bytes chunk = {'M', 'T', 'r', 'k'};
  be(chunk, static_cast<uint32_t>(body.size()), 4);
  chunk.insert(chunk.end(), body.begin(), body.end());
  return chunk;
}

Bytes tempo(uint32_t microseconds) {
  return {0xFF, 0x51, 0x03, static_cast<unsigned char>(microseconds >> 16),
          static_cast<unsigned char>(microseconds >> 8), static_cast<unsigned char>(microseconds)};
}

// Format 1, 480 ticks per quarter: a tempo track and one note track.
Bytes midiFile(const std::vector<TimedBytes>& tempoTrack, const std::vector<TimedBytes>& notes,
               uint32_t endTick) {
  Bytes f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
  const Bytes t0 = track(tempoTrack, 0);
  const Bytes t1 = track(notes, endTick);
  f.insert(f.end(), t0.begin(), t0.end());
  f.insert(f.end(), t1.begin(), t1.end());
  return f;
}

// ---------------------------------------------------------------- WAV files

struct Wav {
  bool ok = false;
  int tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0, frames = 0;
  std::vector<float> samples;  // interleaved, PCM scaled by 1/32767
  std::vector<int16_t> pcm;
};

uint32_t le(const Bytes& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the files kvf_render writes, checking every size field on the way.
Wav readWav(const fs::path& path) {
  Wav w;
  const Bytes b = readFile(path);
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0)
    return w;
  EXPECT_EQ(le(b, 4, 4), b.size() - 8);
  EXPECT_EQ(std::memcmp(&b[12], "fmt ", 4), 0);
  const uint32_t fmtSize = le(b, 16, 4);
  w.tag = static_cast<int>(le(b, 20, 2));
  w.channels = static_cast<int>(le(b, 22, 2));
  w.rate = le(b, 24, 4);
  w.bits = static_cast<int>(le(b, 34, 2));
  const uint32_t align = le(b, 32, 2);
  EXPECT_EQ(align, uint32_t(w.channels * w.bits / 8));
  EXPECT_EQ(le(b, 28, 4), w.rate * align);
  size_t at = 20 + fmtSize;
  int64_t factFrames = -1;
  if (std::memcmp(&b[at], "fact", 4) == 0) {
    factFrames = le(b, at + 8, 4);
    at += 12;
  }
  EXPECT_EQ(std::memcmp(&b[at], "data", 4), 0);
  const uint32_t dataSize = le(b, at + 4, 4);
  at += 8;
  EXPECT_EQ(at + dataSize, b.size());
  w.frames = dataSize / align;
  if (w.tag == 3) {
    EXPECT_EQ(factFrames, int64_t(w.frames));
  }
  for (size_t i = at; i + w.bits / 8 <= b.size(); i += size_t(w.bits / 8)) {
    if (w.bits == 32) {
      const uint32_t bits = le(b, i, 4);
      float x;
      std::memcpy(&x, &bits, 4);
      w.samples.push_back(x);
    } else {
      const int16_t v = static_cast<int16_t>(le(b, i, 2));
      w.pcm.push_back(v);
      w.samples.push_back(v / 32767.0f);
    }
  }
  w.ok = true;
  return w;
}

std::map<std::string, std::string> readChunk(const fs::path& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

double number(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double v = NAN;
  in >> v;
  return v;
}

// ---------------------------------------------------------------- fixture

class KvfRender : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kvf_render_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // 120 bpm, at tick 960 (1 s) 80 bpm. A4 from tick 240 to 480
    // (0.25..0.5 s), A5 from tick 1200 to 1440 (1.375..1.75 s) at velocity 127.
    write("tempo.mid", midiFile({{0, tempo(500000)}, {960, tempo(750000)}},
                                {{240, {0x90, 69, 127}},
                                 {480, {0x80, 69, 0}},
                                 {1200, {0x90, 81, 127}},
                                 {1440, {0x90, 81, 0}}},
                                1440));
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return (dir / name).string(); }
  void write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
  }
  std::string render(const std::string& mid, const std::string& wav, const std::string& more = "") {
    return kPlugin + " " + path(mid) + " " + path(wav) + " " + more;
  }

  fs::path dir;
};

// The instrument's voice: volume x velocity / 127 x cos(2 pi f n / rate).
float voice(double amplitude, int note, uint64_t n, double rate) {
  const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
  return static_cast<float>(amplitude * std::cos(2.0 * kPi * f * static_cast<double>(n) / rate));
}

// Checks a stereo float render of tempo.mid at 48000 Hz against the formula:
// silence, A4 at frames 12000..23999, silence, A5 at 66000..83999, silence.
void expectTempoRender(const Wav& w, double volume) {
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(w.channels, 2);
  int mismatches = 0;
  for (uint32_t i = 0; i < w.frames && mismatches < 5; ++i) {
    float want = 0.0f;
    if (i >= 12000 && i < 24000) want = voice(volume, 69, i - 12000, 48000.0);
    if (i >= 66000 && i < 84000) want = voice(volume, 81, i - 66000, 48000.0);
    for (int c = 0; c < 2; ++c)
      if (std::fabs(w.samples[2 * size_t(i) + size_t(c)] - want) > 1e-6f) {
        ADD_FAILURE() << "frame " << i << " channel " << c << ": " << w.samples[2 * i + c]
                      << " instead of " << want;
        ++mismatches;
      }
  }
}

// ---------------------------------------------------------------- tests

TEST_F(KvfRender, NotesSoundAtTheirFramesThroughTempoChanges) {
  const Result r = run(render("tempo.mid", "out.wav", "--rate 48000 --tail 0.5"));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("wrote " + path("out.wav") + ": 2 channels, 48000 Hz, 32-bit float, "
                       "108000 frames (2.250 s)"),
            std::string::npos)
      << r.out;
  const Wav w = readWav(dir / "out.wav");
  EXPECT_EQ(w.tag, 3);
  EXPECT_EQ(w.bits, 32);
  EXPECT_EQ(w.rate, 48000u);
  EXPECT_EQ(w.frames, 84000u + 24000u);  // end of the file (1.75 s) + 0.5 s
  expectTempoRender(w, 0.5);
  // The onsets land on their own frames: first sound, then its peak.
  EXPECT_EQ(w.samples[2 * 11999], 0.0f);
  EXPECT_FLOAT_EQ(w.samples[2 * 12000], 0.5f);
  EXPECT_EQ(w.samples[2 * 65999], 0.0f);
  EXPECT_FLOAT_EQ(w.samples[2 * 66000], 0.5f);
}

TEST_F(KvfRender, BlockSizeDoesNotMoveAnything) {
  ASSERT_EQ(run(render("tempo.mid", "a.wav", "--rate 48000 --tail 0.5")).code, 0);
  for (const char* block : {"1", "100", "4096"}) {
    const std::string name = std::string("b") + block + ".wav";
    const Result r = run(render("tempo.mid", name, std::string("--rate 48000 --tail 0.5 --block ") + block));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(readFile(dir / name), readFile(dir / "a.wav")) << "block " << block;
  }
}

TEST_F(KvfRender, HostTransportAndCallsSeenByThePlugin) {
  const Result r = run(render("tempo.mid", "out.wav",
                           "--rate 48000 --tail 0.5 --block 500 --save-chunk " + path("state.txt")));
  ASSERT_EQ(r.code, 0) << r.out;
  std::map<std::string, std::string> s = readChunk(dir / "state.txt");
  EXPECT_EQ(s["hostVersion"], "2400");
  EXPECT_EQ(s["hostProduct"], "KVF Render");
  EXPECT_EQ(s["sampleRate"], "48000");
  EXPECT_EQ(s["blockSize"], "500");
  // Switched on and started once; stopped before the state was taken, and
  // switched off only after that.
  EXPECT_EQ(s["resumes"], "1");
  EXPECT_EQ(s["starts"], "1");
  EXPECT_EQ(s["stops"], "1");
  EXPECT_EQ(s["suspends"], "0");
  EXPECT_EQ(s["processLevel"], "4");  // offline
  EXPECT_EQ(s["events"], "4");
  EXPECT_EQ(s["processCalls"], "216");  // 108000 / 500
  EXPECT_EQ(s["maxFrames"], "500");
  // The last block starts at frame 107500 (2.2396 s): 2 quarters in the
  // first second, then 80 bpm.
  EXPECT_EQ(s["samplePos"], "107500");
  EXPECT_NEAR(number(s["ppqPos"]), 2.0 + (107500.0 / 48000.0 - 1.0) * 80.0 / 60.0, 1e-9);
  EXPECT_EQ(s["tempo"], "80");
  const int flags = static_cast<int>(number(s["timeFlags"]));
  EXPECT_TRUE(flags & 2) << "playing";
  EXPECT_TRUE(flags & 0x200) << "ppq valid";
  EXPECT_TRUE(flags & 0x400) << "tempo valid";
  EXPECT_EQ(s["timeSig"], "4/4");
  EXPECT_EQ(s["volume"], "0.5");
}

TEST_F(KvfRender, DispatcherCallsInHostOrder) {
  const std::string log = "KVF_FAKE_PLUGIN_LOG=" + path("calls.log");
  Result r = run(render("tempo.mid", "out.wav",
                        "--rate 48000 --block 256 --load-chunk " + path("in.txt") + " --save-chunk " +
                            path("state.txt")),
                 log);
  ASSERT_EQ(r.code, 1);  // no such chunk file: refused before the plug-in is made
  EXPECT_FALSE(fs::exists(dir / "calls.log"));

  std::ofstream(dir / "in.txt") << "volume=0.5\n";
  r = run(render("tempo.mid", "out.wav",
                 "--rate 48000 --block 256 --load-chunk " + path("in.txt") + " --save-chunk " +
                     path("state.txt")),
          log);
  ASSERT_EQ(r.code, 0) << r.out;
  std::ifstream in(dir / "calls.log");
  const std::string calls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // open, rate, block size, chunk (size 11), on, start ... stop, chunk
  // saved, off, close.
  EXPECT_EQ(calls,
            "0 0 0 0\n"
            "10 0 0 48000\n"
            "11 0 256 0\n"
            "24 0 11 0\n"
            "12 0 1 0\n"
            "71 0 0 0\n"
            "72 0 0 0\n"
            "23 0 0 0\n"
            "12 0 0 0\n"
            "1 0 0 0\n");
}

TEST_F(KvfRender, StateChunkFilesLoadAndSave) {
  std::ofstream(dir / "quiet.txt") << "volume=0.25\ntranspose=0.5\n";
  Result r = run(render("tempo.mid", "out.wav",
                     "--rate 48000 --tail 0.5 --load-chunk " + path("quiet.txt") + " --save-chunk " +
                         path("after.txt")));
  ASSERT_EQ(r.code, 0) << r.out;
  expectTempoRender(readWav(dir / "out.wav"), 0.25);
  EXPECT_EQ(readChunk(dir / "after.txt")["volume"], "0.25");

  // The saved state loads back; --info shows the loaded state.
  r = run(kPlugin + " --info --load-chunk " + path("after.txt"));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("  0: Volume = 25 %\n"), std::string::npos) << r.out;

  // --info saves a chunk too.
  r = run(kPlugin + " --info --save-chunk " + path("info.txt"));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(readChunk(dir / "info.txt")["volume"], "0.5");

  // Refused, empty and missing state files stop before anything is rendered.
  std::ofstream(dir / "junk.txt") << "nothing useful\n";
  std::ofstream(dir / "empty.txt").close();
  struct Case {
    std::string file, message;
  } cases[] = {{"junk.txt", "the plug-in refused the state chunk '" + path("junk.txt") + "'"},
               {"empty.txt", "the state chunk file '" + path("empty.txt") + "' is empty"},
               {"none.txt", "cannot read the state chunk file '" + path("none.txt") + "'"}};
  for (const Case& c : cases) {
    r = run(render("tempo.mid", "refused.wav", "--load-chunk " + path(c.file)));
    EXPECT_EQ(r.code, 1) << c.file;
    EXPECT_NE(r.out.find("kvf_render: " + c.message), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "refused.wav"));
  }
  // A state file that cannot be written fails the run after the audio.
  r = run(render("tempo.mid", "out2.wav", "--save-chunk " + path("no/dir/state.txt")));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("cannot write the state chunk file"), std::string::npos) << r.out;
}

TEST_F(KvfRender, InfoListsNamesAndParameters) {
  const Result r = run(kPlugin + " --info");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "name: Fake Sine\n"
            "vendor: KVF Test Instruments\n"
            "product: Fake Sine Synth\n"
            "version: 1002\n"
            "unique id: 'KfSn' (0x4B66536E)\n"
            "flags: synth replacing chunks\n"
            "inputs: 0\n"
            "outputs: 2\n"
            "programs: 1\n"
            "parameters: 2\n"
            "  0: Volume = 50 %\n"
            "  1: Pitch = +0 st\n");
}

TEST_F(KvfRender, Pcm16AndAutomation) {
  // Controller 7 at 100 sets the volume (reported as automation) before a
  // second A4; the default tempo of 120 bpm makes 480 ticks half a second.
  write("cc.mid", midiFile({}, {{0, {0x90, 69, 127}},
                                {480, {0x80, 69, 64}},
                                {480, {0xB0, 7, 100}},
                                {960, {0x90, 69, 127}},
                                {1440, {0x80, 69, 64}}},
                           1440));
  const Result r = run(render("cc.mid", "pcm.wav", "--pcm16 --tail 0"));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("16-bit PCM, 66150 frames (1.500 s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the plug-in reported 1 parameter automation event\n"), std::string::npos)
      << r.out;
  const Wav w = readWav(dir / "pcm.wav");
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.tag, 1);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.rate, 44100u);
  ASSERT_EQ(w.frames, 66150u);
  // First note at volume 0.5, the second at 100 / 127 (float), 16-bit.
  const double second = static_cast<double>(100 / 127.0f);
  for (uint32_t i = 0; i < w.frames; i += 7) {
    double x = 0.0;
    if (i < 22050) x = voice(0.5, 69, i, 44100.0);
    if (i >= 44100) x = voice(second, 69, i - 44100, 44100.0);
    ASSERT_LE(std::fabs(w.pcm[2 * i] - x * 32767.0), 0.5 + 4e-3) << "frame " << i;
  }
}

TEST_F(KvfRender, LongRendersShowProgress) {
  write("short.mid", midiFile({}, {{0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}}, 480));
  const Result r = run(render("short.mid", "long.wav", "--rate 8000 --pcm16 --tail 61"));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("rendering  50% (30.8 of 61.5 s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rendering 100% (61.5 of 61.5 s)\n"), std::string::npos) << r.out;
  EXPECT_EQ(readWav(dir / "long.wav").frames, 8000u * 615u / 10u);

  // Short renders stay quiet.
  const Result quiet = run(render("short.mid", "short.wav"));
  EXPECT_EQ(quiet.out.find("rendering"), std::string::npos) << quiet.out;
}

TEST_F(KvfRender, ProductDemoFile) {
  const std::string demo = std::string(KVF_SOURCE_DIR) + "/product/demo/demo.mid";
  const Result r = run(kPlugin + " " + demo + " " + path("demo.wav"));
  ASSERT_EQ(r.code, 0) << r.out;
  // mido's playing length of the file + the default 2 s tail, at 44100 Hz.
  FILE* p = popen((std::string(KVF_PYTHON) + " -c \"import mido; print(repr(mido.MidiFile('" + demo +
                   "').length))\"")
                      .c_str(),
                  "r");
  ASSERT_NE(p, nullptr);
  char line[64] = "";
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  pclose(p);
  const Wav w = readWav(dir / "demo.wav");
  ASSERT_TRUE(w.ok);
  EXPECT_NEAR(static_cast<double>(w.frames), (number(line) + 2.0) * 44100.0, 0.5);
  float peak = 0.0f;
  for (float x : w.samples) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.3f);
}

// A file longer than the limit is refused before rendering and leaves no
// output; the limit is 3600 s unless --max-seconds sets another.
TEST_F(KvfRender, MaxSecondsRefusesRunawayFiles) {
  // 120 bpm at 480 ticks per quarter: 960 ticks a second.
  auto lasting = [](uint32_t seconds) {
    return midiFile({}, {{0, {0x90, 69, 100}}, {480, {0x80, 69, 0}}}, seconds * 960);
  };
  write("1s.mid", lasting(1));
  write("2s.mid", lasting(2));
  write("3601s.mid", lasting(3601));
  write("8735s.mid", lasting(8735));
  struct Case {
    std::string mid, options, refusal;  // refusal empty: rendered
  } cases[] = {
      {"1s.mid", "", ""},
      {"3601s.mid", "", "lasts 3601.0 s, longer than the limit of 3600 s (--max-seconds)"},
      {"8735s.mid", "", "lasts 8735.0 s, longer than the limit of 3600 s (--max-seconds)"},
      {"2s.mid", "--max-seconds 2", ""},
      {"2s.mid", "--max-seconds 1.5", "lasts 2.0 s, longer than the limit of 1.5 s (--max-seconds)"},
      {"1s.mid", "--max-seconds 0.5", "lasts 1.0 s, longer than the limit of 0.5 s (--max-seconds)"},
  };
  for (const Case& c : cases) {
    const Result r = run(render(c.mid, "o.wav", "--tail 0 " + c.options));
    if (c.refusal.empty()) {
      EXPECT_EQ(r.code, 0) << c.mid << " " << c.options << "\n" << r.out;
      EXPECT_TRUE(fs::exists(dir / "o.wav")) << c.mid << " " << c.options;
    } else {
      EXPECT_EQ(r.code, 1) << c.mid << " " << c.options << "\n" << r.out;
      EXPECT_NE(r.out.find("kvf_render: the MIDI file '" + path(c.mid) + "' " + c.refusal),
                std::string::npos)
          << r.out;
      EXPECT_FALSE(fs::exists(dir / "o.wav")) << c.mid << " " << c.options;
    }
    fs::remove(dir / "o.wav");
  }
}

// The reproducers of the event lists and of the merge: 32 note-ons at tick 0
// reach the plug-in in one block (a list longer than the two entries
// VstEvents declares), and a file of 65,535 tracks is merged in about the
// time of its events.
TEST_F(KvfRender, LongEventListsAndManyTracks) {
  const std::string data = std::string(KVF_SOURCE_DIR) + "/tests/modules/midi/data/";
  Result r = run(kPlugin + " " + data + "thirty_two_note_ons_at_tick_0.mid " + path("o.wav") +
                 " --tail 0.1 --save-chunk " + path("state.txt"));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(readChunk(dir / "state.txt")["events"], "32");
  r = run(kPlugin + " " + data + "tracks_65535_events_20000.mid " + path("t.wav") + " --tail 0.1 --save-chunk " +
          path("tracks.txt"));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(readChunk(dir / "tracks.txt")["events"], "20000");
}

TEST_F(KvfRender, ErrorsAreClearAndFail) {
  write("bad.mid", {'n', 'o', 't', ' ', 'm', 'i', 'd', 'i'});
  write("cut.mid", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0,
                         0, 0, 40, 0, 0x90, 60});
  const std::string noEntry = kTools + "libkvf_fake_noentry.so";
  struct Case {
    std::string arguments, environment, message;
    int code;
  } cases[] = {
      {path("none.so") + " " + path("tempo.mid") + " " + path("o.wav"), "",
       "cannot load the plug-in library '" + path("none.so") + "'", 1},
      {noEntry + " " + path("tempo.mid") + " " + path("o.wav"), "",
       "'" + noEntry + "' has no VSTPluginMain entry point", 1},
      {render("tempo.mid", "o.wav"), "KVF_FAKE_PLUGIN_REFUSE=1",
       "the plug-in's VSTPluginMain returned no effect (null)", 1},
      {render("bad.mid", "o.wav"), "", "bad MIDI file '" + path("bad.mid") + "'", 1},
      {render("cut.mid", "o.wav"), "", "bad MIDI file '" + path("cut.mid") + "'", 1},
      {render("none.mid", "o.wav"), "", "bad MIDI file '" + path("none.mid") + "': cannot read", 1},
      {kPlugin + " " + path("tempo.mid") + " " + path("no/such/dir/o.wav"), "",
       "cannot create '" + path("no/such/dir/o.wav") + "': No such file or directory", 1},
      {"", "", "expected a plug-in library, a MIDI file and an output file", 2},
      {render("tempo.mid", "o.wav", "--rate 44100.5"), "", "--rate needs a whole number", 2},
      {render("tempo.mid", "o.wav", "--block 0"), "", "--block needs a number of frames", 2},
      {render("tempo.mid", "o.wav", "--tail -1"), "", "--tail needs a number of seconds", 2},
      {render("tempo.mid", "o.wav", "--tail"), "", "--tail needs a number of seconds", 2},
      {render("tempo.mid", "o.wav", "--loud"), "", "unknown option --loud", 2},
      {render("tempo.mid", "o.wav", "--max-seconds 0"), "", "--max-seconds needs a number of seconds", 2},
      {render("tempo.mid", "o.wav", "--max-seconds inf"), "", "--max-seconds needs a number of seconds", 2},
      {kPlugin + " x.mid --info", "", "--info takes the plug-in library only", 2},
  };
  for (const Case& c : cases) {
    const Result r = run(c.arguments, c.environment);
    EXPECT_EQ(r.code, c.code) << c.arguments << "\n" << r.out;
    EXPECT_NE(r.out.find("kvf_render: " + c.message), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "o.wav")) << c.arguments;
  }
  const Result help = run("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.find("usage: kvf_render PLUGIN MIDI-FILE OUTPUT.wav [options]"), 0u);
}

}  // namespace
