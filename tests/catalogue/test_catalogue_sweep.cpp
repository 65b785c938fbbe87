// Every registered module type against bad values. Each type is made from
// its default creation line in a graph of its own, with one source feeding
// all of its signal inputs, and then:
//   1. its inputs get NaN, +inf, -inf, +1e30, -1e30 and subnormals, each
//      followed by a normal signal;
//   2. every message id it registers (the type's and its parameter list's)
//      gets, as kinds 1, 2 and 7, NaN, +-inf, +-1e30, -1, 0, INT_MIN and
//      INT_MAX, then the position it had;
//   3. every key of its own saved state text gets those extremes, then the
//      module loads its own saved text again.
// Nothing may crash, hang or trip the sanitizers, and once the normal signal
// or value is back, every output must be finite after a few blocks and stay
// so (a long tail at the end catches bad values parked in delay lines).
//
// The types are spread over several test cases so that parallel test runs
// share the work; blocks are small and few per case.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "catalogue/catalogue.h"
#include "lua/lua_state.h"
#include "catalogue/extra_module_types.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter.h"
#include "modular/synth.h"
#include "modular/type_repository.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "plugin/engine_interface.h"
#include "modular/midi_event_list.h"

namespace {

constexpr int kShards = 8;
constexpr int kRate = 44100;
constexpr int kBlock = 64;         // frames per block of the sweep
constexpr int kHoldFrames = 1024;  // frames run with each bad input or value
constexpr int kSettleBlocks = 8;   // blocks a module may take to recover
constexpr int kCheckBlocks = 4;    // blocks that must then be finite
constexpr int kTailBlock = 1024;   // the closing tail: 3 s in larger blocks
constexpr int kTailBlocks = 3 * kRate / kTailBlock;

// A case of the sweep: the type, the step ("input", "message" or "state")
// and what in it ("*" for all; a message id or a state key).
struct SweepCase {
  const char* type;
  const char* step;
  const char* what;
  const char* why;
};

// Types whose own defined behaviour makes a finite output after a normal
// value impossible, with the reason. None so far.
const SweepCase* const kExceptions = nullptr;
const size_t kExceptionCount = 0;

bool listed(const SweepCase* list, size_t n, const std::string& type, const char* step,
            const std::string& what) {
  for (size_t i = 0; i < n; ++i) {
    const SweepCase& c = list[i];
    if (type == c.type && std::strcmp(step, c.step) == 0 &&
        (std::strcmp(c.what, "*") == 0 || what == c.what))
      return true;
  }
  return false;
}

bool skipped(const std::string& type, const char* step, const std::string& what) {
  return listed(kExceptions, kExceptionCount, type, step, what);
}

// --- watchdog: a step that runs too long names itself and ends the run -------

struct Watchdog {
  std::mutex mutex;
  std::string label;
  std::atomic<long long> lastBeat{0};
  std::atomic<bool> stop{false};
  std::thread thread;

  static long long now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void beat(const std::string& what) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      label = what;
    }
    lastBeat = now();
  }
  void start() {
    lastBeat = now();
    thread = std::thread([this] {
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (now() - lastBeat > 60000) {
          std::lock_guard<std::mutex> lock(mutex);
          std::fprintf(stderr, "sweep: no progress for 60 s in %s\n", label.c_str());
          std::fflush(stderr);
          std::abort();
        }
      }
    });
  }
  void finish() {
    stop = true;
    thread.join();
  }
};

// --- the source that feeds every input ----------------------------------------

struct Feed {
  bool normal = true;
  float value = 0.0f;
  long long frame = 0;
};

Feed& feed() {
  static Feed f;
  return f;
}

// The normal signal: a 110 Hz sine between -0.4 and 0.8, crossing the gate
// levels 0.1 and 0.5 of the gate inputs.
float normalSample(long long frame) {
  return 0.2f + 0.6f * static_cast<float>(std::sin(2.0 * M_PI * 110.0 * static_cast<double>(frame) / kRate));
}

struct FeedRecord {
  t_module module;
};

void feed_process(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  Feed& f = feed();
  for (int i = 0; i < frames; ++i, ++f.frame)
    out[i] = f.normal ? normalSample(f.frame) : f.value;
}

