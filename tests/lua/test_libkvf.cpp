/*
 * Runs Lua snippets against the libkvf functions in a prepared state and compares their results as
 * text. The fixture gives each test a state of its own, set() hands over strings that may hold
 * zero bytes, and eval() answers the first result or "ERROR: message". Effects outside Lua are
 * checked from C++: files on disk, the captured debugger output, and what started programs write.
 * Compression and UUIDs are also checked against Python. Environment variables, the working folder
 * and the file size limit belong to the whole process, so tests that change them put them back.
 */
#include "lua/libkvf.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "lua/lua_state.h"
#include "lua/natural_order.h"
#include "lua_test_helpers.h"
#include "platform/random15.h"
#include "tests/support/command_output.h"
#include "tests/support/file_size_limit.h"

using kvf_test::DebugCapture;
using kvf_test::eval;
using kvf_test::read_file;
using kvf_test::ScopedEnv;
using kvf_test::TempFolder;

namespace {

class Libkvf : public ::testing::Test {
 protected:
  void SetUp() override {
    L = lua_state_new(nullptr);
    // This step makes the library's functions global and also replaces print, which the debugPrint
    // test relies on.
    lua_prepare_environment(L, nullptr, nullptr);
  }
  void TearDown() override { lua_state_close(L); }
  // Sets a global string (any bytes).
  void set(const char* name, const std::string& value) {
    // The length is passed along, so the value may hold zero bytes and need not be valid UTF-8.
    lua_pushlstring(L, value.data(), value.size());
    lua_setglobal(L, name);
  }
  lua_State* L = nullptr;
};

// Turns a string into a Lua literal, so that a path can be pasted into a snippet whatever
// characters it has.
std::string quoted(const std::string& s) { return lua_quote_string(s.data(), s.size()); }

} // namespace

TEST_F(Libkvf, OpenerResults) {
  // Tables compare by identity in Lua, so this shows that the globals and the fields of libkvf are
  // the same tables, not copies.
  EXPECT_EQ(eval(L, "return libkvf.utf8 == utf8 and libkvf.zlib == zlib and libkvf.uuid == uuid "
                    "and libkvf.socket == socket and libkvf.mime == mime"),
            "true");
  EXPECT_EQ(eval(L, "local l = package.loaded return l['libkvf.utf8'] == utf8 and l['libkvf.zlib'] == zlib "
                    "and l['libkvf.uuid'] == uuid and l['libkvf.socket.core'] == socket "
                    "and l['libkvf.mime.core'] == mime"),
            "true");
  // The plain names stay free in package.loaded: only the names with the libkvf prefix are taken,
  // so a require of "socket" is not answered by the built-in core.
  EXPECT_EQ(eval(L, "return tostring(package.loaded.socket) .. tostring(package.loaded.mime)"), "nilnil");
  EXPECT_EQ(eval(L, "return type(socket.gettime) .. type(socket.tcp) .. socket._VERSION:sub(1, 10)"),
            "functionfunctionLuaSocket ");
  EXPECT_EQ(eval(L, "return (mime.b64('hello'))"), "aGVsbG8=");
  const char* replaced[][2] = {
      {"io.open", "utf8.open"},     {"io.popen", "utf8.popen"},   {"os.getenv", "utf8.getenv"},
      {"os.execute", "utf8.execute"}, {"os.remove", "utf8.remove"}, {"os.rename", "utf8.rename"},
      {"loadfile", "utf8.loadfile"}, {"string.upper", "utf8.upper"}, {"string.lower", "utf8.lower"},
  };
  // Functions compare by identity too, so "true" means the stock function has really been replaced
  // by the one in utf8.
  for (auto& pair : replaced)
    EXPECT_EQ(eval(L, std::string("return ") + pair[0] + " == " + pair[1]), "true") << pair[0];
  EXPECT_EQ(eval(L, "return c_traceback()"), "traceback not supported on Windows");
  EXPECT_EQ(eval(L, "return isDebugBuild()"), "false");
  // The pointer size in bits: 64 where pointers have 8 bytes.
  EXPECT_EQ(eval(L, "return getBitness()"), std::to_string(8 * sizeof(void*)));

  // Opening again changes nothing that matters.
  std::string open_before = eval(L, "return tostring(utf8.open)");
  // A second opening must keep the replaced functions, must not register the plain socket name,
  // and must leave the stack empty.
  libkvf_open(L);
  EXPECT_EQ(eval(L, "return io.open == utf8.open and package.loaded.socket == nil"), "true");
  EXPECT_EQ(lua_gettop(L), 0);
  (void)open_before;
}

