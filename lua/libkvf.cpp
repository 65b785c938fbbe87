// The libkvf package. Functions called from Lua raise script errors with
// longjmp, so every check that can raise comes before C++ objects with
// destructors are made, and errors are raised after they are gone.
#include "lua/libkvf.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uuid/uuid.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "lua/natural_order.h"
#include "lua/path_macros.h"
#include "lua/utf8_text.h"
#include "platform/debug_output.h"
#include "platform/file_replace.h"
#include "platform/platform_services.h"

extern "C" {
int luaopen_socket_core(lua_State* L);
int luaopen_mime_core(lua_State* L);
}

extern char** environ;

namespace {

const char kBlockingHookKey[] = "libkvf.blockingHook";

// For the lifetime of the object, what the state's owner set with
// libkvf_set_blocking_hook is let go of. Made before the wait, once the
// function has what it needs of the state, and ended before it touches the
// state again.
class BlockingWait {
 public:
  explicit BlockingWait(lua_State* L) {
    // Room for the calls the state may serve meanwhile, over this one's.
    lua_checkstack(L, LUA_MINSTACK);
    lua_getfield(L, LUA_REGISTRYINDEX, kBlockingHookKey);
    hook_ = static_cast<const LibkvfBlockingHook*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (hook_) token_ = hook_->leave(hook_->context);
  }
  ~BlockingWait() {
    if (hook_) hook_->enter(hook_->context, token_);
  }
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;

 private:
  const LibkvfBlockingHook* hook_ = nullptr;
  int token_ = 0;
};

// --- Globals ---------------------------------------------------------------

int l_msleep(lua_State* L) {
  thread_sleep(static_cast<int>(luaL_checkinteger(L, 1)));
  return 0;
}

int l_timestamp(lua_State* L) {
  lua_pushnumber(L, time_seconds());
  return 1;
}

int l_c_traceback(lua_State* L) {
  lua_pushstring(L, "traceback not supported on Windows");
  return 1;
}

int l_is_debugging(lua_State* L) {
  std::string ignored;
  lua_pushboolean(L, kvf_debugger_present() || kvf_getenv("KVF_IS_DEBUGGING", &ignored));
  return 1;
}

// Builds the debugPrint line: tostring of every argument, each followed by a
// tab, then a line feed.
int build_debug_line(lua_State* L) {
  int n = lua_gettop(L);
  luaL_Buffer buffer;
  lua_getglobal(L, "tostring");
  int tostring_index = lua_gettop(L);
  luaL_buffinit(L, &buffer);
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, tostring_index);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    if (!lua_isstring(L, -1)) return luaL_error(L, "'tostring' must return a string to 'print'");
    luaL_addvalue(&buffer);
    luaL_addchar(&buffer, '\t');
  }
  luaL_addchar(&buffer, '\n');
  luaL_pushresult(&buffer);
  return 1;
}

int l_debug_print(lua_State* L) {
  int n = lua_gettop(L);
  lua_pushcfunction(L, build_debug_line);
  lua_insert(L, 1);
  lua_pcall(L, n, 1, 0); // on failure the message takes the line's place
  const char* text = lua_tostring(L, -1);
  kvf_debug_output(text ? text : "error in debug_print");
  return 0;
}

int l_is_debug_build(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

int l_get_bitness(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(8 * sizeof(void*)));
  return 1;
}

// --- utf8: files and pipes ---------------------------------------------------

int push_result(lua_State* L, bool ok, int error_code, const char* message) {
  if (ok) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  lua_pushstring(L, message);
  lua_pushinteger(L, error_code);
  return 3;
}

int push_error(lua_State* L, const char* subject, int error_code) {
  lua_pushnil(L);
  lua_pushfstring(L, "%s: %s", subject, std::strerror(error_code));
  lua_pushinteger(L, error_code);
  return 3;
}

FILE** new_file_handle(lua_State* L) {
  FILE** handle = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
  *handle = nullptr;
  luaL_getmetatable(L, LUA_FILEHANDLE);
  lua_setmetatable(L, -2);
  return handle;
}

// The io library's close reaches these through the handle's environment.
int close_file(lua_State* L) {
  FILE** handle = static_cast<FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
  int ok = std::fclose(*handle) == 0;
  int code = errno;
  *handle = nullptr;
  return push_result(L, ok, code, std::strerror(code));
}

