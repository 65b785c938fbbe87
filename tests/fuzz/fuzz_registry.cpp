// The registry file the 64-bit proxy finds the engine through. The input is
// the file (after the file's leading "KVFREG01" when the first byte is odd,
// so that the fuzzer starts inside the records); the proxy's key is opened
// and its folder value read, and a value written into the current user's
// key must read back as written whatever the file held. The text
// conversions get the input as UTF-8 as well: a text they take converts
// back to itself.
#include <unistd.h>

#include <fstream>

#include "platform/registry.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// In memory where the system has such a folder: every input writes the file
// several times.
const std::string& registryFile() {
  static const std::string* path = [] {
    char shm[] = "/dev/shm/kvf_fuzz_registry_XXXXXX";
    char tmp[] = "/tmp/kvf_fuzz_registry_XXXXXX";
    const char* folder = mkdtemp(shm);
    if (!folder)
      folder = mkdtemp(tmp);
    if (!folder)
      fuzz::fail("no folder for the registry file");
    // Left to the end of the process on purpose: the clean-up at exit needs it.
    std::string* file = new std::string(std::string(folder) + "/registry.bin");
    setenv("KVF_REGISTRY_FILE", file->c_str(), 1);
    std::atexit([] {
      const std::string& f = registryFile();
      unlink(f.c_str());
      rmdir(f.substr(0, f.rfind('/')).c_str());
    });
    return file;
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const bool magic = input.byte() & 1;
  const std::vector<uint8_t> bytes = input.bytes(input.remaining());
  {
    std::ofstream out(registryFile(), std::ios::binary | std::ios::trunc);
    if (magic)
      out.write("KVFREG01", 8);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  RegistryKey key = nullptr;
  registry_open_key(&key, u"HKLM\\SOFTWARE\\Orrenhall\\Zelphar 2");
  registry_read_string(key, u"VST64Folder");
  if (key && registry_write_expand_string(key, u"VST64Folder", u"/nowhere"))
    fuzz::fail("a key opened for reading took a value");
  registry_close_key(&key);

  registry_open_key(&key, u"HKCU\\Software\\Orrenhall\\Zelphar 2");
  if (!key)
    fuzz::fail("the current user's key could not be made");
  uint32_t type = 0, room = 0;
  registry_query_value(key, u"VST64Folder", &type, nullptr, &room);
  std::vector<uint8_t> buffer(room);
  registry_query_value(key, u"VST64Folder", &type, buffer.data(), &room);
  const char16_t written[] = u"/opt/Orrenhall/Zelphar 2 \u00e9\U0001F3B5";
  if (!registry_write_expand_string(key, u"vst64folder", written))
    fuzz::fail("a value could not be written");
  if (registry_read_string(key, u"VST64FOLDER") != written)
    fuzz::fail("a written value reads back as another");
  registry_close_key(&key);

  const std::string text(bytes.begin(), bytes.end());
  const std::u16string wide = utf8_to_utf16(text);
  if (!wide.empty() && utf16_to_utf8(wide) != text)
    fuzz::fail("a UTF-8 text converts back to another");
  const std::u16string units(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  const std::string narrow = utf16_to_utf8(units);
  if (!narrow.empty() && utf8_to_utf16(narrow) != units)
    fuzz::fail("a UTF-16 text converts back to another");
  return 0;
}