TEST_F(Libkvf, ClockSleepAndDebugging) {
  double before = std::stod(eval(L, "return timestamp()"));
  eval(L, "msleep(20)");
  double after = std::stod(eval(L, "return timestamp()"));
  // timestamp() counts in seconds and msleep() in milliseconds, so 20 ms is 0.02. The bound is 1
  // ms lower, as the times pass through their rounded text form.
  EXPECT_GE(after - before, 0.019);
  {
    // The braces end this variable's life, so it is restored before the case with the variable
    // unset begins.
    ScopedEnv debugging("KVF_IS_DEBUGGING", "1");
    EXPECT_EQ(eval(L, "return isDebugging()"), "true");
  }
  ScopedEnv not_debugging("KVF_IS_DEBUGGING", nullptr);
  // Without the variable the answer depends on a real debugger, so the expectation is asked for at
  // run time and the test also passes when it is being debugged.
  EXPECT_EQ(eval(L, "return isDebugging()"), kvf_debugger_present() ? "true" : "false");
}

TEST_F(Libkvf, DebugPrint) {
  DebugCapture capture;
  eval(L, "debugPrint(1, nil)");
  // A tab follows every argument, the last one too, unlike the stock print, which puts tabs only
  // between them.
  EXPECT_EQ(DebugCapture::text(), "1\tnil\t\n");
  // The capture only appends, so it has to be emptied before the next exact comparison.
  DebugCapture::text().clear();
  eval(L, "print('a', true, 2.5)"); // print is debugPrint after preparation
  EXPECT_EQ(DebugCapture::text(), "a\ttrue\t2.5\t\n");
  DebugCapture::text().clear();
  eval(L, "debugPrint()");
  EXPECT_EQ(DebugCapture::text(), "\n");
  DebugCapture::text().clear();
  // The second argument fails while it is turned into text. The error message is written, but not
  // the "1" that was already converted: a line comes out whole or not at all.
  eval(L, "debugPrint(1, setmetatable({}, {__tostring = function() error('no text here') end}))");
  EXPECT_NE(DebugCapture::text().find("no text here"), std::string::npos);
  EXPECT_EQ(DebugCapture::text().find("1\t"), std::string::npos);
  DebugCapture::text().clear();
  // The error value is a table and has no text of its own, so a fixed message without a newline
  // stands in for it.
  eval(L, "debugPrint(setmetatable({}, {__tostring = function() error({}) end}))");
  EXPECT_EQ(DebugCapture::text(), "error in debug_print");
}

TEST(NaturalOrder, Table) {
  // Runs of digits compare as numbers, so x2 comes before x10, and letters compare without case.
  // Where the numbers are equal, the one with fewer leading zeros comes first (a10 before a010).
  // The 20-digit case does not fit into 64 bits, so converting the digits to an integer would give
  // a wrong order.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"x2", "x10", -1},        {"x10", "x2", 1},        {"file9.txt", "file10.txt", -1},
      {"abc", "ABD", -1},       {"ABC", "abc", 0},       {"a", "ab", -1},
      {"a2b3", "a2b20", -1},    {"a10", "a010", -1},     {"100", "99", 1},
      {"", "a", -1},            {"99999999999999999999", "100000000000000000000", -1},
      {"Zeta", "alpha", 1},     {"x 1", "x 1", 0},
  };
  for (const Case& c : cases) {
    int r = kvf_natural_compare(c.a, std::strlen(c.a), c.b, std::strlen(c.b));
    // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 first: for r = 7 that
    // is 1 - 0 = 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST_F(Libkvf, LessSortAndCase) {
  EXPECT_EQ(eval(L, "return utf8.less('x2', 'x10')"), "true");
  EXPECT_EQ(eval(L, "return utf8.less('x10', 'x2')"), "false");
  EXPECT_EQ(eval(L, "return utf8.less('abc', 'ABD') and not utf8.less('ABC', 'abc')"), "true");
  // Plain byte order would give B2,a1,b1,b10. The natural order ignores case and reads 10 as a
  // number, which puts B2 between b1 and b10.
  EXPECT_EQ(eval(L, "local t = {'b10', 'B2', 'a1', 'b1'} utf8.sort(t) return table.concat(t, ',')"),
            "a1,b1,B2,b10");
  EXPECT_EQ(eval(L, "return ('Grüße x'):upper()"), "GRüßE X"); // "C" locale: ASCII only
  // The bytes of the umlaut lie outside ASCII and stay as they are; only B and C change.
  EXPECT_EQ(eval(L, "return string.lower('ÄBC')"), "Äbc");
  set("bad", std::string("a\xff\xc3z", 4));
  // The bytes 255 and 195 are not valid UTF-8 here. They must pass through untouched, without an
  // error or a replacement character.
  EXPECT_EQ(eval(L, "return utf8.upper(bad) == 'A\\255\\195Z'"), "true");
}

