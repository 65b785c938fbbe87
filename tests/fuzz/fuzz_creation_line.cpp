// Creation lines, per module type. The input's first line names the type
// (any word: a word that names no type picks one by its hash); the rest is
// the whole creation line handed to the type's creator ("rate block ...
// name"). A module the creator makes runs inside a small graph and saves its
// state; its outputs must be finite.
#include <sstream>

#include "modular/state_text.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  fuzz::Input input(data, size);
  std::istringstream header(input.line());
  std::string word;
  header >> word;
  const KVFModuleTypeUse* type = fuzz::typeOf(word);
  const std::string line = input.rest();
  t_module* module = type->getCreator()(line.c_str());
  if (!module)
    return 0;
  fuzz::Rig rig(module);
  rig.run(4);
  const std::string bad = rig.nonFiniteOutput();
  if (!bad.empty())
    fuzz::fail(std::string(type->getTypeId()) + " from \"" + line + "\": " + bad);
  module_set_save_flag(module, 1);
  std::ostringstream saved;
  saved.imbue(std::locale::classic());
  state_write_tree(module, saved, "");
  return 0;
}