int close_pipe(lua_State* L) {
  FILE** handle = static_cast<FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
  int status = pclose(*handle);
  int code = errno;
  *handle = nullptr;
  if (status == -1) return push_result(L, false, code, std::strerror(code));
  if (WIFEXITED(status)) {
    int exit_code = WEXITSTATUS(status);
    if (exit_code == 0) return push_result(L, true, 0, nullptr);
    char message[64];
    std::snprintf(message, sizeof message, "command exited with status %d", exit_code);
    return push_result(L, false, exit_code, message);
  }
  char message[64];
  std::snprintf(message, sizeof message, "command ended by signal %d", WTERMSIG(status));
  return push_result(L, false, WTERMSIG(status), message);
}

int u_open(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  FILE** handle = new_file_handle(L);
  int code = 0;
  {
    std::string native = kvf_native_path(path);
    *handle = std::fopen(native.c_str(), mode);
    if (!*handle) {
      code = errno;
    } else {
      struct stat info;
      if (fstat(fileno(*handle), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(*handle);
        *handle = nullptr;
        code = EISDIR;
      }
    }
  }
  if (!*handle) return push_error(L, path, code);
  return 1;
}

int u_popen(lua_State* L) {
  const char* command = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  FILE** handle = new_file_handle(L);
  std::fflush(nullptr);
  *handle = popen(command, mode);
  if (!*handle) return push_error(L, command, errno ? errno : EINVAL);
  return 1;
}

// --- utf8: text ----------------------------------------------------------------

int u_less(lua_State* L) {
  size_t la = 0, lb = 0;
  const char* a = luaL_checklstring(L, 1, &la);
  const char* b = luaL_checklstring(L, 2, &lb);
  lua_pushboolean(L, kvf_natural_compare(a, la, b, lb) < 0);
  return 1;
}

int push_mapped_case(lua_State* L, std::string (*map)(const char*, size_t)) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  std::string mapped = map(text, length);
  lua_pushlstring(L, mapped.data(), mapped.size());
  return 1;
}

int u_upper(lua_State* L) { return push_mapped_case(L, utf8_upper); }
int u_lower(lua_State* L) { return push_mapped_case(L, utf8_lower); }

int u_getenv(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  std::string value;
  if (!kvf_getenv(name, &value)) return 0;
  lua_pushlstring(L, value.data(), value.size());
  return 1;
}

int u_getuserdatapath(lua_State* L) {
  std::string folder = kvf_appdata_folder();
  lua_pushlstring(L, folder.data(), folder.size());
  return 1;
}

// --- utf8: folders -------------------------------------------------------------

bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int u_dir(lua_State* L) {
  size_t length = 0;
  const char* given = luaL_optlstring(L, 1, "./", &length);
  std::string folder(given, length);
  if (folder.empty()) folder = "./";
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';

  lua_newtable(L); // files
  lua_pushlstring(L, folder.data(), folder.size());
  lua_setfield(L, -2, "root");
  lua_newtable(L); // folders
  lua_pushlstring(L, folder.data(), folder.size());
  lua_setfield(L, -2, "root");
  int files = lua_gettop(L) - 1, folders = lua_gettop(L);

  std::string native = kvf_native_path(folder.c_str());
  DIR* dir = opendir(native.c_str());
  if (!dir) {
    lua_pushinteger(L, errno);
    return 3;
  }
  int file_count = 0, folder_count = 0;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    bool directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
      directory = is_directory(native + name);
    if (directory) {
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      lua_pushstring(L, name);
      lua_rawseti(L, folders, ++folder_count);
    } else {
      lua_pushstring(L, name);
      lua_rawseti(L, files, ++file_count);
    }
  }
  closedir(dir);
  return 2;
}

// What a stat'ed file is, in the words utf8.stat answers.
const char* type_name(unsigned mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISREG(mode)) return "regular";
  if (S_ISCHR(mode)) return "character special";
  if (S_ISBLK(mode)) return "block special";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  return "unknown";
}