TEST_F(Libkvf, FilesThroughIo) {
  TempFolder tmp;
  set("dir", tmp.path());
  // The doubled backslash reaches Lua as its escape for a zero byte, so seven bytes are written,
  // with the zero in the middle.
  EXPECT_EQ(eval(L, "local f = io.open(dir .. '/a.txt', 'wb') f:write('one\\0two') return f:close()"), "true");
  EXPECT_EQ(read_file(tmp / "a.txt"), std::string("one\0two", 7));
  // Backslashes separate folders too.
  EXPECT_EQ(eval(L, "local f = io.open(dir .. '\\\\a.txt', 'rb') local s = f:read('*a') f:close() return #s"), "7");
  EXPECT_EQ(eval(L, "for line in io.open(dir .. '/a.txt'):lines() do return 'lines work' end"), "lines work");
  std::string missing = tmp / "missing.txt";
  // A failed open answers nil, "path: reason" and the error number, 2 for a missing file, in the
  // manner of the stock io.open.
  EXPECT_EQ(eval(L, "local f, m, c = io.open(dir .. '/missing.txt') return tostring(f) .. '|' .. m .. '|' .. c"),
            "nil|" + missing + ": No such file or directory|2");
  // The C library can open a folder for reading and fail only at the first read. Here the open
  // itself must already answer nil.
  EXPECT_EQ(eval(L, "local f, m, c = io.open(dir) return tostring(f) .. '|' .. c"), "nil|21"); // EISDIR

  tmp.write("chunk.lua", "return 40 + 2");
  EXPECT_EQ(eval(L, "return loadfile(dir .. '/chunk.lua')()"), "42");
  // The message has the same "path: reason" form as that of io.open.
  EXPECT_EQ(eval(L, "local f, m = loadfile(dir .. '/missing.txt') return tostring(f) .. '|' .. m"),
            "nil|" + missing + ": No such file or directory");

  EXPECT_EQ(eval(L, "return os.rename(dir .. '/a.txt', dir .. '/b.txt')"), "true");
  // a.txt was moved away just above, so this rename fails, and the message names the source, not
  // the target.
  EXPECT_EQ(eval(L, "local ok, m, c = os.rename(dir .. '/a.txt', dir .. '/c.txt') return tostring(ok) .. '|' .. m .. '|' .. c"),
            "nil|" + (tmp / "a.txt") + ": No such file or directory|2");
  EXPECT_EQ(eval(L, "return os.remove(dir .. '/b.txt')"), "true");
  EXPECT_EQ(eval(L, "local ok, m, c = os.remove(dir .. '/b.txt') return tostring(ok) .. '|' .. m .. '|' .. c"),
            "nil|" + (tmp / "b.txt") + ": No such file or directory|2");
  EXPECT_EQ(eval(L, "return utf8.mkdir(dir .. '/new')"), "true");
  // A folder that already exists is answered with false, not with an error.
  EXPECT_EQ(eval(L, "return utf8.mkdir(dir .. '/new')"), "false");
}