t_module* create_sweep_feed(const char* line) {
  char name[64] = "";
  if (std::sscanf(line, "%*s %*d %63s", name) != 1)
    return nullptr;
  FeedRecord* r = static_cast<FeedRecord*>(std::calloc(1, sizeof(FeedRecord)));
  module_init(&r->module, 0, 1);
  r->module.type_id = strdup("sweep_feed");
  r->module.name = strdup(name);
  r->module.process = feed_process;
  return &r->module;
}

// Every signal output of the swept module goes to an input of its own here,
// so that each has a buffer of its own (free outputs share one).
constexpr int kSinkInputs = 64;

t_module* create_sweep_sink(const char* line) {
  char name[64] = "";
  if (std::sscanf(line, "%*s %*d %63s", name) != 1)
    return nullptr;
  FeedRecord* r = static_cast<FeedRecord*>(std::calloc(1, sizeof(FeedRecord)));
  module_init(&r->module, kSinkInputs, 0);
  r->module.type_id = strdup("sweep_sink");
  r->module.name = strdup(name);
  return &r->module;
}

void registerFeedAndSink(CTypeRepository* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Sweep");
  KVFModuleTypeFill* type = category->addModuleType("sweep_feed");
  type->setTexts("Sweep Feed", "Sweep Feed", "");
  type->addOutput("Out");
  type->addIntSetting("Sampling Rate", 44100, 4000, 44100, false);
  type->addIntSetting("Buffer Size", 1024, 256, 4096, false);
  type->setCreator(create_sweep_feed);
  type = category->addModuleType("sweep_sink");
  type->setTexts("Sweep Sink", "Sweep Sink", "");
  type->addIntSetting("Sampling Rate", 44100, 4000, 44100, false);
  type->addIntSetting("Buffer Size", 1024, 256, 4096, false);
  type->setCreator(create_sweep_sink);
}

// The catalogue's types, the extra types and the feed.
std::unique_ptr<CTypeRepository> sweepRepository() {
  std::unique_ptr<CTypeRepository> repository(createTypeRepository());
  fillTypeRepository(repository.get());
  registerExtraModuleTypes(repository.get());
  registerFeedAndSink(repository.get());
  return repository;
}

// Types that no script can make: those without a creator, and the modal
// resonators, which only their object types (string, beam, ...) create.
bool creatable(const KVFModuleTypeUse* type) {
  const std::string id = type->getTypeId();
  return type->getCreator() != nullptr && id != "multi_mode" && id != "bowed_multi_mode";
}

// The fields a type's creator reads itself where its registration has no
// settings to give them.
std::string creationFields(const std::string& id) {
  return id == "passthrough" ? "2" : id == "honest_polyvkey" ? "1 0 2" : "";
}

// --- the values ----------------------------------------------------------------

const float kBadInputs[] = {NAN,    INFINITY, -INFINITY, 1e30f, -1e30f,
                            1e-40f, -1e-40f,  1e-45f,    -1e-45f};
const char* const kBadInputNames[] = {"nan",    "inf",    "-inf",   "1e30",  "-1e30",
                                      "1e-40",  "-1e-40", "1e-45",  "-1e-45"};

const float kExtremeValues[] = {NAN,   INFINITY, -INFINITY, 1e30f, -1e30f, -1.0f, 0.0f,
                                static_cast<float>(INT_MIN), static_cast<float>(INT_MAX)};
const int kExtremeInts[] = {-1, 0, INT_MIN, INT_MAX};
const char* const kExtremeTexts[] = {"nan", "inf", "-inf", "1e30", "-1e30", "-1", "0",
                                     "-2147483648", "2147483647"};

// --- one type in a graph of its own --------------------------------------------

bool trace() {
  static const bool on = std::getenv("KVF_SWEEP_TRACE") != nullptr;
  return on;
}

// A key line of a saved state text: where its values start and end.
struct KeyLine {
  size_t line;
  std::string key;
  std::vector<std::string> words; // the key and its values
  std::string indent;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w)
    out.push_back(w);
  return out;
}

std::string trimmed(const std::string& line) {
  const size_t a = line.find_first_not_of(" \t");
  if (a == std::string::npos)
    return "";
  const size_t b = line.find_last_not_of(" \t\r");
  return line.substr(a, b - a + 1);
}

