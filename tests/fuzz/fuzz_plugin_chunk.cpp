// The plug-in's state chunk: the input is handed to the plug-in through
// effSetChunk (as a host restores a saved song), the plug-in plays two
// blocks with a note and saves its state again; then it returns to its
// default state for the next input.
#include "tests/fuzz/fuzz_plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_plugin::Plugin& plugin = fuzz_plugin::Plugin::instance();
  plugin.setChunk(std::string(reinterpret_cast<const char*>(data), size));
  fuzz::EventBlock<1> note;
  note.add(0, 0x90, 62, 90);
  fuzz_plugin::dispatch(plugin.effect, effProcessEvents, 0, 0, note.get());
  plugin.process(512);
  plugin.process(512);
  const std::string saved = plugin.chunk();
  if (saved.empty())
    fuzz::fail("the plug-in saves no state after a restore");
  plugin.restart();
  return 0;
}
