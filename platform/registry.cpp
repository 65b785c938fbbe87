#include "platform/registry.h"

#include "platform/file_replace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

struct RegistryKeyRecord {
  RegistryRoot root;
  bool view32;
  std::u16string subKey;
  uint32_t access;
};

namespace {

// ---------------------------------------------------------------- the file
//
// "KVFREG01", then records to the end of the file, each:
//   u8 kind (1 key, 2 value), u8 root, u8 view32, u8 zero, u32 type,
//   u32 n + n bytes sub-key (UTF-8), u32 n + n bytes name (UTF-8),
//   u32 n + n bytes data. Integers are little-endian.

const char kMagic[8] = {'K', 'V', 'F', 'R', 'E', 'G', '0', '1'};
enum RecordKind : uint8_t { kKeyRecord = 1, kValueRecord = 2 };

struct Record {
  uint8_t kind = kKeyRecord;
  RegistryRoot root = RegistryRoot::LocalMachine;
  bool view32 = false;
  uint32_t type = 0;
  std::u16string subKey;
  std::u16string name;
  std::vector<uint8_t> data;
};

char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool same_name(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool done() const { return at_ == bytes_.size(); }
  bool byte(uint8_t* v) {
    if (bytes_.size() - at_ < 1) return false;
    *v = bytes_[at_++];
    return true;
  }
  bool u32(uint32_t* v) {
    if (bytes_.size() - at_ < 4) return false;
    *v = static_cast<uint32_t>(bytes_[at_]) | static_cast<uint32_t>(bytes_[at_ + 1]) << 8 |
         static_cast<uint32_t>(bytes_[at_ + 2]) << 16 | static_cast<uint32_t>(bytes_[at_ + 3]) << 24;
    at_ += 4;
    return true;
  }
  bool block(std::vector<uint8_t>* v) {
    uint32_t n = 0;
    if (!u32(&n) || bytes_.size() - at_ < n) return false;
    v->assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return true;
  }
  bool text(std::u16string* v) {
    std::vector<uint8_t> raw;
    if (!block(&raw)) return false;
    const std::string narrow(raw.begin(), raw.end());
    *v = utf8_to_utf16(narrow);
    return v->empty() == narrow.empty();
  }
  size_t at_ = 0;

 private:
  const std::vector<uint8_t>& bytes_;
};

// The records of the file; none when it is missing or not a whole registry file.
std::vector<Record> load_records() {
  std::vector<Record> records;
  std::ifstream in(registry_file_path(), std::ios::binary);
  if (!in) return records;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return records;
  Reader r(bytes);
  r.at_ = sizeof kMagic;
  while (!r.done()) {
    Record rec;
    uint8_t kind = 0, root = 0, view = 0, zero = 0;
    if (!r.byte(&kind) || !r.byte(&root) || !r.byte(&view) || !r.byte(&zero) || !r.u32(&rec.type) ||
        !r.text(&rec.subKey) || !r.text(&rec.name) || !r.block(&rec.data) ||
        (kind != kKeyRecord && kind != kValueRecord) || (root != 1 && root != 2) || view > 1 ||
        zero != 0)
      return {};
    rec.kind = kind;
    rec.root = static_cast<RegistryRoot>(root);
    rec.view32 = view == 1;
    records.push_back(std::move(rec));
  }
  return records;
}

void put_u32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_block(std::vector<uint8_t>* out, const uint8_t* data, size_t n) {
  put_u32(out, static_cast<uint32_t>(n));
  out->insert(out->end(), data, data + n);
}

void put_text(std::vector<uint8_t>* out, const std::u16string& text) {
  const std::string narrow = utf16_to_utf8(text);
  put_block(out, reinterpret_cast<const uint8_t*>(narrow.data()), narrow.size());
}

// Writes a new file beside the old one and renames it over it.
bool save_records(const std::vector<Record>& records) {
  std::vector<uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
  for (const Record& rec : records) {
    bytes.push_back(rec.kind);
    bytes.push_back(static_cast<uint8_t>(rec.root));
    bytes.push_back(rec.view32 ? 1 : 0);
    bytes.push_back(0);
    put_u32(&bytes, rec.type);
    put_text(&bytes, rec.subKey);
    put_text(&bytes, rec.name);
    put_block(&bytes, rec.data.data(), rec.data.size());
  }
  const std::filesystem::path path(registry_file_path());
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  return write_file_replacing(path, bytes.data(), bytes.size());
}

bool same_key(const Record& rec, RegistryRoot root, bool view32, const std::u16string& subKey) {
  return rec.root == root && rec.view32 == view32 && same_name(rec.subKey, subKey);
}

bool key_exists(const std::vector<Record>& records, RegistryRoot root, bool view32,
                const std::u16string& subKey) {
  for (const Record& rec : records)
    if (same_key(rec, root, view32, subKey)) return true;
  return false;
}

const Record* find_value(const std::vector<Record>& records, const RegistryKeyRecord& key,
                         const std::u16string& name) {
  for (const Record& rec : records)
    if (rec.kind == kValueRecord && same_key(rec, key.root, key.view32, key.subKey) &&
        same_name(rec.name, name))
      return &rec;
  return nullptr;
}

bool store(Record value) {
  std::vector<Record> records = load_records();
  for (Record& rec : records) {
    if (rec.kind == kValueRecord && same_key(rec, value.root, value.view32, value.subKey) &&
        same_name(rec.name, value.name)) {
      rec = std::move(value);
      return save_records(records);
    }
  }
  records.push_back(std::move(value));
  return save_records(records);
}

}  // namespace

// ---------------------------------------------------------------- helpers