// The table utf8.stat answers: the type, the size, the times in whole
// seconds, the modification time's nanoseconds (two writes in one second
// differ there), the file's inode (a file renamed keeps it; one written
// anew under the same name gets another), and the stamp that tells one
// state of a file from another, "size:seconds.nanoseconds:inode".
void push_file_info(lua_State* L, const struct statx& info) {
  double created = (info.stx_mask & STATX_BTIME) ? static_cast<double>(info.stx_btime.tv_sec)
                                                  : static_cast<double>(info.stx_ctime.tv_sec);
  lua_createtable(L, 0, 8);
  lua_pushstring(L, type_name(info.stx_mode));
  lua_setfield(L, -2, "type");
  lua_pushnumber(L, static_cast<double>(info.stx_size));
  lua_setfield(L, -2, "size");
  lua_pushnumber(L, static_cast<double>(info.stx_atime.tv_sec));
  lua_setfield(L, -2, "accesTime");
  lua_pushnumber(L, static_cast<double>(info.stx_mtime.tv_sec));
  lua_setfield(L, -2, "modificationTime");
  lua_pushnumber(L, static_cast<double>(info.stx_mtime.tv_nsec));
  lua_setfield(L, -2, "modificationNanoseconds");
  lua_pushnumber(L, created);
  lua_setfield(L, -2, "creationTime");
  lua_pushnumber(L, static_cast<double>(info.stx_ino));
  lua_setfield(L, -2, "inode");
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%llu:%lld.%09u:%llu", static_cast<unsigned long long>(info.stx_size),
                static_cast<long long>(info.stx_mtime.tv_sec), static_cast<unsigned>(info.stx_mtime.tv_nsec),
                static_cast<unsigned long long>(info.stx_ino));
  lua_pushstring(L, stamp);
  lua_setfield(L, -2, "stamp");
}

// utf8.stat(path): the file's table (a link is followed), or nil, a message
// and the error number.
int u_stat(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  struct statx info;
  int code = 0;
  {
    std::string native = kvf_native_path(path);
    BlockingWait wait(L);
    if (statx(AT_FDCWD, native.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) code = errno;
  }
  if (code) return push_error(L, path, code);
  push_file_info(L, info);
  return 1;
}

// utf8.pause(): lets a caller that waits for the script state have it
// before this one goes on (what the state's owner set with
// libkvf_set_blocking_hook is let go of and taken again); nothing where no
// hook is set. For a long piece of work, between two steps that leave
// the script's tables whole.
int u_pause(lua_State* L) {
  BlockingWait turn(L);
  return 0;
}

// utf8.scanfolder(path): what the folder holds, in four lists by entry
// (".." and "." left out): the names; the utf8.stat types (a link
// followed; "missing" for a link to nothing, "error" for an entry that
// cannot be looked at); the sizes; and the stamps, "size:seconds.nanoseconds:inode"
// of the modification time, which differ whenever the file was written or
// replaced. One look at each entry, from the folder's own descriptor; on a
// folder that cannot be opened, four empty lists and the error number.
int u_scanfolder(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  // Gathered while the state may serve others: the names and stamps in one
  // text (each ended by a zero), a small record an entry.
  struct Entry {
    size_t name, stamp;
    const char* type;
    double size;
  };
  std::vector<Entry> entries;
  std::string text;
  int code = 0;
  {
    const std::string native = kvf_native_path(path);
    BlockingWait wait(L);
    if (DIR* dir = opendir(native.c_str())) {
      while (dirent* found = readdir(dir)) {
        const char* name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        Entry entry{text.size(), 0, nullptr, 0};
        text.append(name).push_back('\0');
        entry.stamp = text.size();
        struct stat info;
        if (fstatat(dirfd(dir), name, &info, 0) == 0) {
          entry.type = type_name(info.st_mode);
          entry.size = static_cast<double>(info.st_size);
          char stamp[96];
          std::snprintf(stamp, sizeof stamp, "%lld:%lld.%09ld:%llu", static_cast<long long>(info.st_size),
                        static_cast<long long>(info.st_mtim.tv_sec), static_cast<long>(info.st_mtim.tv_nsec),
                        static_cast<unsigned long long>(info.st_ino));
          text.append(stamp);
        } else {
          entry.type = errno == ENOENT ? "missing" : "error";
        }
        text.push_back('\0');
        entries.push_back(entry);
      }
      closedir(dir);
    } else {
      code = errno;
    }
  }
  for (int k = 0; k < 4; ++k) lua_createtable(L, static_cast<int>(entries.size()), 0);
  if (code) {
    lua_pushinteger(L, code);
    return 5;
  }
  const int names = lua_gettop(L) - 3, types = names + 1, sizes = names + 2, stamps = names + 3;
  int count = 0;
  for (const Entry& entry : entries) {
    // The lists of a large folder are made in parts, others served between
    // two (the new strings are most of a look's fresh memory).
    if (++count % 128 == 0) BlockingWait turn(L);
    lua_pushstring(L, text.c_str() + entry.name);
    lua_rawseti(L, names, count);
    lua_pushstring(L, entry.type);
    lua_rawseti(L, types, count);
    lua_pushnumber(L, entry.size);
    lua_rawseti(L, sizes, count);
    lua_pushstring(L, text.c_str() + entry.stamp);
    lua_rawseti(L, stamps, count);
  }
  return 4;
}

// --- utf8: bounded reading, replacing, folder locks ------------------------------

// What readregular found: the bytes, or why there are none.
struct RegularRead {
  std::string text;
  struct statx info {};
  bool refused = false;  // not a regular file, or larger than the limit
  bool foreign = false;  // its first bytes are not the ones asked for
  int code = 0;          // the error number when the file could not be opened or read
};

bool stat_refuses(RegularRead& r, size_t limit) {
  r.refused = !S_ISREG(r.info.stx_mode) || r.info.stx_size > limit;
  return r.refused;
}

// Reads from `fd` into `text` from `have` on until it holds `want` bytes or
// the file ends; false (and the error number in `code`) when a read fails.
bool read_up_to(int fd, std::string& text, size_t& have, size_t want, int& code) {
  if (text.size() < want) text.resize(want);
  while (have < want) {
    const ssize_t n = ::read(fd, &text[have], want - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      code = errno;
      return false;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  return true;
}

// Reads at most `limit` bytes of a regular file. The type and size come
// first from the name, so that a device or a pipe is never opened (opening
// one can wait for a writer, or act: a tape rewinds, a line rises), and
// again from the open descriptor, since the name may have passed to another
// file in between; the open never waits (O_NONBLOCK) and a file that grows
// past the limit while it is read is refused all the same. With `start`
// given, the file's first bytes are read and compared with it before
// anything more: a file that starts otherwise (a shorter one: that is not
// a beginning of `start`) is read no further.
RegularRead read_regular(const std::string& native, size_t limit, const std::string& start) {
  RegularRead r;
  if (statx(AT_FDCWD, native.c_str(), 0, STATX_BASIC_STATS, &r.info) != 0) {
    r.code = errno;
    return r;
  }
  if (stat_refuses(r, limit)) return r;
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    r.code = errno;
    return r;
  }
  size_t have = 0;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &r.info) != 0) {
    r.code = errno;
  } else if (!stat_refuses(r, limit) && read_up_to(fd, r.text, have, std::min(start.size(), limit), r.code)) {
    r.foreign = start.compare(0, have, r.text, 0, have) != 0;
    // The rest, in a buffer of the size the file says it has (and one byte
    // more, to see that it did not grow), doubled while it grows up to the
    // limit and one byte past it.
    size_t want = static_cast<size_t>(std::min<uint64_t>(r.info.stx_size, limit)) + 1;
    while (!r.foreign && read_up_to(fd, r.text, have, want, r.code) && have == want && have <= limit)
      want = std::min(limit + 1, 2 * want);
    if (have > limit) {
      r.refused = true;
      r.info.stx_size = have;
    }
  }
  r.text.resize(r.code || r.refused || r.foreign ? 0 : have);
  ::close(fd);
  return r;
}