TEST_F(Libkvf, DirStatAndFolders) {
  TempFolder tmp;
  tmp.write("b.txt", "bb");
  tmp.write("a.txt", "a");
  tmp.write("sub/inner.txt", "");
  std::filesystem::create_directory(tmp / "other");
  // A link to a folder has to be listed among the folders, so the type must be that of the link's
  // target.
  std::filesystem::create_symlink(tmp / "sub", tmp / "link_to_sub");
  set("dir", tmp.path());
  // A folder's entries come in no fixed order, so both lists are sorted before they are joined.
  // The %s takes a Lua expression for the folder, not a quoted path.
  const char* listing =
      "local files, folders = utf8.dir(%s) table.sort(files) table.sort(folders) "
      "return files.root .. '|' .. table.concat(files, ',') .. '|' .. table.concat(folders, ',')";
  char code[512];
  std::snprintf(code, sizeof code, listing, "dir");
  EXPECT_EQ(eval(L, code), tmp.path() + "/|a.txt,b.txt|link_to_sub,other,sub");
  // With a slash already at the end, root must still end in just one.
  std::snprintf(code, sizeof code, listing, "dir .. '/'");
  EXPECT_EQ(eval(L, code), tmp.path() + "/|a.txt,b.txt|link_to_sub,other,sub");
  // A missing folder raises no error: both lists are empty, root is still set, and the third
  // result is the error number 2.
  EXPECT_EQ(eval(L, "local files, folders, code = utf8.dir(dir .. '/nope') "
                    "return #files .. #folders .. '|' .. code .. '|' .. files.root"),
            "00|2|" + tmp.path() + "/nope/");

  EXPECT_EQ(eval(L, "return utf8.stat(dir).type"), "directory");
  // Type and size are joined without a space, so "regular2" is a regular file of 2 bytes.
  EXPECT_EQ(eval(L, "local s = utf8.stat(dir .. '/b.txt') return s.type .. s.size"), "regular2");
  EXPECT_EQ(eval(L, "return utf8.stat('/dev/null').type"), "character special");
  EXPECT_EQ(eval(L, "local s, m, c = utf8.stat(dir .. '/nope') return tostring(s) .. '|' .. m .. '|' .. c"),
            "nil|" + tmp.path() + "/nope: No such file or directory|2");
  timespec clock{};  // the real clock: the tests hold the C library's time()
  clock_gettime(CLOCK_REALTIME, &clock);
  const long now = static_cast<long>(clock.tv_sec);
  long modified = std::stol(eval(L, "return string.format('%d', utf8.stat(dir .. '/b.txt').modificationTime)"));
  EXPECT_LE(std::labs(modified - now), 60);
  // A key that is missing would show up as "nil" here. The names are the ones scripts have to use,
  // accesTime with a single s included.
  EXPECT_EQ(eval(L, "local s = utf8.stat(dir .. '/b.txt') return type(s.accesTime) .. type(s.creationTime)"),
            "numbernumber");

  char cwd[4096];
  // The working folder belongs to the process, so it is saved here and restored at the end.
  // Otherwise later tests would run inside a folder that tmp has deleted.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(eval(L, "utf8.chdir(dir .. '\\\\sub') return utf8.pwd()"), tmp / "sub");
  // Unlike mkdir, a failed chdir raises an error. Its text starts with the chunk name, which is
  // the snippet itself because eval loads it from a string.
  EXPECT_EQ(eval(L, "utf8.chdir(dir .. '/nope')"), "ERROR: [string \"utf8.chdir(dir .. '/nope')\"]:1: "
                                                 "Can't change directory to " + tmp.path() + "/nope.");
  ASSERT_EQ(chdir(cwd), 0);
}