// The key lines of the module's own block (child blocks left out).
std::vector<KeyLine> keyLines(const std::vector<std::string>& lines) {
  std::vector<KeyLine> keys;
  int depth = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string t = trimmed(lines[i]);
    if (t == "{") {
      ++depth;
      continue;
    }
    if (t == "}") {
      --depth;
      continue;
    }
    if (depth != 1 || t.empty())
      continue;
    if (i + 1 < lines.size() && trimmed(lines[i + 1]) == "{")
      continue; // a child's header
    KeyLine k;
    k.line = i;
    k.words = words(t);
    k.key = k.words[0];
    k.indent = lines[i].substr(0, lines[i].find_first_not_of(" \t"));
    if (k.words.size() > 1)
      keys.push_back(k);
  }
  return keys;
}

class TypeSweep {
public:
  TypeSweep(CTypeRepository* repository, const KVFModuleTypeUse* type, Watchdog& dog)
      : repository_(repository), type_(type), id_(type->getTypeId()), dog_(dog) {}
  ~TypeSweep() { close(); }

  // Each step starts on a graph of its own, and so does each item after one
  // that failed, so that a fault shows once, where it comes from.
  void run() {
    if (!build())
      return;
    inputs();
    tail("after the bad inputs");
    if (!rebuild())
      return;
    messages();
    tail("after the messages");
    if (!rebuild())
      return;
    state();
    tail("after the state texts");
  }

private:
  void close() {
    if (engine_) {
      engine_->shutdown();
      delete engine_;
      engine_ = nullptr;
    }
    if (L_) {
      lua_state_close(L_);
      L_ = nullptr;
    }
    m_ = nullptr;
  }

  bool rebuild() {
    close();
    return build();
  }

private:
  bool build() {
    L_ = lua_state_new(nullptr);
    luaL_openlibs(L_);
    engine_ = new VozOzevaInterface(repository_);
    signalOutputs_.clear();
    // The signal inputs of the type: a probe made from the same line tells
    // which inputs are event inputs (those are left unconnected).
    const std::string fields = creationFields(id_);
    const std::string args = fields.empty() ? VozOzeva::defaultCreationArgs(type_) : fields;
    const std::string line = "44100 1024 " + args + " probe";
    std::vector<int> signalInputs;
    if (t_module* probe = type_->createInstance(line.c_str())) {
      for (int i = 1; i <= probe->n_inputs; ++i)
        if (!probe->inputs[i - 1]->is_event)
          signalInputs.push_back(i);
      for (int o = 1; o <= probe->n_outputs && o <= kSinkInputs; ++o)
        if (!probe->outputs[o - 1]->is_event)
          signalOutputs_.push_back(o);
      module_free_tree(probe);
    }
    std::string body = "g.add('feed', 'sweep_feed')\n"
                       "g.add('m', '" + id_ + "', '" + fields + "')\n"
                       "g.add('sink', 'sweep_sink')\n";
    for (int i : signalInputs)
      body += "g.connect('feed', 1, 'm', " + std::to_string(i) + ")\n";
    for (int o : signalOutputs_)
      body += "g.connect('m', " + std::to_string(o) + ", 'sink', " + std::to_string(o) + ")\n";
    const std::string chunk = "return function(g) buildError = nil\n"
                              "local ok, e = pcall(function()\n" + body +
                              "\nend)\nif not ok then buildError = e end end";
    EXPECT_EQ(luaL_loadstring(L_, chunk.c_str()), 0);
    EXPECT_EQ(lua_pcall(L_, 0, 1, 0), 0);
    engine_->control(DSP_BIND_GRAPH_SCRIPT, L_, nullptr);
    lua_pop(L_, 1);
    feed() = Feed();
    engine_->initialize(static_cast<float>(kRate));
    lua_getglobal(L_, "buildError");
    const bool failed = !lua_isnil(L_, -1);
    if (failed)
      ADD_FAILURE() << "building: " << lua_tostring(L_, -1);
    lua_pop(L_, 1);
    m_ = engine_->synth->moduleNamed("m");
    if (!failed && m_ == nullptr)
      ADD_FAILURE() << "no module made";
    events_.clear();
    return !failed && m_ != nullptr;
  }

