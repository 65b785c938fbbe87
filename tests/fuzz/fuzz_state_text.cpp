// Module state text, per module type. The input's first line names the type
// ("osc", or any word: a word that names no type picks one by its hash) and
// may give the block's version after it; the rest is the body of the
// module's block. The module, made from its type's default creation line,
// reads the block inside a small graph and runs: its outputs must be finite.
// Then it reads the text it saved when it was new and runs on: a value must
// not have left anything behind that keeps the outputs from being finite.
#include <sstream>

#include "modular/state_text.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  fuzz::Input input(data, size);
  std::istringstream header(input.line());
  std::string word;
  header >> word;
  int version = 0;
  const bool versioned = static_cast<bool>(header >> version);
  const KVFModuleTypeUse* type = fuzz::typeOf(word);

  t_module* module = type->getCreator()(fuzz::defaultLine(type).c_str());
  if (!module)
    fuzz::fail(std::string("no module from the default line of ") + type->getTypeId());
  fuzz::Rig rig(module);
  module_set_save_flag(module, 1);

  std::ostringstream saved;
  saved.imbue(std::locale::classic());
  state_write_tree(module, saved, "");

  std::string text = std::string(module->type_id) + " fz";
  if (versioned)
    text += " version " + std::to_string(version);
  text += "\n{\n" + input.rest() + "\n}\n";
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  state_read_tree(module, in, false);
  rig.run(fuzz::longRuns() ? 96 : 8);
  const std::string loaded = rig.nonFiniteOutput();
  if (!loaded.empty())
    fuzz::fail(std::string(type->getTypeId()) + ": with the text loaded, " + loaded);

  std::istringstream again(saved.str());
  again.imbue(std::locale::classic());
  state_read_tree(module, again, false);
  rig.run(16);
  const std::string bad = rig.nonFiniteOutput();
  if (!bad.empty())
    fuzz::fail(std::string(type->getTypeId()) + ": after its own text is loaded again, " + bad);
  return 0;
}