constexpr lua_Number kMostReadBytes = 64.0 * 1024 * 1024;

// utf8.readregular(path, limit [, start]): the bytes of a regular file of
// at most `limit` bytes (a link to one is followed) and its utf8.stat
// table; or nil, a message and what stood in the way: "large", the
// utf8.stat type of what is not a regular file ("named pipe", "directory",
// "character special", ...), "foreign" when its first bytes are not
// `start`, or "missing" or "error" with the system's message.
int u_readregular(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const lua_Number wanted = luaL_checknumber(L, 2);
  size_t startLength = 0;
  const char* start = luaL_optlstring(L, 3, "", &startLength);
  luaL_argcheck(L, wanted >= 0 && wanted <= kMostReadBytes, 2, "a limit of 0 to 64 MiB");
  const std::string native = kvf_native_path(path), starting(start, startLength);
  RegularRead r;
  {
    BlockingWait wait(L);
    r = read_regular(native, static_cast<size_t>(wanted), starting);
  }
  if (r.code) {
    lua_pushnil(L);
    lua_pushstring(L, std::strerror(r.code));
    lua_pushstring(L, r.code == ENOENT || r.code == ENOTDIR ? "missing" : "error");
    return 3;
  }
  if (r.refused) {
    lua_pushnil(L);
    if (S_ISREG(r.info.stx_mode)) {
      lua_pushfstring(L, "%f bytes, more than %f", static_cast<lua_Number>(r.info.stx_size), wanted);
      lua_pushliteral(L, "large");
    } else {
      lua_pushfstring(L, "a %s, not a file", S_ISDIR(r.info.stx_mode) ? "folder"
                                               : S_ISFIFO(r.info.stx_mode) ? "named pipe"
                                               : S_ISSOCK(r.info.stx_mode) ? "socket"
                                               : (S_ISCHR(r.info.stx_mode) || S_ISBLK(r.info.stx_mode)) ? "device"
                                                                                                   : "special file");
      lua_pushstring(L, type_name(r.info.stx_mode));
    }
    return 3;
  }
  if (r.foreign) {
    lua_pushnil(L);
    lua_pushliteral(L, "the file starts otherwise");
    lua_pushliteral(L, "foreign");
    return 3;
  }
  lua_pushlstring(L, r.text.data(), r.text.size());
  push_file_info(L, r.info);
  return 2;
}

