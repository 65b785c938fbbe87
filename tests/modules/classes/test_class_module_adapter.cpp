// The class-module adapter: creation order and lines, the record callbacks,
// loading, freeing and the object's place inside the record.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modular/state_text.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/direct_param_proxy.h"
#include "modules/classes/gain_mixers.h"
#include "tests/support/module_rig.h"

namespace {

std::vector<std::string> g_log;

// Records every call it receives and what the record looked like then.
class RecordingModule : public StandardModule {
public:
  static constexpr const char* typeId = "recording_module";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 3;

  RecordingModule() {
    // The record behind the object: zero-filled, not yet initialised.
    t_module* r = reinterpret_cast<t_module*>(reinterpret_cast<char*>(this) -
                                              class_module_object_offset<RecordingModule>());
    const bool zeroed = r->process == nullptr && r->n_inputs == 0 && r->inputs == nullptr &&
                        r->type_id == nullptr && r->parameters == nullptr;
    g_log.push_back(std::string("construct") + (zeroed ? " zeroed" : " dirty") +
                    (record == nullptr ? " unattached" : " attached") + " rate " +
                    std::to_string(sampleRate));
    ++constructed;
  }
  ~RecordingModule() {
    g_log.push_back("destroy");
    ++destroyed;
  }

  void init(std::istream& line) override {
    t_module* r = record;
    std::ostringstream s;
    s << "init rate " << sampleRate << " ports " << r->n_inputs << "/" << r->n_outputs
      << (r->inputs && r->outputs ? " arrays" : " no-arrays")
      << (r->process == processModule<RecordingModule> && r->free == freeModule<RecordingModule> &&
                  r->load == loadModule<RecordingModule> &&
                  r->control == controlModule<RecordingModule> &&
                  r->query == queryModule<RecordingModule> &&
                  r->reset == resetModule<RecordingModule> &&
                  r->changed == moduleChanged<RecordingModule>
              ? " callbacks"
              : " no-callbacks")
      << (r->process2 == nullptr ? " no-process2" : " process2")
      << (savedLoad == module_default_load ? " saved-default-load" : " saved-other")
      << " type " << (r->type_id ? r->type_id : "(null)") << " name "
      << (r->name ? r->name : "(null)") << " deferred " << deferredArg1 << deferredArg2
      << (process2Enabled ? " p2" : " no-p2");
    g_log.push_back(s.str());
    line >> ownWord;
    gain.id = 1;
    gain.name = "g1";
    gain.min = 0.0f;
    gain.max = 100.0f;
    other.id = 2;
    other.name = "g2";
    other.max = 100.0f;
    third.id = 3;
    third.name = "g3";
    third.max = 100.0f;
    addParameter(&gain, 0);
    addParameter(&other, 0);
    addParameter(&third, 0);
    if (withProcess2)
      enableProcess2(true);
  }
  void release() override {
    // The framework's parts are gone by now.
    g_log.push_back(std::string("release") +
                    (record->name == nullptr && record->type_id == nullptr &&
                             record->parameters == nullptr && record->inputs == nullptr
                         ? " record-emptied"
                         : " record-intact"));
  }
  void process(int frames) override { g_log.push_back("process " + std::to_string(frames)); }
  void process2(int frames) override { g_log.push_back("process2 " + std::to_string(frames)); }
  void parameterChanged(int id, int mode) override {
    g_log.push_back("changed " + std::to_string(id) + " " + std::to_string(mode));
  }
  void stateLoaded() override { g_log.push_back("stateLoaded"); }
  void reset() override { g_log.push_back("reset"); }
  int query(int kind) override { return kind == 5 ? 42 : 0; }
  bool control(int kind, va_list* args) override {
    if (kind != 3)
      return false;
    // Arguments of several types, read in order.
    void* p = va_arg(*args, void*);
    int i = va_arg(*args, int);
    double d = va_arg(*args, double);
    g_log.push_back("control " + std::to_string(reinterpret_cast<std::uintptr_t>(p)) + " " +
                    std::to_string(i) + " " + std::to_string(d));
    return true;
  }