// utf8.readregular reads a regular file (or a link to one) of at most the
// limit; anything else is refused from its type and size alone, without
// being opened or read: a named pipe nobody writes (an open would wait for
// ever), a link to an endless device, a folder, a file one byte over the
// limit. utf8.scanfolder sees the same types, and a stamp that changes with
// every write of a file, even within one second.
TEST_F(Libkvf, OnlySmallRegularFilesAreRead) {
  TempFolder tmp;
  tmp.write("small.txt", std::string("a\0b", 3));
  // This file and the next lie on both sides of the limit used below: 100 bytes are still read,
  // 101 are refused.
  tmp.write("limit.txt", std::string(100, 'x'));
  tmp.write("over.txt", std::string(101, 'x'));
  tmp.write("long.txt", std::string(8000, 'x'));
  ASSERT_EQ(mkfifo((tmp / "fifo.txt").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", tmp / "zero.txt");
  std::filesystem::create_symlink(tmp / "small.txt", tmp / "link.txt");
  std::filesystem::create_symlink(tmp / "nothing", tmp / "dangling.txt");
  std::filesystem::create_directory(tmp / "folder.txt");
  set("dir", tmp.path());
  // On success the second result is a table with type and size. On failure it is the message, and
  // the third is the kind of refusal, such as "large" or "missing".
  const char* read = "local text, info, what = utf8.readregular(dir .. '/%s', 100) "
                     "if text then return #text .. ' ' .. info.type .. ' ' .. info.size end "
                     "return 'nil ' .. what .. ' ' .. info";
  const struct {
    const char* file;
    const char* answer;
  } cases[] = {
      {"small.txt", "3 regular 3"},
      {"link.txt", "3 regular 3"},
      {"limit.txt", "100 regular 100"},
      {"over.txt", "nil large 101 bytes, more than 100"},
      {"fifo.txt", "nil named pipe a named pipe, not a file"},
      {"zero.txt", "nil character special a device, not a file"},
      {"folder.txt", "nil directory a folder, not a file"},
      {"dangling.txt", "nil missing No such file or directory"},
      {"none.txt", "nil missing No such file or directory"},
  };
  for (const auto& c : cases) {
    char code[512];
    std::snprintf(code, sizeof code, read, c.file);
    EXPECT_EQ(eval(L, code), c.answer) << c.file;
  }
  EXPECT_EQ(eval(L, "return utf8.readregular(dir .. '/small.txt', 100) == 'a\\0b'"), "true");
  // The limit is the caller's: the same 3 bytes that passed at 100 are refused at 2.
  EXPECT_EQ(eval(L, "return utf8.readregular(dir .. '/small.txt', 2) == nil"), "true");
  // With the bytes the file must start with: those are read first, and a
  // file that starts otherwise is read no further (the bytes the process
  // read, from /proc/self/io, around each call).
  EXPECT_EQ(eval(L, "return utf8.readregular(dir .. '/small.txt', 100, 'a\\0bc') == 'a\\0b'"), "true");
  // rchar counts the bytes the process has read, including those of /proc/self/io itself, so a
  // difference under 1000 passes as little. 'xxy' differs from the file at its third byte and
  // gives "foreign" after a short read; 'xxx' matches, and all 8000 bytes are read.
  EXPECT_EQ(eval(L, "local function read() local f = io.open('/proc/self/io') local t = f:read('*a') f:close() "
                    "return tonumber(t:match('rchar: (%d+)')) end "
                    "local function cost(start) local before = read() "
                    "local text, message, what = utf8.readregular(dir .. '/long.txt', 8192, start) "
                    "return (text and #text or what) .. (read() - before < 1000 and ' little' or ' all') end "
                    "return cost('xxy') .. ', ' .. cost('xxx')"),
            "foreign little, 8000 all");
  // A negative limit is a caller's mistake and raises an error that mentions the limit, instead of
  // answering nil.
  EXPECT_EQ(eval(L, "return select(2, pcall(utf8.readregular, dir .. '/small.txt', -1)):match('limit') ~= nil"),
            "true");

  // The lists run in parallel: entry k of each belongs to the same name. Sizes are shown for
  // regular files only. A link appears with its target's type and size, and one whose target is
  // gone appears as missing.
  EXPECT_EQ(eval(L, "local names, types, sizes, stamps = utf8.scanfolder(dir) local t = {} "
                    "for k, name in ipairs(names) do t[#t + 1] = name .. '=' .. types[k] .. "
                    "(types[k] == 'regular' and ':' .. sizes[k] or '') end "
                    "table.sort(t) return table.concat(t, ' ')"),
            "dangling.txt=missing fifo.txt=named pipe folder.txt=directory limit.txt=regular:100 "
            "link.txt=regular:3 long.txt=regular:8000 over.txt=regular:101 small.txt=regular:3 zero.txt=character special");
  // For a missing folder the names are empty and the error number comes as the fifth result.
  EXPECT_EQ(eval(L, "local names, types, sizes, stamps, code = utf8.scanfolder(dir .. '/nope') "
                    "return #names .. ' ' .. code"),
            "0 2");
  // Written to in place, or replaced by another file of the same size, the
  // file stamps otherwise (the stamp of scanfolder and of stat agree). (The
  // file system's clock moves in steps of a few milliseconds: a write in
  // place that keeps the size within one step shows only to a reading.)
  ASSERT_TRUE(eval(L, "local function stampOf(name) local names, _, _, stamps = utf8.scanfolder(dir) "
                      "for k, n in ipairs(names) do if n == name then return stamps[k] end end end "
                      "local a = stampOf('small.txt') assert(a == utf8.stat(dir .. '/small.txt').stamp) "
                      "local f = io.open(dir .. '/small.txt', 'ab') f:write('z') f:close() "
                      "local b = stampOf('small.txt') assert(b ~= a, b) "
                      "assert(utf8.writereplacing(dir .. '/small.txt', 'zzzz')) "
                      "local c = stampOf('small.txt') assert(c ~= b) return 'ok'") == "ok");
}

// utf8.writereplacing puts a file in place whole or not at all: a write the
// file system refuses (here the process's file size limit, as a full disk
// would) answers why and leaves the old file as it was, with no leftover
// beside it.
TEST_F(Libkvf, ReplacingWritesWholeFilesOrNone) {
  TempFolder tmp;
  tmp.write("keep.txt", "old text");
  set("dir", tmp.path());
  EXPECT_EQ(eval(L, "return utf8.writereplacing(dir .. '/new.txt', 'fresh')"), "true");
  EXPECT_EQ(read_file(tmp / "new.txt"), "fresh");

  std::string refused;
  {
    // The limit holds for the whole process, so the braces keep it to this one write. The text is
    // longer than 4 bytes, and the write must therefore fail.
    const kvf_test::FileSizeLimit limit(4);
    ASSERT_TRUE(limit.held());
    refused = eval(L, "local ok, message = utf8.writereplacing(dir .. '/keep.txt', "
                      "'a new text longer than the limit') return tostring(ok) .. ' ' .. message");
  }
  // rfind from position 0 is a test for the start of the string. The message names the temporary
  // file beside the target, whose name goes on after ".new-" in a way the test leaves open.
  EXPECT_EQ(refused.rfind("nil cannot write " + tmp.path() + "/keep.txt.new-", 0), 0u) << refused;
  EXPECT_NE(refused.find("File too large"), std::string::npos) << refused;
  EXPECT_EQ(read_file(tmp / "keep.txt"), "old text");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) files += entry.is_regular_file();
  // Just new.txt and keep.txt; a third would be a temporary file left by the refused write.
  EXPECT_EQ(files, 2);
  // The folder is not created on the way: the temporary file cannot be made, and the message says
  // so.
  const std::string noFolder = eval(L, "return select(2, utf8.writereplacing(dir .. '/none/x.txt', 'x'))");
  EXPECT_EQ(noFolder.rfind("cannot write " + tmp.path() + "/none/x.txt.new-", 0), 0u) << noFolder;
  EXPECT_NE(noFolder.find(": No such file or directory"), std::string::npos) << noFolder;
}

// utf8.lockfolder: a second holder waits at most the time it is given, and
// has the lock once the first lets it go (or is collected).
TEST_F(Libkvf, FolderLocksExcludeEachOther) {
  TempFolder tmp;
  set("dir", tmp.path());
  // Kept in a global, so the lock is still referenced, and held, when the next snippet runs.
  EXPECT_EQ(eval(L, "first = utf8.lockfolder(dir, 0) return type(first)"), "userdata");
  // The lock excludes a second holder within the same process too, and running out of time is an
  // answer of nil with a message, not an error.
  EXPECT_EQ(eval(L, "local second, message = utf8.lockfolder(dir, 20) return tostring(second) .. ' ' .. message"),
            "nil " + tmp.path() + ": Resource temporarily unavailable");
  // Unlocking twice is allowed; after it the folder can be locked again at once, with a wait of 0.
  EXPECT_EQ(eval(L, "first:unlock() first:unlock() second = utf8.lockfolder(dir, 0) return type(second)"),
            "userdata");
  // Nobody calls unlock here. Once the last reference is dropped, collecting the userdata must
  // give the lock back.
  EXPECT_EQ(eval(L, "second = nil collectgarbage() collectgarbage() return type(utf8.lockfolder(dir, 0))"),
            "userdata");
  EXPECT_EQ(eval(L, "return select(2, utf8.lockfolder(dir .. '/none', 0))"),
            tmp.path() + "/none: No such file or directory");
}

TEST_F(Libkvf, Processes) {
  EXPECT_EQ(eval(L, "local p = io.popen('echo hi') local s = p:read('*a') return s .. tostring(p:close())"), "hi\ntrue");
  // close() answers nil for an exit code other than 0, with the code as the third result.
  EXPECT_EQ(eval(L, "local p = io.popen('exit 3') p:read('*a') local ok, m, c = p:close() return tostring(ok) .. '|' .. c"),
            "nil|3");
  // execute answers the program's exit code itself, so 0 means success, although 0 counts as true
  // in a Lua condition.
  EXPECT_EQ(eval(L, "return os.execute('sh -c \"exit 7\"')"), "7");
  EXPECT_EQ(eval(L, "return os.execute('true', true)"), "0");
  // Without a command there is no result at all, not even nil.
  EXPECT_EQ(eval(L, "return select('#', os.execute())"), "0");
  DebugCapture capture;
  // A program that cannot be started is told apart from one that fails: the answer is nil and the
  // error number 2, and the command line goes to the debugger output.
  EXPECT_EQ(eval(L, "local r, c = os.execute('/no/such/program --flag') return tostring(r) .. '|' .. c"), "nil|2");
  EXPECT_NE(DebugCapture::text().find("CreateProcessW failed."), std::string::npos);
  EXPECT_NE(DebugCapture::text().find("/no/such/program --flag"), std::string::npos);

  // Words of the command line are split the Windows way.
  TempFolder tmp;
  set("out", tmp / "args.txt");
  // Writes each argument in brackets, so the file shows where one word ends and the next begins.
  tmp.write("show_args.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$KVF_ARGS_OUT\"\n");
  std::filesystem::permissions(tmp / "show_args.sh", std::filesystem::perms::owner_all);
  ScopedEnv args_out("KVF_ARGS_OUT", (tmp / "args.txt").c_str());
  // After the C++ escapes the third word is a\\\"b. Three backslashes before a quote make one
  // backslash and a literal quote, giving a\"b. The two in c\\d stand before no quote, so both
  // stay.
  std::string command = "\"" + (tmp / "show_args.sh") + "\" plain \"two words\" a\\\\\\\"b c\\\\d";
  set("command", command);
  EXPECT_EQ(eval(L, "return utf8.execute(command)"), "0");
  EXPECT_EQ(read_file(tmp / "args.txt"), "[plain][two words][a\\\"b][c\\\\d]");
}

namespace {
// Programs are launched without waiting for their end, so the file is polled 500 times at 10 ms,
// about 5 seconds. An empty file counts as not yet written, and "" means the time ran out.
std::string wait_for_file(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::string content = read_file(path);
    if (!content.empty()) return content;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}
} // namespace

TEST_F(Libkvf, LaunchAndRevealUseTheDesktopOpener) {
  TempFolder tmp;
  tmp.write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$KVF_OPEN_LOG.tmp\" && mv \"$KVF_OPEN_LOG.tmp\" \"$KVF_OPEN_LOG\"\n");
  std::filesystem::permissions(tmp / "bin/xdg-open", std::filesystem::perms::owner_all);
  std::string path = tmp / "bin";
  const char* old_path = std::getenv("PATH");
  // The test's folder comes first, so its opener wins, and the rest of the path stays because the
  // scripts need mv and the shell's other tools.
  ScopedEnv search(("PATH"), (path + ":" + (old_path ? old_path : "/usr/bin:/bin")).c_str());
  ScopedEnv log("KVF_OPEN_LOG", (tmp / "log.txt").c_str());
  std::string document = tmp.write("docs/readme.txt", "hello");
  set("doc", document);
  EXPECT_EQ(eval(L, "return utf8.launch(doc)"), "true");
  EXPECT_EQ(wait_for_file(tmp / "log.txt"), document);
  // Without this the next wait would be satisfied at once by the old log.
  std::filesystem::remove(tmp / "log.txt");
  EXPECT_EQ(eval(L, "return utf8.reveal(doc)"), "true");
  // Revealing a document passes the opener the folder that holds it, not the document.
  EXPECT_EQ(wait_for_file(tmp / "log.txt"), tmp / "docs");

  // A program is run with its parameters.
  tmp.write("tool.sh", "#!/bin/sh\nprintf '%s+%s' \"$1\" \"$2\" > \"$KVF_OPEN_LOG\"\n");
  std::filesystem::permissions(tmp / "tool.sh", std::filesystem::perms::owner_all);
  std::filesystem::remove(tmp / "log.txt");
  set("tool", tmp / "tool.sh");
  // The parameters come as one string and are split at spaces outside quotes, so the tool gets two
  // arguments: first, and second one.
  EXPECT_EQ(eval(L, "return utf8.launch(tool, 'first \"second one\"')"), "true");
  EXPECT_EQ(wait_for_file(tmp / "log.txt"), "first+second one");

  // The folder does not exist, so no opener can be found and launch must answer false. The
  // variables are restored in reverse order, this one back to the test's path and then search to
  // the original.
  ScopedEnv no_opener("PATH", (tmp / "empty").c_str());
  EXPECT_EQ(eval(L, "return utf8.launch(doc)"), "false");
}