// utf8.writereplacing(path, bytes): the file replaced by these bytes as a
// whole (platform/file_replace.h): true, or nil and why not, the old file
// untouched.
int u_writereplacing(lua_State* L) {
  size_t length = 0;
  const char* path = luaL_checkstring(L, 1);
  const char* bytes = luaL_checklstring(L, 2, &length);
  std::string error;
  bool ok;
  {
    const std::string native = kvf_native_path(path);
    BlockingWait wait(L);
    ok = write_file_replacing(native, bytes, length, &error);
  }
  if (!ok) {
    lua_pushnil(L);
    lua_pushlstring(L, error.data(), error.size());
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

const char kFolderLock[] = "kvf.folderlock";

struct FolderLock {
  int fd;
};

int folder_lock_release(lua_State* L) {
  auto* lock = static_cast<FolderLock*>(luaL_checkudata(L, 1, kFolderLock));
  if (lock->fd >= 0) ::close(lock->fd);  // the close lets the lock go
  lock->fd = -1;
  return 0;
}

// utf8.lockfolder(path, waitMilliseconds): a lock on the folder that every
// process taking it the same way excludes (an advisory lock on the folder
// itself, so no file is left behind); its unlock() lets it go, as does its
// collection. Waits at most the milliseconds given for another holder; nil
// and a message when it cannot be had.
int u_lockfolder(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const lua_Number wait = luaL_optnumber(L, 2, 0);
  auto* lock = static_cast<FolderLock*>(lua_newuserdata(L, sizeof(FolderLock)));
  lock->fd = -1;
  luaL_getmetatable(L, kFolderLock);
  lua_setmetatable(L, -2);
  int code = 0;
  {
    const std::string native = kvf_native_path(path);
    BlockingWait waiting(L);
    lock->fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock->fd < 0) code = errno;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::microseconds(static_cast<long long>(wait > 0 ? wait * 1000.0 : 0.0));
    while (!code && ::flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
        code = errno;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (code) {
    if (lock->fd >= 0) ::close(lock->fd);
    lock->fd = -1;
    return push_error(L, path, code);
  }
  return 1;
}

int u_remove(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  int code = 0;
  {
    std::string native = kvf_native_path(path);
    if (std::remove(native.c_str()) != 0) code = errno;
  }
  if (code) return push_error(L, path, code);
  lua_pushboolean(L, 1);
  return 1;
}

int u_rename(lua_State* L) {
  const char* from = luaL_checkstring(L, 1);
  const char* to = luaL_checkstring(L, 2);
  int code = 0;
  {
    std::string a = kvf_native_path(from), b = kvf_native_path(to);
    if (std::rename(a.c_str(), b.c_str()) != 0) code = errno;
  }
  if (code) return push_error(L, from, code);
  lua_pushboolean(L, 1);
  return 1;
}

int u_chdir(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  bool ok;
  {
    std::string native = kvf_native_path(path);
    ok = chdir(native.c_str()) == 0;
  }
  if (!ok) return luaL_error(L, "Can't change directory to %s.", path);
  return 0;
}

int u_pwd(lua_State* L) {
  char folder[PATH_MAX];
  if (!getcwd(folder, sizeof folder)) return 0;
  lua_pushstring(L, folder);
  return 1;
}

int u_mkdir(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  bool ok;
  {
    std::string native = kvf_native_path(path);
    ok = mkdir(native.c_str(), 0777) == 0;
  }
  lua_pushboolean(L, ok);
  return 1;
}

// --- utf8: processes ---------------------------------------------------------

// Splits a command line into words the way Windows programs read theirs:
// blanks separate words, double quotes group, 2n backslashes before a quote
// give n backslashes (and the quote groups), 2n+1 give n and a literal quote;
// other backslashes are literal.
std::vector<std::string> split_command_line(const char* line) {
  std::vector<std::string> words;
  const char* p = line;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string word;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        size_t backslashes = 0;
        while (*p == '\\') {
          ++backslashes;
          ++p;
        }
        if (*p == '"') {
          word.append(backslashes / 2, '\\');
          if (backslashes % 2) {
            word += '"';
            ++p;
          }
        } else {
          word.append(backslashes, '\\');
        }
      } else if (*p == '"') {
        if (quoted && p[1] == '"') { // "" inside quotes: a literal quote
          word += '"';
          p += 2;
          continue;
        }
        quoted = !quoted;
        ++p;
      } else {
        word += *p++;
      }
    }
    words.push_back(word);
  }
  return words;
}