  // One block; note on at the start of each normal stretch, note off before
  // the bad values.
  void block(int frames, const std::string& what) {
    dog_.beat(id_ + ": " + what);
    // A sanitizer stop names no test step: KVF_SWEEP_TRACE prints each one.
    if (trace())
      std::fprintf(stderr, "sweep step: %s: %s\n", id_.c_str(), what.c_str());
    left_.assign(static_cast<size_t>(frames), 0.0f);
    right_.assign(static_cast<size_t>(frames), 0.0f);
    float* outputs[2] = {left_.data(), right_.data()};
    engine_->process(&events_, nullptr, nullptr, outputs, frames, 0, 2, nullptr);
    events_.clear();
  }

  void setNormal(bool normal) {
    if (normal && !feed().normal)
      events_.addEvent(0, 0x90, 60, 100);
    if (!normal && feed().normal)
      events_.addEvent(0, 0x80, 60, 64);
    feed().normal = normal;
  }

  // The first non-finite sample of the module's signal outputs and of the
  // host outputs in the last block, as a text; empty when all are finite.
  std::string firstBad(int frames) const {
    for (int o : signalOutputs_) {
      const float* out = module_output_buffer(m_, o);
      if (out == nullptr)
        continue;
      for (int k = 0; k < frames; ++k)
        if (!std::isfinite(out[k]))
          return "output " + std::to_string(o) + " frame " + std::to_string(k) + " is " +
                 std::to_string(out[k]);
    }
    for (int k = 0; k < frames; ++k)
      if (!std::isfinite(left_[static_cast<size_t>(k)]) || !std::isfinite(right_[static_cast<size_t>(k)]))
        return "host output frame " + std::to_string(k) + " is not finite";
    return "";
  }

  // The normal signal for the settling blocks, then the checked blocks.
  // True when all of those were finite.
  bool recover(const std::string& after) {
    setNormal(true);
    for (int b = 0; b < kSettleBlocks; ++b)
      block(kBlock, after + " (settling)");
    for (int b = 0; b < kCheckBlocks; ++b) {
      block(kBlock, after);
      const std::string bad = firstBad(kBlock);
      if (!bad.empty()) {
        ADD_FAILURE() << id_ << ": after " << after << ", " << bad;
        return false;
      }
    }
    return true;
  }

  void inputs() {
    if (skipped(id_, "input", "*"))
      return;
    for (size_t v = 0; v < sizeof kBadInputs / sizeof kBadInputs[0]; ++v) {
      setNormal(false);
      feed().value = kBadInputs[v];
      block(kHoldFrames, std::string("input ") + kBadInputNames[v]);
      if (!recover(std::string("input ") + kBadInputNames[v]) && !rebuild())
        return;
    }
  }

  void tail(const std::string& when) {
    setNormal(true);
    for (int b = 0; b < kTailBlocks; ++b) {
      block(kTailBlock, "tail " + when);
      const std::string bad = firstBad(kTailBlock);
      if (!bad.empty()) {
        ADD_FAILURE() << id_ << ": tail " << when << ", block " << b << ": " << bad;
        return;
      }
    }
  }

  // The message ids of the type and of the module's parameter list.
  std::vector<int> messageIds() const {
    std::set<int> ids;
    for (int i = 0; i < type_->getMessageCount(); ++i)
      ids.insert(type_->getMessage(static_cast<unsigned>(i))->getId());
    if (m_->parameters)
      for (t_parameter_node* n = m_->parameters->first; n; n = n->next)
        if (n->parameter)
          ids.insert(n->parameter->getId());
    return std::vector<int>(ids.begin(), ids.end());
  }

  void messages() {
    Synth* synth = engine_->synth;
    int slot = m_->slot_number;
    for (int id : messageIds()) {
      const std::string what = std::to_string(id);
      if (skipped(id_, "message", what))
        continue;
      const float position = synth->getParameterValue(slot, id);
      for (int kind : {MSG_POSITION_INT, MSG_POSITION_FLOAT, MSG_VALUE}) {
        const std::string label = "message " + what + " kind " + std::to_string(kind);
        if (kind == MSG_POSITION_INT) {
          for (int v : kExtremeInts) {
            synth->setParameterPositionInt(slot, id, v);
            block(kHoldFrames, label + " value " + std::to_string(v));
          }
        } else {
          for (size_t v = 0; v < sizeof kExtremeValues / sizeof kExtremeValues[0]; ++v) {
            if (kind == MSG_POSITION_FLOAT)
              synth->setParameterPosition(slot, id, kExtremeValues[v]);
            else
              synth->setParameterValue(slot, id, kExtremeValues[v]);
            block(kHoldFrames, label + " value " + kExtremeTexts[v]);
          }
        }
        synth->setParameterPosition(slot, id, position);
        if (!recover(label + ", back at position " + std::to_string(position))) {
          if (!rebuild())
            return;
          synth = engine_->synth;
          slot = m_->slot_number;
        }
      }
    }
  }