  static int constructed;
  static int destroyed;
  static bool withProcess2;
  std::string ownWord;
  DirectParameter gain;
  DirectParameter other;
  DirectParameter third;
};
int RecordingModule::constructed = 0;
int RecordingModule::destroyed = 0;
bool RecordingModule::withProcess2 = false;

struct Freed {
  t_module* record;
  explicit Freed(t_module* r) : record(r) {}
  ~Freed() { module_free_tree(record); }
};

class ClassModuleAdapter : public ::testing::Test {
protected:
  void SetUp() override {
    g_log.clear();
    RecordingModule::constructed = 0;
    RecordingModule::destroyed = 0;
    RecordingModule::withProcess2 = false;
  }
};

TEST_F(ClassModuleAdapter, CreationRunsItsStepsInOrder) {
  t_module* r = createModule<RecordingModule>("48000 512 own recorder");
  Freed guard(r);
  ASSERT_NE(r, nullptr);
  const std::vector<std::string> expected = {
      "construct zeroed unattached rate 44100",
      "init rate 48000 ports 2/3 arrays callbacks no-process2 saved-default-load type "
      "recording_module name (null) deferred 00 no-p2",
      "changed 1 0",
      "changed 2 0",
      "changed 3 0",
  };
  EXPECT_EQ(g_log, expected);
  RecordingModule* object = class_module_object<RecordingModule>(r);
  EXPECT_EQ(object->ownWord, "own");
  EXPECT_STREQ(r->name, "recorder");
  EXPECT_STREQ(r->type_id, "recording_module");
  EXPECT_NE(r->type_id, RecordingModule::typeId); // a heap copy
  EXPECT_EQ(object->record, r);
  EXPECT_EQ(standard_module_of(r), static_cast<StandardModule*>(object));
  // Callbacks the adapter leaves to the framework.
  EXPECT_EQ(r->set_value, module_default_set_value);
  EXPECT_EQ(r->get_value, module_default_get_value);
  EXPECT_EQ(r->save, module_default_save);
  EXPECT_EQ(r->tick, nullptr);
}

struct LineCase {
  const char* line;
  unsigned rate;
  std::string name;
};

TEST_F(ClassModuleAdapter, CreationLines) {
  const std::string longName(80, 'n');
  const std::string longLine = "44100 1024 " + longName;
  const LineCase cases[] = {
      {"48000 512 mixA", 48000, "mixA"},
      {"44100 1024", 44100, ""},
      {"44100 1024 first second", 44100, "first"},
      {longLine.c_str(), 44100, longName},
      {"96000\t1024\n  tabbed", 96000, "tabbed"},
      {"", 44100, ""},
      // A first word that is no sample rate keeps the default; the failed
      // read leaves the rest of the line unread.
      {"rate 1024 x", 44100, ""},
      {"0 1024 zero", 44100, "zero"},
  };
  for (const LineCase& c : cases) {
    t_module* r = createModule<ResMixerModule>(c.line);
    Freed guard(r);
    ASSERT_NE(r, nullptr) << c.line;
    EXPECT_STREQ(r->type_id, "res_mixer");
    ASSERT_NE(r->name, nullptr) << c.line;
    EXPECT_EQ(std::string(r->name), c.name) << c.line;
    EXPECT_EQ(r->n_inputs, 5);
    EXPECT_EQ(r->n_outputs, 2);
    EXPECT_EQ(class_module_object<ResMixerModule>(r)->sampleRate, c.rate) << c.line;
  }
}

TEST_F(ClassModuleAdapter, Process2IsInstalledOnlyWhenTheClassAsks) {
  t_module* plain = createModule<ResMixerModule>("44100 1024 m");
  Freed a(plain);
  EXPECT_EQ(plain->process2, nullptr);

  t_module* proxy = createModule<DirectParamProxy>("44100 1024 p");
  Freed b(proxy);
  EXPECT_EQ(proxy->process2, standard_module_process2);

  RecordingModule::withProcess2 = true;
  t_module* r = createModule<RecordingModule>("44100 1024 w r");
  Freed c(r);
  g_log.clear();
  r->process(r, 64);
  r->process2(r, 32);
  EXPECT_EQ(g_log, (std::vector<std::string>{"process 64", "process2 32"}));
}

TEST_F(ClassModuleAdapter, CallbacksForwardToTheObject) {
  t_module* r = createModule<RecordingModule>("44100 1024 w r");
  Freed guard(r);
  g_log.clear();
  r->reset(r);
  r->changed(r, 7, 2);
  EXPECT_EQ(r->query(r, 5), 42);
  EXPECT_EQ(r->query(r, 6), 0);
  int marker = 0;
  EXPECT_EQ(r->control(r, 3, static_cast<void*>(&marker), -12, 2.5), 1);
  EXPECT_EQ(r->control(r, 4, static_cast<void*>(&marker), 1, 1.0), 0);
  const std::vector<std::string> expected = {
      "reset", "changed 7 2",
      "control " + std::to_string(reinterpret_cast<std::uintptr_t>(&marker)) + " -12 2.500000"};
  EXPECT_EQ(g_log, expected);
}

TEST_F(ClassModuleAdapter, LoadReportsEachParameterThenTheBlock) {
  t_module* r = createModule<RecordingModule>("44100 1024 w r");
  Freed guard(r);
  g_log.clear();
  std::istringstream in(" g1 5\n g2 6\n g3 7\n}\n");
  const int result = r->load(r, in);
  EXPECT_EQ(result, 0);
  const std::vector<std::string> expected = {"changed 1 1", "changed 2 1", "changed 3 1",
                                             "stateLoaded"};
  EXPECT_EQ(g_log, expected);
  RecordingModule* object = class_module_object<RecordingModule>(r);
  EXPECT_EQ(object->gain.value, 5.0f);
  EXPECT_EQ(object->third.value, 7.0f);
}

int g_loaderCalls = 0;
int loaderAnswering7(t_module*, std::istream&) {
  ++g_loaderCalls;
  return 7;
}

TEST_F(ClassModuleAdapter, LoadPassesTheSavedLoadersAnswerOn) {
  t_module* r = createModule<RecordingModule>("44100 1024 w r");
  Freed guard(r);
  RecordingModule* object = class_module_object<RecordingModule>(r);
  std::istringstream in("}");
  object->savedLoad = loaderAnswering7;
  g_log.clear();
  EXPECT_EQ(r->load(r, in), 7);
  EXPECT_EQ(g_loaderCalls, 1);
  object->savedLoad = nullptr;
  EXPECT_EQ(r->load(r, in), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"stateLoaded", "stateLoaded"}));
}