bool registry_parse_path(const char16_t* path, RegistryPath* parsed) {
  if (!path) return false;
  const std::u16string text(path);
  if (text.size() <= 5 || text[4] != u'\\') return false;
  const std::u16string root = text.substr(0, 4);
  // Either all upper or all lower case: a mixed-case root names nothing.
  if (root == u"HKLM" || root == u"hklm") {
    parsed->root = RegistryRoot::LocalMachine;
    parsed->access = kRegistryKeyRead | kRegistryKeyWow64_32Key;
  } else if (root == u"HKCU" || root == u"hkcu") {
    parsed->root = RegistryRoot::CurrentUser;
    parsed->access = kRegistryKeyRead | kRegistryKeySetValue | kRegistryKeyCreateSubKey |
                     kRegistryKeyWow64_32Key;
  } else {
    return false;
  }
  parsed->subKey = text.substr(5);
  return true;
}

void registry_open_key(RegistryKey* key, const char16_t* path) {
  *key = nullptr;
  RegistryPath parsed;
  if (!registry_parse_path(path, &parsed)) return;
  // The result code is not looked at: the key is null when nothing opened.
  registry_create_key(parsed.root, parsed.subKey, parsed.access, key);
}

std::u16string registry_read_string(RegistryKey key, const char16_t* name) {
  if (!key || !name) return {};
  uint32_t size = 0;
  if (registry_query_value(key, name, nullptr, nullptr, &size) != kRegistrySuccess || size == 0)
    return {};
  // Room for the value and a terminator of our own: a value stored without
  // one is read whole.
  std::vector<char16_t> buffer(size / 2 + 2, u'\0');
  buffer[size / 2] = u'\0';
  uint32_t room = size;
  if (registry_query_value(key, name, nullptr, reinterpret_cast<uint8_t*>(buffer.data()), &room) !=
      kRegistrySuccess)
    return {};
  return std::u16string(buffer.data());
}

void registry_close_key(RegistryKey* key) {
  if (key && *key) {
    delete *key;
    *key = nullptr;
  }
}

bool registry_write_expand_string(RegistryKey key, const char16_t* name, const char16_t* text) {
  if (!key || !name || !text) return false;
  const std::u16string value(text);
  std::vector<uint8_t> bytes = utf16_bytes(value);
  bytes.push_back(0);
  bytes.push_back(0);
  if (registry_set_value(key, name, kRegistryExpandSz, bytes.data(), static_cast<uint32_t>(bytes.size())) !=
      kRegistrySuccess)
    return false;
  registry_flush_key(key);
  return true;
}

// ---------------------------------------------------------------- layer calls

long registry_create_key(RegistryRoot root, const std::u16string& subKey, uint32_t access,
                         RegistryKey* key) {
  if (!key) return kRegistryInvalidParameter;
  *key = nullptr;
  const bool view32 = (access & kRegistryKeyWow64_32Key) != 0;
  std::vector<Record> records = load_records();
  if (!key_exists(records, root, view32, subKey)) {
    if (!(access & kRegistryKeyCreateSubKey)) return kRegistryFileNotFound;
    records.push_back(Record{kKeyRecord, root, view32, 0, subKey});
    if (!save_records(records)) return kRegistryAccessDenied;
  }
  *key = new (std::nothrow) RegistryKeyRecord{root, view32, subKey, access};
  return *key ? kRegistrySuccess : kRegistryAccessDenied;
}

long registry_query_value(RegistryKey key, const std::u16string& name, uint32_t* type,
                          uint8_t* data, uint32_t* size) {
  if (!key || !size) return kRegistryInvalidParameter;
  const std::vector<Record> records = load_records();
  const Record* rec = find_value(records, *key, name);
  if (!rec) return kRegistryFileNotFound;
  if (type) *type = rec->type;
  const uint32_t n = static_cast<uint32_t>(rec->data.size());
  if (data) {
    if (*size < n) {
      *size = n;
      return kRegistryMoreData;
    }
    if (n) std::memcpy(data, rec->data.data(), n);
  }
  *size = n;
  return kRegistrySuccess;
}

long registry_set_value(RegistryKey key, const std::u16string& name, uint32_t type,
                        const uint8_t* data, uint32_t size) {
  if (!key || (!data && size)) return kRegistryInvalidParameter;
  if (!(key->access & kRegistryKeySetValue)) return kRegistryAccessDenied;
  const std::vector<uint8_t> bytes(data, data + size);
  return registry_store_value(key->root, key->view32, key->subKey, name, type, bytes) ? kRegistrySuccess
                                                                                     : kRegistryAccessDenied;
}

long registry_flush_key(RegistryKey key) { return key ? kRegistrySuccess : kRegistryInvalidParameter; }

RegistryRoot registry_key_root(RegistryKey key) { return key->root; }
const std::u16string& registry_key_sub_key(RegistryKey key) { return key->subKey; }
uint32_t registry_key_access(RegistryKey key) { return key->access; }

bool registry_store_value(RegistryRoot root, bool view32, const std::u16string& subKey,
                          const std::u16string& name, uint32_t type,
                          const std::vector<uint8_t>& data) {
  return store(Record{kValueRecord, root, view32, type, subKey, name, data});
}

std::string registry_file_path() {
  const char* file = std::getenv("KVF_REGISTRY_FILE");
  if (file && *file) return file;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/kvf/registry.bin";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/kvf/registry.bin";
}

// ---------------------------------------------------------------- text

std::u16string utf8_to_utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t n = 0;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1Fu;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0Fu;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07u;
      n = 4;
    } else {
      return {};
    }
    if (i + n > text.size()) return {};
    for (size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return {};
      cp = cp << 6 | (d & 0x3Fu);
    }
    static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

std::string utf16_to_utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return {};
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00u);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return {};
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::vector<uint8_t> utf16_bytes(const std::u16string& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}