namespace {
// Lower-case hexadecimal digits with '-' exactly where the form has one
// ("8-4-4-4-12" or 32 digits).
bool has_uuid_form(const std::string& s, bool dashes) {
  // With the length fixed first, the loop below has to check only what stands at each position.
  if (s.size() != (dashes ? 36u : 32u)) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // The groups have 8, 4, 4, 4 and 12 digits, so the dashes stand at 8, 13, 18 and 23.
    bool dash_here = dashes && (i == 8 || i == 13 || i == 18 || i == 23);
    char c = s[i];
    if (dash_here ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
} // namespace

TEST_F(Libkvf, Uuids) {
  std::string a = eval(L, "return uuid.generate()");
  std::string b = eval(L, "return uuid.generate()");
  EXPECT_TRUE(has_uuid_form(a, true)) << a;
  EXPECT_EQ(a[14], '4') << a; // random (version 4)
  // The top two bits of this digit are 10 in a standard UUID, which leaves the values 8, 9, a and
  // b.
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos) << a;
  EXPECT_NE(a, b);
  std::string hex = eval(L, "return uuid.generateHex()");
  EXPECT_TRUE(has_uuid_form(hex, false)) << hex;
  // Python's uuid module reads the text form as the same value.
  std::string command = std::string(KVF_PYTHON) + " -c 'import uuid,sys; print(str(uuid.UUID(sys.argv[1])))' " + a;
  EXPECT_EQ(kvf_test::command_output(command), a + "\n");
}

namespace {

// The same seed gives the same bytes, so a failure can be repeated. Each byte is the low eight
// bits of one number.
std::string random_bytes(size_t n, unsigned seed) {
  kvf_srand(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(kvf_rand() & 0xff);
  return s;
}

std::string run_python(const std::string& script_path) {
  return kvf_test::command_output(std::string(KVF_PYTHON) + " '" + script_path + "'");
}

} // namespace

TEST_F(Libkvf, ZlibAgainstPython) {
  TempFolder tmp;
  std::vector<std::string> inputs = {
      "a",
      std::string(100000, '\0'),
      random_bytes(100, 1),          // incompressible and small: the gzip wrapper needs room
      random_bytes(200000, 2),       // output well over 64 KiB
      std::string("text with \0 zero bytes \0 inside", 32),
  };
  // Text repeated so that the inflated result spans more than 20 pieces.
  std::string repeated;
  // A line is 21 characters plus the digits of i, so the 40000 lines make 1,028,890 bytes.
  for (int i = 0; i < 40000; ++i) repeated += "line " + std::to_string(i) + " of a long text\n";
  inputs.push_back(repeated);

  // The script finds its data in its own folder, taken from the path it was started with.
  std::string py = "import zlib, sys\nd = sys.argv[0].rsplit('/', 1)[0]\n";
  py += "for i in range(" + std::to_string(inputs.size()) + "):\n";
  py += "    raw = open(f'{d}/in{i}', 'rb').read()\n";
  py += "    z = open(f'{d}/z{i}', 'rb').read()\n";
  py += "    g = open(f'{d}/g{i}', 'rb').read()\n";
  // Three answers per input: the zlib form unpacks to the original, the gzip form has its
  // signature and unpacks too, and the zlib bytes equal Python's own at level 9.
  py += "    print(i, zlib.decompress(z) == raw, g[:2] == b'\\x1f\\x8b' and zlib.decompress(g, 31) == raw,\n";
  py += "          z == zlib.compress(raw, 9))\n";
  py += "    open(f'{d}/pz{i}', 'wb').write(zlib.compress(raw, 9))\n";
  // Window bits of 31 are 16 for the gzip wrapper plus 15 for the largest window. These files are
  // for the opposite direction: packed by Python, unpacked by Lua below.
  py += "    c = zlib.compressobj(9, zlib.DEFLATED, 31, 8)\n";
  py += "    open(f'{d}/pg{i}', 'wb').write(c.compress(raw) + c.flush())\n";
  tmp.write("check.py", py);

  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string n = std::to_string(i);
    tmp.write("in" + n, inputs[i]);
    set("raw", inputs[i]);
    // Lua writes the packed bytes itself and answers only their length, so a failure is easy to
    // tell by the word ERROR.
    std::string z = eval(L, "local z = zlib.compress(raw) local f = io.open(" + quoted(tmp / ("z" + n)) +
                                ", 'wb') f:write(z) f:close() return #z");
    std::string g = eval(L, "local g = zlib.compress(raw, true) local f = io.open(" + quoted(tmp / ("g" + n)) +
                                ", 'wb') f:write(g) f:close() return #g");
    ASSERT_EQ(z.find("ERROR"), std::string::npos) << z;
    ASSERT_EQ(g.find("ERROR"), std::string::npos) << g;
  }
  // Has to run between the two loops: it reads the files of the first and writes the pz and pg
  // files the second one unpacks.
  std::string report = run_python(tmp / "check.py");
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_NE(report.find(std::to_string(i) + " True True True"), std::string::npos) << report;
    std::string n = std::to_string(i);
    for (const char* kind : {"pz", "pg"}) {
      set("packed", read_file(tmp / (kind + n)));
      set("raw", inputs[i]);
      // decompress is not told the format, so it has to recognise zlib and gzip from the data.
      EXPECT_EQ(eval(L, "return zlib.decompress(packed) == raw"), "true") << kind << i;
    }
  }
  // Empty input gives empty output in all three calls, not a stream with just a header, so only
  // the two separators remain.
  EXPECT_EQ(eval(L, "return zlib.compress('') .. '|' .. zlib.decompress('') .. '|' .. zlib.compress('', true)"), "||");

  set("packed", read_file(tmp / "pz3").substr(0, 5000));
  // The stream is cut after 5000 bytes, far short of its 200000 bytes of random data. Running out
  // of input must raise zlib's buffer error, -5, and not hand back the part already unpacked.
  EXPECT_EQ(eval(L, "local ok, m = pcall(zlib.decompress, packed) return tostring(ok) .. '|' .. m"),
            "false|zlib inflate error -5");
  set("packed", "this is not a zlib stream");
  // A zlib header read as a 16-bit number is a multiple of 31. The letters "th" give 29800, which
  // leaves 9, so this is a data error, -3.
  EXPECT_EQ(eval(L, "local ok, m = pcall(zlib.decompress, packed) return m"), "zlib inflate error -3");
  EXPECT_EQ(lua_gettop(L), 0);
}