// Starts the program with its arguments (PATH searched); 0 or the error code.
int spawn(const std::vector<std::string>& words, pid_t* pid) {
  if (words.empty() || words[0].empty()) return ENOENT;
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  return posix_spawnp(pid, argv[0], nullptr, nullptr, argv.data(), environ);
}

// Starts a program the caller does not wait for; a thread collects its end.
bool spawn_detached(const std::vector<std::string>& words) {
  pid_t pid;
  if (spawn(words, &pid) != 0) return false;
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

int u_execute(lua_State* L) {
  if (lua_isnoneornil(L, 1)) return 0;
  const char* command = luaL_checkstring(L, 1);
  // The hide flag (argument 2) asks for no console window: there is none here.
  int error = 0;
  bool have_code = false;
  int exit_code = 0;
  {
    std::vector<std::string> words = split_command_line(command);
    if (!words.empty()) words[0] = kvf_native_path(words[0].c_str());
    pid_t pid;
    error = spawn(words, &pid);
    if (error == 0) {
      int status = 0;
      pid_t done;
      while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (done == pid && WIFEXITED(status)) {
        have_code = true;
        exit_code = WEXITSTATUS(status);
      }
    }
  }
  if (error != 0) {
    kvf_debug_output("CreateProcessW failed.\n");
    kvf_debug_output(command);
    kvf_debug_output("\n");
    lua_pushnil(L);
    lua_pushinteger(L, error);
    return 2;
  }
  if (have_code) lua_pushinteger(L, exit_code);
  else lua_pushnil(L);
  return 1;
}

bool is_executable_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

int u_launch(lua_State* L) {
  const char* target = luaL_checkstring(L, 1);
  const char* parameters = luaL_optstring(L, 2, nullptr);
  bool ok;
  {
    std::string native = kvf_native_path(target);
    std::vector<std::string> words;
    if (is_executable_file(native)) {
      // A program: run it with the parameters.
      words.push_back(native);
      if (parameters) {
        std::vector<std::string> extra = split_command_line(parameters);
        words.insert(words.end(), extra.begin(), extra.end());
      }
    } else {
      // A document: the desktop's opener shows it.
      words = {"xdg-open", native};
    }
    ok = spawn_detached(words);
  }
  lua_pushboolean(L, ok);
  return 1;
}

int u_reveal(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  bool ok;
  {
    std::string native = kvf_native_path(path);
    std::string folder = native;
    if (!is_directory(native)) {
      size_t slash = native.find_last_of('/');
      folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
    }
    ok = spawn_detached({"xdg-open", folder});
  }
  lua_pushboolean(L, ok);
  return 1;
}

const luaL_Reg utf8_functions[] = {
    {"open", u_open},       {"less", u_less},     {"upper", u_upper},
    {"lower", u_lower},     {"dir", u_dir},       {"getenv", u_getenv},
    {"popen", u_popen},     {"execute", u_execute}, {"remove", u_remove},
    {"rename", u_rename},   {"stat", u_stat},     {"chdir", u_chdir},
    {"pwd", u_pwd},         {"launch", u_launch}, {"reveal", u_reveal},
    {"mkdir", u_mkdir},     {"getuserdatapath", u_getuserdatapath},
    {"readregular", u_readregular}, {"writereplacing", u_writereplacing},
    {"lockfolder", u_lockfolder},   {"scanfolder", u_scanfolder},   {"pause", u_pause},
    {nullptr, nullptr},
};

const char* const kUtf8ScriptFunctions = R"LUA(
function utf8.loadfile(path)
  local f, message = utf8.open(path, 'r')
  if not f then return nil, message end
  local content = f:read('*a')
  f:close()
  return loadstring(content)
end
function utf8.sort(t)
  return table.sort(t, utf8.less)
end
function utf8.replaceBuiltIns()
  io.open = utf8.open
  io.popen = utf8.popen
  os.getenv = utf8.getenv
  os.execute = utf8.execute
  os.remove = utf8.remove
  os.rename = utf8.rename
  loadfile = utf8.loadfile
  string.upper = utf8.upper
  string.lower = utf8.lower
end
)LUA";

