// Shared pieces of the fuzz harnesses: reading an input as fields, the
// module types of the whole catalogue, and a small wired graph in which one
// module runs with a normal signal on its inputs.
//
// A harness is one LLVMFuzzerTestOneInput. The libFuzzer build (KVF_FUZZ)
// makes a program of each; the normal builds compile every harness into the
// corpus replay program under a name of its own (see replay_main.cpp).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "modular/buffer_pool.h"
#include "catalogue/extra_module_types.h"
#include "modular/module.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/simple_synth.h"
#include "modular/type_repository.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "platform/debug_output.h"
#include "tests/support/module_rig.h"
#include "modular/midi_event_list.h"

namespace fuzz {

// An input read front to back; reads past the end give zeros.
class Input {
public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  bool empty() const { return at_ >= size_; }
  size_t remaining() const { return at_ < size_ ? size_ - at_ : 0; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() {
    const uint16_t lo = byte();
    return static_cast<uint16_t>(lo | byte() << 8);
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | static_cast<uint32_t>(u16()) << 16;
  }
  float f32() {
    const uint32_t bits = u32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // The text up to the next line end (not included; the line end is read),
  // or to the end.
  std::string line() {
    std::string text;
    while (at_ < size_ && data_[at_] != '\n')
      text.push_back(static_cast<char>(data_[at_++]));
    if (at_ < size_)
      ++at_;
    return text;
  }
  // n bytes (fewer at the end).
  std::vector<uint8_t> bytes(size_t n) {
    n = n < remaining() ? n : remaining();
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }
  std::string rest() {
    std::string text(reinterpret_cast<const char*>(data_ + (at_ < size_ ? at_ : size_)), remaining());
    at_ = size_;
    return text;
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Debug output would cost the fuzzer most of its time: it goes nowhere.
inline void quiet() {
  kvf_set_debug_output_sink([](const char*) {});
}

// The whole catalogue and the extra types, filled once.
inline CTypeRepository& repository() {
  static CTypeRepository* filled = [] {
    CTypeRepository* r = createTypeRepository();
    fillTypeRepository(r);
    registerExtraModuleTypes(r);
    return r;
  }();
  return *filled;
}

inline void collectTypes(const KVFCategoryUse* category, std::vector<const KVFModuleTypeUse*>& out) {
  for (int t = 0; t < category->getModuleTypeCount(); ++t) {
    const KVFModuleTypeUse* type = category->getModuleTypeAt(static_cast<unsigned>(t));
    const std::string id = type->getTypeId();
    // The modal resonators are made by their object types only.
    if (type->getCreator() && id != "multi_mode" && id != "bowed_multi_mode")
      out.push_back(type);
  }
  for (int s = 0; s < category->getSubCategoryCount(); ++s)
    collectTypes(category->getSubCategoryAt(static_cast<unsigned>(s)), out);
}

// Every type a script can create, in registration order.
inline const std::vector<const KVFModuleTypeUse*>& moduleTypes() {
  static const std::vector<const KVFModuleTypeUse*> types = [] {
    std::vector<const KVFModuleTypeUse*> all;
    CTypeRepository& r = repository();
    for (int c = 0; c < r.getCategoryCount(); ++c)
      collectTypes(r.getCategoryAt(static_cast<unsigned>(c)), all);
    return all;
  }();
  return types;
}

// The type a word names; any other word picks a type by its hash, so that
// the fuzzer reaches every type while the committed inputs name theirs.
inline const KVFModuleTypeUse* typeOf(const std::string& word) {
  const std::vector<const KVFModuleTypeUse*>& types = moduleTypes();
  for (const KVFModuleTypeUse* type : types)
    if (word == type->getTypeId())
      return type;
  uint32_t hash = 2166136261u;
  for (char c : word)
    hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return types[hash % types.size()];
}

// The replay of the corpora runs each input longer than the fuzzers can
// afford to (a slow divergence shows only after thousands of frames); so do
// the fuzzer programs with KVF_FUZZ_LONG set in the environment.
inline bool longRuns() {
#if defined(KVF_FUZZING)
  static const bool on = std::getenv("KVF_FUZZ_LONG") != nullptr;
  return on;
#else
  return true;
#endif
}

inline bool listed(const char* const* list, size_t count, const char* id) {
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(list[i], id) == 0)
      return true;
  return false;
}

// Stops the run with a message when a check fails: libFuzzer keeps the input.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// One module inside a small graph (the tests' ModuleRig: a source record
// drives every input, a sink listens to every output), started, run with a
// quiet sine on its signal inputs and notes on its event inputs.
class Rig {
public:
  enum { kBlock = 128 };

  // Takes ownership of the module record.
  explicit Rig(t_module* m) : rig_(m), module(m), source(rig_.source) {
    if (module->start)
      module->start(module);
  }

  // Blocks of kBlock frames with the normal input; a note starts in the first
  // block of each call and ends in its last.
  void run(int blocks) {
    run(blocks, [blocks](int block, int, MidiEventList* events) {
      if (block == 0)
        events->addEvent(3, 0x90, 60, 100);
      if (block == blocks - 1)
        events->addEvent(kBlock - 5, 0x80, 60, 64);
    });
  }

  // The same with the events of each event input from events(block, input,
  // list), the list emptied before.
  template <class Events> void run(int blocks, Events&& events) {
    for (int b = 0; b < blocks; ++b) {
      for (int i = 1; i <= module->n_inputs; ++i) {
        if (MidiEventList* list = module_output_events(source, i)) {
          list->clear();
          events(b, i, list);
        } else if (float* in = module_input_buffer(module, i)) {
          for (int n = 0; n < kBlock; ++n)
            in[n] = 0.25f * std::sin(0.05f * static_cast<float>(frame_ + n)) + 0.1f;
        }
      }
      if (module->process)
        module->process(module, kBlock);
      frame_ += kBlock;
    }
  }

  // The first output frame that is not finite, as text; empty when all are.
  std::string nonFiniteOutput() const {
    for (int o = 1; o <= module->n_outputs; ++o) {
      const float* out = module_output_buffer(module, o);
      if (!out || module_output_events(module, o))
        continue;
      for (int n = 0; n < kBlock; ++n)
        if (!std::isfinite(out[n]))
          return "output " + std::to_string(o) + " frame " + std::to_string(n) + " is " +
                 std::to_string(out[n]);
    }
    return "";
  }

private:
  ModuleRig rig_;

public:
  t_module* module;
  t_module* source;

private:
  int frame_ = 0;
};

// The creation line a script's add hands a type's creator when it gives no
// fields: rate, 1024, the settings' defaults, the name. The extra types
// without settings get the fields their creators read themselves.
inline std::string defaultLine(const KVFModuleTypeUse* type) {
  const std::string id = type->getTypeId();
  const std::string fields = id == "passthrough"       ? "2 "
                             : id == "honest_polyvkey" ? "1 0 2 "
                                                       : VozOzeva::defaultCreationArgs(type);
  return "44100 1024 " + fields + "fz";
}

}  // namespace fuzz