TEST_F(ClassModuleAdapter, FreeReleasesThenDestroysOnce) {
  t_module* r = createModule<RecordingModule>("44100 1024 w r");
  ASSERT_EQ(RecordingModule::constructed, 1);
  g_log.clear();
  module_free_tree(r);
  EXPECT_EQ(g_log, (std::vector<std::string>{"release record-emptied", "destroy"}));
  EXPECT_EQ(RecordingModule::destroyed, 1);
}

// An object that needs more alignment than the heap's default.
class WideModule : public StandardModule {
public:
  static constexpr const char* typeId = "wide_module";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream&) override {
    for (int i = 0; i < 16; ++i)
      lanes[i] = static_cast<float>(i);
  }
  void process(int frames) override {
    const float* in = getInput(1);
    float* out = getOutput(1);
    for (int i = 0; i < frames; ++i)
      out[i] = in[i] + lanes[i % 16];
  }

  alignas(64) float lanes[16];
};

TEST_F(ClassModuleAdapter, ObjectSitsAlignedBehindTheRecord) {
  static_assert(class_module_object_offset<WideModule>() % 64 == 0, "aligned for the class");
  static_assert(class_module_object_offset<ResMixerModule>() >= sizeof(t_class_module),
                "behind the record");
  for (int k = 0; k < 4; ++k) {
    ModuleRig rig(createModule<WideModule>("44100 1024 wide"));
    WideModule* object = class_module_object<WideModule>(rig.module);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(object) % alignof(WideModule), 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(object->lanes) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<char*>(object) - reinterpret_cast<char*>(rig.module),
              static_cast<std::ptrdiff_t>(class_module_object_offset<WideModule>()));
    rig.fill(1, 1.0f);
    rig.run(32);
    EXPECT_EQ(rig.out(1)[0], 1.0f);
    EXPECT_EQ(rig.out(1)[31], 16.0f);
  }
  t_module* r = createModule<ResMixerModule>("44100 1024 m");
  Freed guard(r);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(class_module_object<ResMixerModule>(r)) %
                alignof(ResMixerModule),
            0u);
}

} // namespace