  void load(const std::string& text, const std::string& what) {
    dog_.beat(id_ + ": loading " + what);
    if (trace())
      std::fprintf(stderr, "sweep step: %s: loading %s\n", id_.c_str(), what.c_str());
    std::istringstream in(text);
    module_load_state(m_, &in);
  }

  void state() {
    std::ostringstream out;
    module_save_state(m_, &out);
    const std::string saved = out.str();
    const std::vector<std::string> lines = splitLines(saved);
    for (const KeyLine& k : keyLines(lines)) {
      if (skipped(id_, "state", k.key))
        continue;
      for (size_t v = 0; v < sizeof kExtremeTexts / sizeof kExtremeTexts[0]; ++v) {
        std::string line = k.indent + k.key;
        for (size_t w = 1; w < k.words.size(); ++w)
          line += std::string(" ") + kExtremeTexts[v];
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i)
          text += (i == k.line ? line : lines[i]) + "\n";
        const std::string what = "state " + k.key + " " + kExtremeTexts[v];
        load(text, what);
        block(kHoldFrames, what);
      }
      load(saved, "its saved text");
      if (!recover("state " + k.key + ", then its saved text") && !rebuild())
        return;
    }
  }

  CTypeRepository* repository_;
  const KVFModuleTypeUse* type_;
  const std::string id_;
  Watchdog& dog_;
  lua_State* L_ = nullptr;
  VozOzevaInterface* engine_ = nullptr;
  t_module* m_ = nullptr;
  std::vector<int> signalOutputs_; // connected to the sink
  MidiEventList events_;
  std::vector<float> left_, right_;
};

// --- the test cases ---------------------------------------------------------------

std::vector<const KVFModuleTypeUse*> allTypes(const CTypeRepository& repository) {
  std::vector<const KVFModuleTypeUse*> types;
  for (int i = 0; i < repository.getModuleTypeCount(); ++i) {
    const KVFModuleTypeUse* type = repository.getModuleTypeAt(static_cast<unsigned>(i));
    if (std::strncmp(type->getTypeId(), "sweep_", 6) != 0)
      types.push_back(type);
  }
  return types;
}

// The whole list: 280 registered types, of which these cannot be made from
// a script and so are not swept.
TEST(CatalogueSweep, TheSweptTypesAreEveryCreatableType) {
  auto repository = sweepRepository();
  const auto types = allTypes(*repository);
  EXPECT_EQ(types.size(), 280u);
  std::set<std::string> notSwept;
  for (const KVFModuleTypeUse* type : types)
    if (!creatable(type))
      notSwept.insert(type->getTypeId());
  std::set<std::string> expected = {"mover", "mult", "audio_send", "pr", "divider", "multi_mode",
                                    "bowed_multi_mode"};
  for (int n = 1; n <= 12; ++n) {
    expected.insert("inlet_" + std::to_string(n));
    expected.insert("outlet_" + std::to_string(n));
  }
  EXPECT_EQ(notSwept, expected);
}

class CatalogueSweepShard : public ::testing::TestWithParam<int> {};

TEST_P(CatalogueSweepShard, BadValuesLeaveEveryOutputFinite) {
  auto repository = sweepRepository();
  const auto types = allTypes(*repository);
  Watchdog dog;
  dog.start();
  // An environment variable narrows the run to one type while mending.
  const char* only = std::getenv("KVF_SWEEP_TYPE");
  int swept = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    if (static_cast<int>(i % kShards) != GetParam() || !creatable(types[i]))
      continue;
    if (only && *only && std::strcmp(only, types[i]->getTypeId()) != 0)
      continue;
    SCOPED_TRACE(types[i]->getTypeId());
    TypeSweep sweep(repository.get(), types[i], dog);
    sweep.run();
    ++swept;
  }
  dog.finish();
  if (!only || !*only) {
    EXPECT_GT(swept, 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, CatalogueSweepShard, ::testing::Range(0, kShards));

}  // namespace
