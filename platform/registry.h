// A small registry of keys and string values, kept in one file, in place of
// the system registry the loaders were designed around.
//
// A key is a root (local machine or current user), a sub-key path and the
// registry view it was opened in (the 32-bit view flag is recorded); a value
// is a name, a type (SZ or EXPAND_SZ) and its raw bytes, so a value stored
// without a terminator or with unexpanded references stays what it is.
// Texts are wide (UTF-16) as the loaders read them; names are compared
// without regard to ASCII case.
//
// The file is named by the environment variable KVF_REGISTRY_FILE, by
// default "kvf/registry.bin" under the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config). A missing, truncated or garbage file
// reads as an empty registry; writes replace the file by renaming a new one
// over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Roots of a key path.
enum class RegistryRoot : uint8_t { LocalMachine = 1, CurrentUser = 2 };

// Value types.
enum RegistryValueType : uint32_t { kRegistrySz = 1, kRegistryExpandSz = 2 };

// Access rights of an open key.
enum RegistryAccess : uint32_t {
  kRegistryKeySetValue = 0x0002,
  kRegistryKeyCreateSubKey = 0x0004,
  kRegistryKeyRead = 0x20019,
  kRegistryKeyWow64_32Key = 0x0200,  // the 32-bit view of the registry
};

// Result codes of the layer calls.
enum RegistryStatus : long {
  kRegistrySuccess = 0,
  kRegistryFileNotFound = 2,
  kRegistryAccessDenied = 5,
  kRegistryInvalidParameter = 87,
  kRegistryMoreData = 234,
};

struct RegistryKeyRecord;
typedef RegistryKeyRecord* RegistryKey;

// ---------------------------------------------------------------------------
// The loaders' helpers

// What a key path names: its root, the sub-key after the root's separator and
// the access the key is opened with. False for a path that names nothing.
struct RegistryPath {
  RegistryRoot root = RegistryRoot::LocalMachine;
  std::u16string subKey;
  uint32_t access = 0;
};
bool registry_parse_path(const char16_t* path, RegistryPath* parsed);

// Opens (or, with the right to, creates) the key a path names; *key stays
// null on any failure.
void registry_open_key(RegistryKey* key, const char16_t* path);
// The value's text up to its first terminator; empty on any failure. The
// type is not checked and nothing is expanded.
std::u16string registry_read_string(RegistryKey key, const char16_t* name);
// Closes the key if it is open and clears it.
void registry_close_key(RegistryKey* key);
// Stores the text with its terminator as an EXPAND_SZ value and flushes;
// false when the name or text is missing or the store fails.
bool registry_write_expand_string(RegistryKey key, const char16_t* name, const char16_t* text);

// ---------------------------------------------------------------------------
// Layer calls

// Opens the sub-key of the root in the view the access names. A missing key
// is created when the access includes kRegistryKeyCreateSubKey, else the
// answer is kRegistryFileNotFound.
long registry_create_key(RegistryRoot root, const std::u16string& subKey, uint32_t access,
                         RegistryKey* key);
// With data null, *size receives the value's size in bytes. Otherwise copies
// at most *size bytes (kRegistryMoreData when the value is larger) and sets
// *size to the value's size. type may be null.
long registry_query_value(RegistryKey key, const std::u16string& name, uint32_t* type,
                          uint8_t* data, uint32_t* size);
// Needs kRegistryKeySetValue.
long registry_set_value(RegistryKey key, const std::u16string& name, uint32_t type,
                        const uint8_t* data, uint32_t size);
// Values are written to the file as they are set; nothing is left to flush.
long registry_flush_key(RegistryKey key);

// What an open key is (for the loaders' callers and tests).
RegistryRoot registry_key_root(RegistryKey key);
const std::u16string& registry_key_sub_key(RegistryKey key);
uint32_t registry_key_access(RegistryKey key);

// The installation's side: stores a value with its raw bytes, creating the
// key; false when the file cannot be written.
bool registry_store_value(RegistryRoot root, bool view32, const std::u16string& subKey,
                          const std::u16string& name, uint32_t type,
                          const std::vector<uint8_t>& data);

// The file the registry lives in.
std::string registry_file_path();

// ---------------------------------------------------------------------------
// Text conversions (invalid input converts to an empty text)

std::u16string utf8_to_utf16(const std::string& text);
std::string utf16_to_utf8(const std::u16string& text);
// The code units of a wide text as little-endian bytes, without a terminator.
std::vector<uint8_t> utf16_bytes(const std::u16string& text);