// Gives the named function of the table on top an environment whose __close
// is that closer (the io library's close finds it there).
void set_close_environment(lua_State* L, const char* name, lua_CFunction closer) {
  lua_getfield(L, -1, name);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, closer);
  lua_setfield(L, -2, "__close");
  lua_setfenv(L, -2);
  lua_pop(L, 1);
}

// --- uuid --------------------------------------------------------------------

int uuid_generate_text(lua_State* L) {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  lua_pushstring(L, text);
  return 1;
}

const luaL_Reg uuid_functions[] = {{"generate", uuid_generate_text}, {nullptr, nullptr}};

const char* const kUuidScriptFunctions = R"LUA(
function uuid.generateHex()
  return (uuid.generate():gsub('-', ''))
end
)LUA";

// --- zlib --------------------------------------------------------------------

int z_compress(lua_State* L) {
  size_t length = 0;
  const char* data = luaL_checklstring(L, 1, &length);
  bool gzip = lua_toboolean(L, 2) != 0;
  if (length == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  if (length > UINT_MAX) return luaL_error(L, "zlib deflate error %d", Z_BUF_ERROR);
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  int rc = deflateInit2(&stream, 9, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return luaL_error(L, "zlib initialization error %d", rc);
  // deflateBound counts the wrapper in use; the gzip wrapper is larger than
  // the zlib one that compressBound assumes.
  uLong bound = deflateBound(&stream, static_cast<uLong>(length));
  Bytef* out = static_cast<Bytef*>(std::malloc(bound));
  if (!out) {
    deflateEnd(&stream);
    return luaL_error(L, "zlib deflate error %d", Z_MEM_ERROR);
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(bound);
  rc = deflate(&stream, Z_FINISH);
  size_t produced = stream.total_out;
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) {
    std::free(out);
    return luaL_error(L, "zlib deflate error %d", rc);
  }
  lua_pushlstring(L, reinterpret_cast<const char*>(out), produced);
  std::free(out);
  return 1;
}

constexpr size_t kInflatePiece = 65536;
constexpr int kMaxPieces = 20;

int z_decompress(lua_State* L) {
  size_t length = 0;
  const char* data = luaL_checklstring(L, 1, &length);
  if (length == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  if (length > UINT_MAX) return luaL_error(L, "zlib inflate error %d", Z_BUF_ERROR);
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  int rc = inflateInit2(&stream, 47);
  if (rc != Z_OK) return luaL_error(L, "zlib initialization error %d", rc);
  Bytef* piece = static_cast<Bytef*>(std::malloc(kInflatePiece));
  if (!piece) {
    inflateEnd(&stream);
    return luaL_error(L, "zlib inflate error %d", Z_MEM_ERROR);
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(length);
  int base = lua_gettop(L);
  for (;;) {
    stream.next_out = piece;
    stream.avail_out = kInflatePiece;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    lua_pushlstring(L, reinterpret_cast<const char*>(piece), kInflatePiece - stream.avail_out);
    if (lua_gettop(L) - base >= kMaxPieces) lua_concat(L, lua_gettop(L) - base);
    if (rc == Z_STREAM_END) break;
  }
  inflateEnd(&stream);
  std::free(piece);
  if (rc != Z_STREAM_END) {
    lua_settop(L, base);
    return luaL_error(L, "zlib inflate error %d", rc);
  }
  lua_concat(L, lua_gettop(L) - base);
  return 1;
}

const luaL_Reg zlib_functions[] = {
    {"compress", z_compress}, {"decompress", z_decompress}, {nullptr, nullptr}};

// --- The opener's steps --------------------------------------------------------

void set_global_function(lua_State* L, const char* name, lua_CFunction f) {
  lua_pushcfunction(L, f);
  lua_setglobal(L, name);
}

int step_first_globals(lua_State* L) {
  set_global_function(L, "msleep", l_msleep);
  set_global_function(L, "timestamp", l_timestamp);
  set_global_function(L, "c_traceback", l_c_traceback);
  set_global_function(L, "isDebugging", l_is_debugging);
  return 0;
}

int step_utf8(lua_State* L) {
  if (luaL_newmetatable(L, kFolderLock)) {
    lua_pushcfunction(L, folder_lock_release);
    lua_setfield(L, -2, "__gc");
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, folder_lock_release);
    lua_setfield(L, -2, "unlock");
    lua_setfield(L, -2, "__index");
  }
  lua_pop(L, 1);
  luaL_register(L, "utf8", utf8_functions);
  set_close_environment(L, "open", close_file);
  set_close_environment(L, "popen", close_pipe);
  return 0;
}

int step_zlib(lua_State* L) {
  luaL_register(L, "zlib", zlib_functions);
  return 0;
}

int step_uuid(lua_State* L) {
  luaL_register(L, "uuid", uuid_functions);
  return 0;
}

// Runs a core opener and makes its table the global of that name.
int open_core(lua_State* L, lua_CFunction opener, const char* global) {
  lua_pushcfunction(L, opener);
  lua_call(L, 0, 1);
  if (lua_istable(L, -1)) lua_setglobal(L, global);
  return 0;
}

int step_socket(lua_State* L) { return open_core(L, luaopen_socket_core, "socket"); }
int step_mime(lua_State* L) { return open_core(L, luaopen_libkvf_mime_core, "mime"); }

int step_last_globals(lua_State* L) {
  set_global_function(L, "debugPrint", l_debug_print);
  set_global_function(L, "isDebugBuild", l_is_debug_build);
  set_global_function(L, "getBitness", l_get_bitness);
  return 0;
}

int step_package(lua_State* L) {
  static const char* const kNames[] = {"utf8", "zlib", "uuid", "socket", "mime"};
  static const char* const kLoaded[] = {"libkvf.utf8", "libkvf.zlib", "libkvf.uuid",
                                        "libkvf.socket.core", "libkvf.mime.core"};
  lua_createtable(L, 0, 5);
  for (const char* name : kNames) {
    lua_getglobal(L, name);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, "libkvf");
  lua_getglobal(L, "package");
  if (!lua_istable(L, -1)) return 0;
  lua_getfield(L, -1, "loaded");
  if (!lua_istable(L, -1)) return 0;
  for (int i = 0; i < 5; ++i) {
    lua_getglobal(L, kNames[i]);
    lua_setfield(L, -2, kLoaded[i]);
  }
  lua_pushnil(L);
  lua_setfield(L, -2, "socket");
  lua_pushnil(L);
  lua_setfield(L, -2, "mime");
  return 0;
}

void run_step(lua_State* L, lua_CFunction step) {
  int top = lua_gettop(L);
  lua_pushcfunction(L, step);
  lua_pcall(L, 0, 0, 0);
  lua_settop(L, top);
}

void run_text(lua_State* L, const char* text) {
  int top = lua_gettop(L);
  if (luaL_loadstring(L, text) == 0) lua_pcall(L, 0, 0, 0);
  lua_settop(L, top);
}

} // namespace

void libkvf_set_blocking_hook(lua_State* L, const LibkvfBlockingHook* hook) {
  if (!L) return;
  if (hook)
    lua_pushlightuserdata(L, const_cast<LibkvfBlockingHook*>(hook));
  else
    lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kBlockingHookKey);
}

void libkvf_open(lua_State* L) {
  if (!L) return;
  run_step(L, step_first_globals);
  run_step(L, step_utf8);
  run_text(L, kUtf8ScriptFunctions);
  run_text(L, "utf8.replaceBuiltIns()");
  run_step(L, step_zlib);
  run_step(L, step_uuid);
  run_text(L, kUuidScriptFunctions);
  run_step(L, step_socket);
  run_step(L, step_mime);
  run_step(L, step_last_globals);
  run_step(L, step_package);
}

extern "C" int luaopen_libkvf(lua_State* L) {
  libkvf_open(L);
  return 0;
}

extern "C" int luaopen_libkvf_mime_core(lua_State* L) { return luaopen_mime_core(L); }
