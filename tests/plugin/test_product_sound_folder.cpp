// The player's sounds' folder through the product's scripts: each instance
// is a Lua state with the engine's own script library, the controller
// script, and a stand-in for the engine (synth.*) whose program table, sent
// messages, clock and applied programs the test reads and moves. Checked:
// what the editor's list shows for every kind of file, the program numbers
// as instances save, delete, rename and bring back sounds, the name a state
// and a program change give, a save that cannot be written, names, the mark
// after a host's round trip, and text read in linear time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "lua/libkvf.h"
#include "tests/lua/lua_test_helpers.h"
#include "tests/plugin/sound_folder_fixture.h"
#include "tests/support/file_size_limit.h"

namespace {

class SoundFolder : public SoundFolderStates {};

// Every file whose name ends in ".txt" (in any case) stands in the list the
// editor reads: a sound of the player's with its program number, and every
// other one greyed (kind x) with the reason; only regular files are read,
// and never beyond the size limit. The factory sounds come first with
// their numbers and families.
TEST_F(SoundFolder, TheListAccountsForEveryFileAndReadsOnlySmallRegularFiles) {
  lua_State* a = instance();
  EXPECT_EQ(ask(a, "#engine.sent"), "0");  // the list only when the editor asks
  in(a, "callbacks.dispatchGUIMessage('sound list')");
  const std::string factory = ask(a, "engine.last('sounds ')");
  EXPECT_EQ(factory.substr(0, factory.find('\n', 20)), "sounds 16\n0\tf\tBars\tGlockenspiel\t");
  EXPECT_NE(factory.find("\n15\tf\tPipes\tStamping Tube\t"), std::string::npos);
  EXPECT_EQ(factory.find("\n16\t"), std::string::npos);  // nothing of the player's yet

  const std::string sound = soundText(a, -20);
  file("Alpha.txt", sound);
  file("beta.txt", soundText(a, -21));
  file("Changing.txt", soundText(a, -22));
  file("Binary.txt", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18) + std::string(600, '\x01'));
  file("Huge.txt", "");
  std::filesystem::resize_file(folder() + "/Huge.txt", 300u * 1024 * 1024);
  ASSERT_EQ(mkfifo((folder() + "/Fifo.txt").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", folder() + "/Zero.txt");
  std::filesystem::create_symlink(folder() + "/nothing", folder() + "/Dangling.txt");
  std::filesystem::create_directory(folder() + "/Folder.txt");
  file("A name that is longer than forty bytes, quite.txt", sound);
  file("marimba.txt", sound);
  file("Upper.TXT", sound);
  file(" Blank.txt", sound);
  file("Back\\slash.txt", sound);
  file("Turn\xE2\x80\xAE" "ed.txt", sound);
  file("\xEF\xBB\xBF" "Bom.txt", sound);
  file("Not\xFF" "UTF-8.txt", sound);
  file("Tab\tName.txt", sound);
  file(".hidden.txt", sound);
  file("notes.md", sound);

  // What is read, and how much: utf8.readregular is the only way in.
  in(a, "reads = {} local read = utf8.readregular "
        "utf8.readregular = function(path, limit, start) reads[#reads + 1] = path:match('[^/]*$') .. ':' .. limit "
        "return read(path, limit, start) end "
        "io.open = function(path) error('io.open ' .. path) end");
  in(a, "engine.later() callbacks.dispatchGUIMessage('sound list')");
  const std::string expected =
      "-\tx\t\t Blank.txt\tthe name starts or ends with a blank\n"
      "-\tx\t\tA name that is longer than forty bytes, quite.txt\tthe name is longer than 40 bytes\n"
      "16\tu\t\tAlpha\t\n"
      "-\tx\t\tBack\\slash.txt\tthe name holds / or \\\n"
      "17\tu\t\tbeta\t\n"
      "-\tx\t\tBinary\tnot a sound of this instrument: the first line is not \"Zelphar 2 state 5\"\n"
      "18\tu\t\tChanging\t\n"
      "-\tx\t\tDangling\ta link to nothing\n"
      "-\tx\t\tFifo\ta named pipe, not a file\n"
      "-\tx\t\tFolder\ta folder, not a file\n"
      "-\tx\t\tHuge\t314572800 bytes: a sound file holds at most 8192\n"
      "-\tx\t\tmarimba.txt\t\"Marimba\" is a factory sound\n"
      "-\tx\t\tNot\xEF\xBF\xBDUTF-8.txt\tthe name is not UTF-8 text\n"
      "-\tx\t\tTab\xEF\xBF\xBDName.txt\tthe name holds a control character\n"
      "-\tx\t\tTurn\xEF\xBF\xBD" "ed.txt\tthe name holds a direction mark (U+202E)\n"
      "-\tx\t\tUpper.TXT\tthe name ends in \".TXT\": a sound file's ends in \".txt\"\n"
      "-\tx\t\tZero\ta device, not a file\n"
      "-\tx\t\t\xEF\xBF\xBD" "Bom.txt\tthe name holds a byte-order mark";
  EXPECT_EQ(ask(a, "engine.userLines()"), expected);
  // Asked for: the three sounds and the binary file, each once, and the
  // pipe, the device and the folder, which utf8.readregular refuses from
  // their type without opening them (test_libkvf.cpp); the huge file is
  // refused from its size and the refused names are never looked at. The
  // index, three times: once a look, and before the lock for the look that
  // found files not yet read.
  in(a, "table.sort(reads)");
  EXPECT_EQ(ask(a, "table.concat(reads, ' ')"),
            "Alpha.txt:8192 Binary.txt:8192 Changing.txt:8192 Fifo.txt:8192 Folder.txt:8192 "
            "Program numbers:65536 Program numbers:65536 Program numbers:65536 Zero.txt:8192 beta.txt:8192");
  EXPECT_EQ(ask(a, "engine.table()"), "16=-20 17=-21 18=-22");

  // A file that changes between the listing and its choice: the choice
  // reads what is there now, and refuses it.
  file("Changing.txt", "Zelphar 2 state 2\nvolume=oops\n");
  in(a, "callbacks.dispatchGUIMessage('sound chosen ' .. engine.index('Changing') .. ' Changing')");
  EXPECT_EQ(ask(a, "engine.last('sound error')"),
            "sound error \"Changing\": not a sound of this instrument: line 2: \"oops\" is not a number");
  EXPECT_EQ(ask(a, "engine.last('sound current')"), "sound current 0 0 ");
  // Listed again, it stays greyed with its number, which now plays nothing.
  in(a, "callbacks.dispatchGUIMessage('sound list')");
  EXPECT_NE(ask(a, "engine.userLines()").find("18\tx\t\tChanging\tnot a sound of this instrument"),
            std::string::npos);
  EXPECT_EQ(ask(a, "engine.table()"), "16=-20 17=-21 18=-");
}

// Two instances over one folder: one saves, saves again, deletes, brings
// back and renames sounds while the other plays them by program change;
// every number keeps naming its sound in both, the second one hears of a
// change within a second, and a third instance made later has the same
// table.
TEST_F(SoundFolder, ProgramNumbersStayWithTheirSoundsAcrossInstances) {
  lua_State* a = instance();
  lua_State* b = instance();
  in(a, "engine.save('Mine', -20)");
  EXPECT_EQ(ask(a, "engine.table()"), "16=-20");
  EXPECT_EQ(ask(a, "engine.last('sound current')"), "sound current 17 0 Mine");
  in(b, "callbacks.idle()");
  EXPECT_EQ(ask(b, "engine.table()"), "");  // not yet looked
  in(b, "engine.later()");
  EXPECT_EQ(ask(b, "engine.table()"), "16=-20");

  // A sound that sorts first takes the next number; Mine keeps 16.
  in(a, "engine.save('Aaa', -25)");
  EXPECT_EQ(ask(a, "engine.table()"), "16=-20 17=-25");
  EXPECT_NE(ask(a, "engine.last('sounds ')").find("\n17\tu\t\tAaa\t\n16\tu\t\tMine\t"), std::string::npos);
  // Mine saved again with other values: the other instance plays the new ones.
  in(a, "engine.save('Mine', -30)");
  in(b, "engine.later()");
  EXPECT_EQ(ask(b, "engine.table()"), "16=-30 17=-25");
  in(b, "engine.play(16) callbacks.idle()");
  EXPECT_NE(ask(b, "callbacks.saveState()").find("\nsound=Mine\nvolume=-30\n"), std::string::npos);

  // Mine deleted in the first instance. The second plays 16 before it has
  // looked: the old Mine plays, and its state says so.
  in(b, "engine.play(17) callbacks.idle()");
  in(a, "callbacks.dispatchGUIMessage('sound delete ' .. engine.index('Mine'))");
  EXPECT_EQ(ask(a, "engine.table()"), "16=- 17=-25");
  in(b, "engine.play(16) callbacks.idle()");
  EXPECT_NE(ask(b, "callbacks.saveState()").find("\nsound=Mine\nvolume=-30\n"), std::string::npos);
  // Once it has looked, 16 plays nothing: the values and the name stay.
  in(b, "engine.later() engine.play(17) callbacks.idle() engine.play(16) callbacks.idle()");
  EXPECT_EQ(ask(b, "engine.table()"), "16=- 17=-25");
  EXPECT_NE(ask(b, "callbacks.saveState()").find("\nsound=Aaa\nvolume=-25\n"), std::string::npos);

  // Brought back, Mine has 16 again; deleted again, a new sound takes the
  // lowest free number, and Mine, brought back then, the next.
  in(a, "callbacks.dispatchGUIMessage('sound undelete')");
  EXPECT_EQ(ask(a, "engine.table()"), "16=-30 17=-25");
  in(a, "callbacks.dispatchGUIMessage('sound delete ' .. engine.index('Mine'))");
  in(a, "engine.save('New', -35)");
  in(a, "callbacks.dispatchGUIMessage('sound undelete')");
  EXPECT_EQ(ask(a, "engine.table()"), "16=-35 17=-25 18=-30");
  in(a, "callbacks.dispatchGUIMessage('sound undelete')");
  EXPECT_EQ(ask(a, "engine.last('sound error')"), "sound error no deleted sound to bring back");

  // Renamed outside the instrument (the inode goes with it): the number too.
  std::filesystem::rename(folder() + "/Aaa.txt", folder() + "/Zed.txt");
  in(b, "engine.later() callbacks.dispatchGUIMessage('sound list')");
  EXPECT_EQ(ask(b, "engine.table()"), "16=-35 17=-25 18=-30");
  EXPECT_NE(ask(b, "engine.last('sounds ')").find("\n17\tu\t\tZed\t"), std::string::npos);
  lua_State* c = instance();
  EXPECT_EQ(ask(c, "engine.table()"), "16=-35 17=-25 18=-30");
  in(c, "engine.play(17) callbacks.idle()");
  EXPECT_NE(ask(c, "callbacks.saveState()").find("\nsound=Zed\nvolume=-25\n"), std::string::npos);
  // A number that is not taken changes nothing.
  in(c, "engine.play(19) callbacks.idle()");
  EXPECT_NE(ask(c, "callbacks.saveState()").find("\nsound=Zed\nvolume=-25\n"), std::string::npos);
}

// The 112 numbers of the player's go in name order to the sounds that can
// be read; beyond them, a sound is listed without one; a file copied into
// the folder is listed when the editor asks; the index keeps the numbers
// as text a player can read.
TEST_F(SoundFolder, NumbersRunOutAfter112AndTheIndexKeepsThem) {
  lua_State* a = instance();
  const std::string text = soundText(a, -20);
  for (int k = 0; k < 115; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "Sound %03d.txt", k);
    file(name, k == 3 ? "junk" : text);
  }
  in(a, "callbacks.dispatchGUIMessage('sound list')");
  const std::string lines = ask(a, "engine.userLines()");
  EXPECT_NE(lines.find("18\tu\t\tSound 002\t\n-\tx\t\tSound 003\t"), std::string::npos);
  EXPECT_NE(lines.find("127\tu\t\tSound 112\t\n-\tu\t\tSound 113\t\n-\tu\t\tSound 114\t"), std::string::npos);
  std::ifstream index(folder() + "/Program numbers");
  std::string first, second;
  std::getline(index, first);
  std::getline(index, second);
  EXPECT_EQ(first, "Zelphar 2 program numbers 1");
  EXPECT_EQ(second.substr(0, second.find('\t', 3)), "16\tSound 000");
}

// A state names the sound whose values it holds. After a state naming a
// sound that cannot be read (broken, or gone), its values play under its
// name with the mark, and the state saved then names it again; never the
// sound chosen before. A name no sound can have is no name.
TEST_F(SoundFolder, AStateKeepsTheNameOfASoundThatCannotBeRead) {
  file("Broken.txt", "Zelphar 2 state 2\nvolume=-6\n");
  lua_State* a = instance();
  in(a, "library.apply(library.valuesOf(library.factory[1]), synth) "
        "callbacks.dispatchGUIMessage('sound chosen 1 Glockenspiel')");
  EXPECT_EQ(ask(a, "engine.last('sound current')"), "sound current 1 0 Glockenspiel");
  const struct {
    const char* name;
    const char* shown;
    const char* saved;  // the sound the state saved then names
  } cases[] = {{"Broken", "sound current 17 1 Broken", "\nsound=Broken\n"},
               {"Gone", "sound current 0 1 Gone", "\nsound=Gone\n"},
               {"marimba", "sound current 0 0 ", nullptr},
               {" Gone", "sound current 0 0 ", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in(a, std::string("tom = library.valuesOf(library.factory[11]) "
                      "callbacks.restoreState(library.stateText(tom, '") + c.name + "'))");
    EXPECT_EQ(ask(a, "engine.last('sound current')"), c.shown);
    const std::string state = ask(a, "callbacks.saveState()");
    if (c.saved) EXPECT_NE(state.find(c.saved), std::string::npos) << state;
    else EXPECT_EQ(state.find("sound="), std::string::npos) << state;
    EXPECT_NE(state.find("\nvolume=-6.30000019\n"), std::string::npos) << state;
    in(a, "callbacks.dispatchGUIMessage('sound chosen 1 Glockenspiel')");
  }
  in(a, "callbacks.restoreState(library.stateText(tom, 'Tom'))");
  EXPECT_EQ(ask(a, "engine.last('sound current')"), "sound current 11 0 Tom");
}

// The mark compares in the precision a host's round trip keeps: the Tom's
// Volume of -6.3 dB through a host (normalised, a 32-bit float, back to
// the plain value, stored as a 32-bit float) is no change; a tenth of a dB
// is.
TEST_F(SoundFolder, TheMarkKeepsTheHostsRoundTrip) {
  lua_State* a = instance();
  in(a, "library.apply(library.valuesOf(library.factory[11]), synth) "
        "callbacks.dispatchGUIMessage('sound chosen 11 Tom')");
  in(a, "local p = appParams[1] "
        "local back = library.toFloat(params.fromNormal(p, library.toFloat(params.toNormal(p, -6.3)))) "
        "roundTrip = string.format('%.9g', back) synth.setParameter(1, back) callbacks.idle()");
  EXPECT_EQ(ask(a, "roundTrip"), "-6.30000019");
  EXPECT_EQ(ask(a, "engine.last('sound current')"), "sound current 11 0 Tom");
  in(a, "callbacks.restoreState(callbacks.saveState())");
  EXPECT_EQ(ask(a, "engine.last('sound current')"), "sound current 11 0 Tom");
  in(a, "synth.setParameter(1, -6.2) callbacks.idle()");
  EXPECT_EQ(ask(a, "engine.last('sound current')"), "sound current 11 1 Tom");
}

// A save that cannot write the whole file (here the process's file size
// limit refuses the writes, as a full disk does) says why and leaves the
// sound of that name as it was.
TEST_F(SoundFolder, ASaveThatCannotBeWrittenKeepsTheOldSound) {
  lua_State* a = instance();
  in(a, "engine.save('Keep', -20)");
  std::ifstream before(folder() + "/Keep.txt");
  const std::string kept((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
  ASSERT_NE(kept.find("\nvolume=-20\n"), std::string::npos);

  {
    const kvf_test::FileSizeLimit limit(10);
    ASSERT_TRUE(limit.held());
    in(a, "engine.save('Keep', -40) callbacks.idle()");
  }

  const std::string error = ask(a, "engine.last('sound error')");
  EXPECT_EQ(error.rfind("sound error cannot save \"Keep\": cannot write " + folder() + "/Keep.txt.new-", 0), 0u)
      << error;
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  std::ifstream after(folder() + "/Keep.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), kept);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), std::filesystem::directory_iterator()),
            2);  // Keep.txt and the index
  EXPECT_EQ(ask(a, "engine.last('sound current')"), "sound current 17 1 Keep");
}

// Names a player can read: UTF-8 text without control characters,
// direction marks, invisible characters or a byte-order mark, blanks only
// inside; a typed name loses the blanks around it.
TEST_F(SoundFolder, NamesAreTextAPlayerCanRead) {
  lua_State* a = instance();
  const struct {
    std::string typed, answer;
  } cases[] = {
      {"  My Bell ", "My Bell"},
      {"Gl\xC3\xB6" "ckchen", "Gl\xC3\xB6" "ckchen"},
      {"\xE9\x90\x98 2", "\xE9\x90\x98 2"},
      {"Marimba 2", "Marimba 2"},
      {std::string(40, 'x'), std::string(40, 'x')},
      {"", "nil the name is empty"},
      {std::string(41, 'x'), "nil the name is longer than 40 bytes"},
      {"a/b", "nil the name holds / or \\"},
      {"a\\b", "nil the name holds / or \\"},
      {".x", "nil the name starts with a dot"},
      {"a\x7f" "b", "nil the name holds a control character"},
      {"a\xC2\x85" "b", "nil the name holds a control character"},
      {"abc\xE2\x80\xAE" "def", "nil the name holds a direction mark (U+202E)"},
      {"ab\xE2\x81\xA6" "c", "nil the name holds a direction mark (U+2066)"},
      {"a\xE2\x80\x8B" "b", "nil the name holds an invisible character (U+200B)"},
      {"a\xC2\xAD" "b", "nil the name holds an invisible character (U+00AD)"},
      {"\xEF\xBB\xBF" "Bell", "nil the name holds a byte-order mark"},
      {"a\xFF", "nil the name is not UTF-8 text"},
      {"a\xC0\xAF", "nil the name is not UTF-8 text"},       // an overlong '/'
      {"a\xED\xA0\x80", "nil the name is not UTF-8 text"},   // a surrogate
      {"a\xE2\x82", "nil the name is not UTF-8 text"},       // cut short
      {"\xC2\xA0" "Bell", "nil the name starts or ends with a blank"},
      {"MARIMBA", "nil \"Marimba\" is a factory sound"},
      // A factory sound's former name stays taken: a session that names it
      // finds the factory sound.
      {"bottle", "nil \"Bottle\" is the former name of the factory sound \"Stamping Tube\""},
  };
  for (const auto& c : cases) {
    setText(a, "typed", c.typed);
    EXPECT_EQ(ask(a, "(function() local n, why = library.checkName(typed) return n or 'nil ' .. why end)()"),
              c.answer)
        << c.typed;
  }
}

// The guide and the code agree on the limits and the files they name.
TEST_F(SoundFolder, TheGuideSaysWhatTheCodeDoes) {
  lua_State* a = instance();
  in(a, "guide = io.open('" + std::string(KVF_SOURCE_DIR) + "/docs/guide.md'):read('*a')");
  for (const char* said : {"'larger than ' .. library.MAX_FILE_BYTES .. ' bytes'",
                           "'at most ' .. library.MAX_NAME_LENGTH",
                           "'There are ' .. (library.LAST_PROGRAM - library.FIRST_PROGRAM + 1) .. ' numbers'",
                           "'from ' .. library.FIRST_PROGRAM .. ' to ' .. library.LAST_PROGRAM",
                           "'`' .. library.NUMBERS_FILE .. '`'", "'`' .. library.TRASH_FOLDER .. '`'"})
    EXPECT_EQ(ask(a, std::string("guide:find(") + said + ", 1, true) ~= nil"), "true") << said;
}

// Reading text takes time in proportion to its length, whatever runs of
// blanks it holds: every reader is given a megabyte of blanks between two
// other characters (which takes a reader whose time grows with the square
// of a run an hour) and answers what it should. A reader that has not
// answered within 60 s stops the test program.
TEST_F(SoundFolder, LongRunsOfBlanksAreReadInLinearTime) {
  lua_State* a = instance();
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!wake.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
      ADD_FAILURE() << "a reader took more than 60 s over a megabyte of blanks";
      std::fflush(nullptr);
      std::_Exit(1);
    }
  });
  in(a, R"(
    local n = 1048576
    local blanks, header = (' '):rep(n), library.STATE_HEADER .. ' ' .. library.STATE_VERSION .. '\n'
    local answers = {
      #util.trim('a' .. blanks .. 'b'),
      util.trim(('\n'):rep(n) .. 'a' .. (' \t'):rep(n)),
      tostring(util.textToNumber(blanks .. '1' .. blanks .. 'x')),
      util.textToNumber(blanks .. '-6' .. ('\t'):rep(n)),
      select(2, library.checkName(' x' .. ('\t'):rep(n) .. 'y ')),
      library.readState(header .. 'volume=' .. blanks .. '-6' .. blanks .. '\n' .. (' \n'):rep(n), false)[1],
      select(2, library.readState(header .. (' \r\n'):rep(n) .. 'volume=-6 ' .. blanks, true)),
    }
    callbacks.restoreState(header .. 'sound=' .. blanks .. 'x' .. blanks)
    answers[#answers + 1] = engine.last('sound current')
    read = table.concat(answers, ' | ')
  )");
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  wake.notify_one();
  watchdog.join();
  EXPECT_EQ(ask(a, "read"), "1048578 | a | nil | -6 | the name is longer than 40 bytes | -6 | the value of " +
                                   ask(a, "appParams[2].key") + " is missing | sound current 0 0 ");
}

}  // namespace
