#include "host/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "host/fake_host.hpp"
#include "host/file_internals.hpp"
#include "host/locks.hpp"
#include "host/test_processes.hpp"

namespace host {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return join(fake.temp_dir().string(), name); }
  void put(const std::string& name, std::string_view bytes) {
    ASSERT_TRUE(write_file(path(name), bytes));
  }
  // Changes by exact name, outside resolve, as another program makes them.
  void make(const std::string& name) {
    int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  void moved(const std::string& from, const std::string& to) {
    ASSERT_EQ(::rename(path(from).c_str(), path(to).c_str()), 0) << from;
  }
  FakeHost fake;
};

TEST(PathsTest, DosPathAndJoin) {
  EXPECT_EQ(dos_path("C:\\SBBS\\XTRN\\THWN\\"), "C:/SBBS/XTRN/THWN/");
  EXPECT_EQ(dos_path("pass/word"), "pass/word");
  struct Case {
    const char* dir;
    const char* name;
    const char* want;
  } cases[] = {
      {"", "DATA.CFG", "DATA.CFG"},
      {"/sbbs/node1", "XTRN.DAT", "/sbbs/node1/XTRN.DAT"},
      {"/sbbs/node1/", "XTRN.DAT", "/sbbs/node1/XTRN.DAT"},
      {"/sbbs/node1//", "/XTRN.DAT", "/sbbs/node1/XTRN.DAT"},
      {"/", "etc", "/etc"},
  };
  std::string reused = "what the last join left, longer than any of these";
  for (const auto& c : cases) {
    EXPECT_EQ(join(c.dir, c.name), c.want) << c.dir << " + " << c.name;
    join_into(reused, c.dir, c.name);
    EXPECT_EQ(reused, c.want) << c.dir << " + " << c.name;
  }
}

TEST(PathsTest, AbsolutePathIsLexical) {
  EXPECT_EQ(absolute_path("/a/b/../c/./d"), "/a/c/d");
  EXPECT_EQ(absolute_path("/../.."), "/");
  EXPECT_EQ(absolute_path("x/y"), join(current_dir(), "x/y"));
  struct Case {
    const char* path;
    const char* base;
    const char* want;
  } cases[] = {
      {"/sbbs/xtrn/thwn/1.CFG", "/x", "/sbbs/xtrn/thwn/1.CFG"},
      {"/", "/x", "/"},
      {"/sbbs/node1/", "/x", "/sbbs/node1"},
      {"/sbbs//node1", "/x", "/sbbs/node1"},
      {"/sbbs/.", "/x", "/sbbs"},
      {"/sbbs/..", "/x", "/"},
      {"/sbbs/.hidden/..x", "/x", "/sbbs/.hidden/..x"},
      {"1.CFG", "/sbbs/xtrn/thwn", "/sbbs/xtrn/thwn/1.CFG"},
      {"../1.CFG", "/sbbs/xtrn/thwn/", "/sbbs/xtrn/1.CFG"},
      {"", "/sbbs", "/sbbs"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(absolute_path(c.path, c.base), c.want) << c.path << " in " << c.base;
}

TEST_F(FilesTest, ResolvesEachComponentWithoutRegardToCase) {
  ASSERT_TRUE(make_directory(path("Menus")));
  put("Menus/Main.CMD", "x");
  EXPECT_EQ(resolve(path("MENUS/main.cmd")), path("Menus/Main.CMD"));
  EXPECT_TRUE(file_exists(path("menus/MAIN.cmd")));
  EXPECT_TRUE(dir_exists(path("MENUS")));
  EXPECT_FALSE(file_exists(path("MENUS")));
  EXPECT_FALSE(dir_exists(path("menus/main.cmd")));
  // Doubled and trailing separators are read as one.
  EXPECT_EQ(resolve(path("MENUS//main.cmd")), path("Menus/Main.CMD"));
  EXPECT_EQ(resolve(path("MENUS//new.cmd")), path("Menus/new.cmd"));
  EXPECT_EQ(resolve(path("MENUS//")), path("Menus/"));
  EXPECT_EQ(read_file(path("menus//main.CMD")), "x");
}

TEST_F(FilesTest, ExactNameWinsOverCaseVariants) {
  put("data.cfg", "lower");
  // A second variant can only be made by the exact name, outside resolve.
  int fd = ::open(path("DATA.CFG").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "upper", 5), 5);
  ::close(fd);
  EXPECT_EQ(read_file(path("DATA.CFG")), "upper");
  EXPECT_EQ(read_file(path("data.cfg")), "lower");
  // Neither matches exactly: the choice is the same on every run.
  EXPECT_EQ(resolve(path("Data.Cfg")), path("DATA.CFG"));
}

// Among many names, some alike but for case, others but for bytes past
// ASCII, a name is found as itself when it is there, else as its first case
// variant by byte order (bytes compared unsigned, only ASCII letters folded):
// in a folder listed whole, in one whose names came by notices, and in one
// whose notices took most of its names away again.
TEST_F(FilesTest, CaseVariantsAreChosenAmongManyByByteOrder) {
  const char* names[] = {"ab",  "aB", "Ab", "a",         "a.b",       "A.B",   "b",      "zz",
                         "Zz~", "~",  "_x", "\xe9t\xe9", "\xc9T\xc9", "x\x80", "X\x80Y", "9.DAT"};
  struct Case {
    const char* asked;
    const char* want;  // null: none
  } cases[] = {
      {"AB", "Ab"},  // none exact: "A" sorts before "a"
      {"ab", "ab"},
      {"aB", "aB"},
      {"A", "a"},
      {"a.B", "A.B"},
      {"a.b", "a.b"},
      {"B", "b"},
      {"ZZ", "zz"},
      {"zZ~", "Zz~"},
      {"_X", "_x"},
      {"\xe9T\xe9", "\xe9t\xe9"},
      {"\xc9t\xc9", "\xc9T\xc9"},
      {"\xc9t\xe9", nullptr},  // past ASCII, case is not folded
      {"X\x80", "x\x80"},
      {"x\x80y", "X\x80Y"},
      {"9.dat", "9.DAT"},
      {"c", nullptr},
      {"abc", nullptr},
  };
  auto check = [&](const std::string& dir, bool watched) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.asked);
      if (watched) {
        EXPECT_EQ(find_in(dir, c.asked),
                  c.want ? std::optional<std::string>(join(dir, c.want)) : std::nullopt);
      } else {
        EXPECT_EQ(resolve(join(dir, c.asked)), join(dir, c.want ? c.want : c.asked));
      }
    }
  };
  ASSERT_TRUE(make_directory(path("listed")));
  for (const char* n : names) make(std::string("listed/") + n);
  check(path("listed"), false);

  ASSERT_TRUE(make_directory(path("told")));
  DirectoryWatch watch(path("told"));
  ASSERT_TRUE(watch.active());
  for (int i = 0; i < 600; ++i) make("told/filler" + std::to_string(i) + ".msg");
  for (const char* n : names) make(std::string("told/") + n);
  EXPECT_EQ(find_in(path("told"), "FILLER7.MSG"), path("told/filler7.msg"));
  check(path("told"), true);
  for (int i = 0; i < 600; ++i)
    ASSERT_EQ(::unlink(path("told/filler" + std::to_string(i) + ".msg").c_str()), 0);
  EXPECT_EQ(find_in(path("told"), "FILLER7.MSG"), std::nullopt);
  check(path("told"), true);
}

// Lookups of an unchanged directory are remembered; any change to it must be
// seen at once, also within one second of the last lookup.
TEST_F(FilesTest, ResolutionSeesEveryChangeToADirectory) {
  ASSERT_TRUE(make_directory(path("home")));
  put("home/strings.dat", "a");
  struct timespec old[2] = {{std::time(nullptr) - 10, 0}, {std::time(nullptr) - 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("home").c_str(), old, 0), 0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(resolve(path("home/STRINGS.DAT")), path("home/strings.dat"));
    EXPECT_EQ(resolve(path("home/USERS.DAT")), path("home/USERS.DAT"));
  }
  int fd = ::open(path("home/users.dat").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(resolve(path("home/USERS.DAT")), path("home/users.dat"));
  ASSERT_EQ(::rename(path("home/strings.dat").c_str(), path("home/Strings.Dat").c_str()), 0);
  EXPECT_EQ(resolve(path("home/STRINGS.DAT")), path("home/Strings.Dat"));
}

// A large directory is searched name by name rather than listed; the answer
// is the one a listing gives: the first variant by byte order, or none.
TEST_F(FilesTest, LargeDirectoryResolvesAsASmallOneDoes) {
  ASSERT_TRUE(make_directory(path("msgs")));
  // Made by their exact names, outside resolve.
  for (int i = 1; i <= 4000; ++i) make("msgs/" + std::to_string(i) + ".msg");
  for (const char* name : {"9001.mSG", "9001.Msg", "Notes-Of-The-Week.txt"})
    make(std::string("msgs/") + name);
  struct stat st;
  ASSERT_EQ(::stat(path("msgs").c_str(), &st), 0);
  if (st.st_size <= 64 * 1024) GTEST_SKIP() << "this file system gives small directory sizes";
  EXPECT_EQ(resolve(path("msgs/12.MSG")), path("msgs/12.msg"));
  EXPECT_EQ(resolve(path("msgs/9001.msg")), path("msgs/9001.Msg"));
  EXPECT_EQ(resolve(path("msgs/4001.msg")), path("msgs/4001.msg"));
  EXPECT_EQ(resolve(path("msgs/notes-of-the-week.TXT")), path("msgs/Notes-Of-The-Week.txt"));
  EXPECT_EQ(count_files(path("msgs")), 4003);
}

// A folder whose entries take several blocks of a listing is listed to its
// last name.
TEST_F(FilesTest, AFolderListedInSeveralBlocksIsListedWhole) {
  ASSERT_TRUE(make_directory(path("many")));
  // Short names: 40 KB of entries as the system lists them, in a folder
  // still small enough to be listed.
  constexpr int kNames = 1300;
  auto name = [](int i) {
    std::string n = std::to_string(10000 + i);
    return "e" + n.substr(1) + ".ms";
  };
  for (int i = 0; i < kNames; ++i) make("many/" + name(i));
  struct stat st;
  ASSERT_EQ(::stat(path("many").c_str(), &st), 0);
  if (st.st_size > 64 * 1024) GTEST_SKIP() << "this folder is searched name by name here";
  // Settled, so that every look is answered from the one listing.
  const struct timespec old[2] = {{std::time(nullptr) - 10, 0}, {std::time(nullptr) - 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("many").c_str(), old, 0), 0);
  int found = 0;
  for (int i = 0; i < kNames; ++i)
    found += resolve(path("many/E" + name(i).substr(1, 4) + ".MS")) == path("many/" + name(i));
  EXPECT_EQ(found, kNames);
  EXPECT_EQ(resolve(path("many/E" + name(kNames).substr(1, 4) + ".MS")),
            path("many/E" + name(kNames).substr(1, 4) + ".MS"));
}

// A folder that changed just now is kept current by the run's notices, a
// few at once; once folders watched so go, their room goes to new ones.
TEST_F(FilesTest, FoldersWatchedForTheRunMakeRoomWhenTheyGo) {
  // Made by another program: the look at the folder above (which is kept
  // current too) would take the notices of those gone.
  auto look_in = [&](const std::string& d) {
    ASSERT_EQ(::mkdir(path(d).c_str(), 0755), 0);
    make(d + "/x.dat");
    EXPECT_EQ(resolve(path(d + "/X.DAT")), path(d + "/x.dat"));
  };
  constexpr int kFolders = 12;  // more than are watched at once
  int kept = 0;
  for (int i = 0; i < kFolders; ++i) {
    look_in("w" + std::to_string(i));
    kept += kept_current_for_run(path("w" + std::to_string(i)));
  }
  EXPECT_TRUE(kept_current_for_run(path("w0")));
  EXPECT_FALSE(kept_current_for_run(path("w" + std::to_string(kFolders - 1))));
  EXPECT_GE(kept, 1);
  for (int i = 0; i < kFolders; ++i) std::filesystem::remove_all(path("w" + std::to_string(i)));
  look_in("after");
  EXPECT_TRUE(kept_current_for_run(path("after")));
  make("after/y.dat");
  EXPECT_EQ(resolve(path("after/Y.DAT")), path("after/y.dat"));
}

// While a watch keeps a folder's listing, every change made to it by anyone
// is seen at the next look, within the same tick of the clock; and so after
// the watch has ended.
TEST_F(FilesTest, WatchedFolderSeesEveryChangeAtOnce) {
  ASSERT_TRUE(make_directory(path("msgs")));
  ASSERT_TRUE(make_directory(path("elsewhere")));
  const std::string dir = path("msgs");
  make("msgs/keep.txt");
  {
    DirectoryWatch watch(dir + "/");
    EXPECT_TRUE(watch.active());
    EXPECT_EQ(find_in(dir, "KEEP.TXT"), path("msgs/keep.txt"));
    EXPECT_EQ(find_in(dir, "N002.MSG"), std::nullopt);
    make("msgs/n002.msg");
    EXPECT_EQ(find_in(dir, "N002.MSG"), path("msgs/n002.msg"));
    make("msgs/N002.MSG");
    EXPECT_EQ(find_in(dir, "N002.MSG"), path("msgs/N002.MSG"));  // the exact name
    EXPECT_EQ(find_in(dir, "n002.MSG"), path("msgs/N002.MSG"));  // first by byte order
    ASSERT_EQ(::unlink(path("msgs/N002.MSG").c_str()), 0);
    EXPECT_EQ(find_in(dir, "N002.MSG"), path("msgs/n002.msg"));
    moved("msgs/n002.msg", "elsewhere/n002.msg");
    EXPECT_EQ(find_in(dir, "N002.MSG"), std::nullopt);
    moved("elsewhere/n002.msg", "msgs/N002.Msg");
    EXPECT_EQ(find_in(dir, "n002.msg"), path("msgs/N002.Msg"));
    ASSERT_TRUE(make_directory(path("msgs/Old")));
    EXPECT_EQ(resolve(path("msgs/OLD/n9.msg")), path("msgs/Old/n9.msg"));
    // The folder itself moved away and another made in its place.
    moved("msgs", "msgs.old");
    ASSERT_TRUE(make_directory(path("msgs")));
    make("msgs/N007.MSG");
    EXPECT_EQ(find_in(dir, "n007.msg"), path("msgs/N007.MSG"));
    EXPECT_EQ(find_in(dir, "keep.txt"), std::nullopt);
  }
  make("msgs/n003.msg");
  EXPECT_EQ(find_in(dir, "N003.MSG"), path("msgs/n003.msg"));
  EXPECT_EQ(find_in(dir, "N004.MSG"), std::nullopt);
  EXPECT_EQ(find_in(dir, "n007.MSG"), path("msgs/N007.MSG"));
}

// A watch whose notices overflowed its queue no longer tells every change:
// the folder is then searched as an unwatched one is.
TEST_F(FilesTest, WatchedFolderWhoseNoticesOverflowedIsReadAgain) {
  long queue = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
  if (queue <= 0 || queue > 100000) GTEST_SKIP() << "queue of " << queue << " notices";
  ASSERT_TRUE(make_directory(path("msgs")));
  put("msgs/a", "");
  DirectoryWatch watch(path("msgs"));
  ASSERT_TRUE(watch.active());
  EXPECT_EQ(find_in(path("msgs"), "A"), path("msgs/a"));
  // Each rename is two notices.
  for (long i = 0; i <= queue / 2; ++i)
    ASSERT_EQ(::rename(path(i % 2 ? "msgs/b" : "msgs/a").c_str(),
                       path(i % 2 ? "msgs/a" : "msgs/b").c_str()),
              0);
  // Made outside resolve, so no look drains the queue first: its notice is lost.
  int fd = ::open(path("msgs/Late.Txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(find_in(path("msgs"), "LATE.TXT"), path("msgs/Late.Txt"));
  EXPECT_EQ(find_in(path("msgs"), "A"), std::nullopt);
  EXPECT_EQ(find_in(path("msgs"), "b"), path("msgs/b"));
}

// Two names swapped in one step are told as two moves, each name moved from
// and to, just as two renames in turn are; both names are still there.
TEST_F(FilesTest, WatchedFolderKeepsBothNamesOfASwap) {
  ASSERT_TRUE(make_directory(path("msgs")));
  put("msgs/N002.MSG", "2");
  DirectoryWatch watch(path("msgs"));
  ASSERT_TRUE(watch.active());
  put("msgs/N003.Msg", "3");
  if (::renameat2(AT_FDCWD, path("msgs/N002.MSG").c_str(), AT_FDCWD, path("msgs/N003.Msg").c_str(),
                  RENAME_EXCHANGE) != 0)
    GTEST_SKIP() << "no swap on this file system: " << std::strerror(errno);
  EXPECT_EQ(find_in(path("msgs"), "n002.msg"), path("msgs/N002.MSG"));
  EXPECT_EQ(find_in(path("msgs"), "n003.msg"), path("msgs/N003.Msg"));
  // Two renames in turn leave one name.
  ASSERT_EQ(::rename(path("msgs/N002.MSG").c_str(), path("msgs/N003.Msg").c_str()), 0);
  ASSERT_EQ(::rename(path("msgs/N003.Msg").c_str(), path("msgs/N002.MSG").c_str()), 0);
  EXPECT_EQ(find_in(path("msgs"), "n002.msg"), path("msgs/N002.MSG"));
  EXPECT_EQ(find_in(path("msgs"), "n003.msg"), std::nullopt);
}

// What one run remembers of the names it looked up (a directory found under
// another case, a directory's listing kept current by its notices) never
// hides a change another program makes, within the same tick of the clock.
TEST_F(FilesTest, NamesRememberedForTheRunSeeEveryChange) {
  auto made_dir = [&](const std::string& name) { ASSERT_EQ(::mkdir(path(name).c_str(), 0755), 0); };
  struct Case {
    const char* what;
    std::function<void(const std::string& b)> change;
    const char* asked;  // under the case's folder
    const char* want;
  } cases[] = {
      {"remembered folder renamed", [&](auto& b) { moved(b + "/MENU", b + "/Menu"); },
       "menu/main.xy", "Menu/main.xy"},
      {"remembered folder moved away", [&](auto& b) { moved(b + "/MENU", b + ".menu"); },
       "menu/main.xy", "menu/main.xy"},
      {"folder made under the exact name above a remembered one",
       [&](auto& b) { made_dir(b + "/menu"); }, "menu/ansi/intro.ans", "menu/ansi/intro.ans"},
      {"folder made under the exact name in a remembered one",
       [&](auto& b) { made_dir(b + "/MENU/ansi"); }, "menu/ansi/intro.ans", "MENU/ansi/intro.ans"},
      {"folder made under the exact name",
       [&](auto& b) {
         made_dir(b + "/menu");
         make(b + "/menu/MAIN.XY");
       },
       "menu/main.xy", "menu/MAIN.XY"},
      {"file made in a looked-at folder", [&](auto& b) { make(b + "/Notes.Txt"); }, "NOTES.TXT",
       "Notes.Txt"},
      {"resolved file renamed away", [&](auto& b) { moved(b + "/X.DAT", b + "/gone"); }, "x.dat",
       "x.dat"},
      {"resolved file renamed to another case", [&](auto& b) { moved(b + "/X.DAT", b + "/x.Dat"); },
       "X.dat", "x.Dat"},
      {"looked-at folder replaced",
       [&](auto& b) {
         moved(b + "/sub", b + "/sub.old");
         made_dir(b + "/sub");
         make(b + "/sub/N007.MSG");
       },
       "sub/n007.msg", "sub/N007.MSG"},
      {"folder above a looked-at one replaced",
       [&](auto& b) {
         moved(b + "/top", b + "/top.old");
         made_dir(b + "/top");
         made_dir(b + "/top/sub");
         make(b + "/top/sub/Late.Txt");
       },
       "top/sub/LATE.TXT", "top/sub/Late.Txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string b = "case" + std::to_string(++n);
    for (const char* dir : {"", "/MENU", "/MENU/ANSI", "/sub", "/top", "/top/sub"})
      made_dir(b + dir);
    for (const char* file : {"/MENU/main.cmd", "/MENU/main.xy", "/X.DAT"}) make(b + file);
    // Each folder looked in once before the change.
    EXPECT_EQ(resolve(path(b + "/menu/main.cmd")), path(b + "/MENU/main.cmd"));
    EXPECT_EQ(resolve(path(b + "/menu/ansi/intro.ans")), path(b + "/MENU/ANSI/intro.ans"));
    EXPECT_EQ(resolve(path(b + "/x.dat")), path(b + "/X.DAT"));
    EXPECT_EQ(resolve(path(b + "/NOTES.TXT")), path(b + "/NOTES.TXT"));
    EXPECT_EQ(resolve(path(b + "/sub/n007.msg")), path(b + "/sub/n007.msg"));
    EXPECT_EQ(find_in(path(b + "/top/sub"), "LATE.TXT"), std::nullopt);
    c.change(b);
    // Asked in the folder already resolved, then by the whole name.
    const std::string want = path(b + "/" + c.want);
    const size_t slash = want.rfind('/');
    const bool there = ::access(want.c_str(), F_OK) == 0;
    EXPECT_EQ(find_in(want.substr(0, slash), lower_ascii(want.substr(slash + 1))),
              there ? std::optional<std::string>(want) : std::nullopt);
    EXPECT_EQ(resolve(path(b + "/" + c.asked)), want);
    std::filesystem::remove_all(path(b));  // its watches go with it
  }
}

// A name read, opened or asked for in a folder remembered under another
// case ("menu" asked, "MENU" on disk) is found there, and every change the
// walk would see is seen: the exact folder made, the folder renamed or
// replaced, the name made under another case.
TEST_F(FilesTest, NamesInARememberedFolderSeeEveryChange) {
  auto write = [&](const std::string& name, const char* bytes) { put(name, bytes); };
  struct Case {
    const char* what;
    std::function<void(const std::string& b)> change;
    const char* asked;  // under the case's folder
    const char* bytes;  // what reading it gives, or null when it is missing
    const char* want;   // what it resolves to
  } cases[] = {
      {"unchanged", [](auto&) {}, "menu/main.xy", "xy", "MENU/main.xy"},
      {"name under another case", [](auto&) {}, "menu/MAIN.XY", "xy", "MENU/main.xy"},
      {"missing name", [](auto&) {}, "menu/none.txt", nullptr, "MENU/none.txt"},
      {"name made after", [&](auto& b) { write(b + "/MENU/New.Txt", "new"); }, "menu/new.txt",
       "new", "MENU/New.Txt"},
      {"exact folder made",
       [&](auto& b) {
         ASSERT_EQ(::mkdir(path(b + "/menu").c_str(), 0755), 0);
         write(b + "/menu/main.xy", "exact");
       },
       "menu/main.xy", "exact", "menu/main.xy"},
      {"folder renamed", [&](auto& b) { moved(b + "/MENU", b + "/Menu"); }, "menu/main.xy", "xy",
       "Menu/main.xy"},
      {"folder replaced by a file",
       [&](auto& b) {
         moved(b + "/MENU", b + "/old");
         write(b + "/MENU", "file");
       },
       "menu/main.xy", nullptr, "MENU/main.xy"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string b = "in" + std::to_string(++n);
    ASSERT_EQ(::mkdir(path(b).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path(b + "/MENU").c_str(), 0755), 0);
    write(b + "/MENU/main.cmd", "cmd");
    write(b + "/MENU/main.xy", "xy");
    ASSERT_EQ(read_file(path(b + "/menu/main.cmd")), "cmd");  // the folder remembered
    c.change(b);
    const std::string asked = path(b + "/" + c.asked);
    EXPECT_EQ(read_file(asked), c.bytes ? std::optional<std::string>(c.bytes) : std::nullopt);
    EXPECT_EQ(file_exists(asked), c.bytes != nullptr);
    File f;
    EXPECT_EQ(f.open(asked, kReadOnly), c.bytes != nullptr);
    TextReader text(asked);
    EXPECT_EQ(text.is_open(), c.bytes != nullptr);
    EXPECT_EQ(resolve(asked), path(b + "/" + c.want));
    std::filesystem::remove_all(path(b));
  }
}

// A name read once under another case ("x.dat" asked, "X.DAT" on disk) is
// read there again at once, and every change to the names is seen.
TEST_F(FilesTest, ANameReadUnderAnotherCaseSeesEveryChange) {
  struct Case {
    const char* what;
    std::function<void(const std::string& b)> change;
    const char* bytes;  // what reading "x.dat" gives, or null when it is missing
  } cases[] = {
      {"unchanged", [](auto&) {}, "upper"},
      {"renamed away", [&](auto& b) { moved(b + "/X.DAT", b + "/gone"); }, nullptr},
      {"renamed to another case", [&](auto& b) { moved(b + "/X.DAT", b + "/x.Dat"); }, "upper"},
      {"exact name made", [&](auto& b) { put(b + "/x.dat", "exact"); }, "exact"},
      {"replaced by a folder",
       [&](auto& b) {
         moved(b + "/X.DAT", b + "/gone");
         ASSERT_EQ(::mkdir(path(b + "/X.DAT").c_str(), 0755), 0);
       },
       nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string b = "read" + std::to_string(++n);
    ASSERT_EQ(::mkdir(path(b).c_str(), 0755), 0);
    put(b + "/X.DAT", "upper");
    ASSERT_EQ(read_file(path(b + "/x.dat")), "upper");  // the name remembered
    c.change(b);
    EXPECT_EQ(read_file(path(b + "/x.dat")),
              c.bytes ? std::optional<std::string>(c.bytes) : std::nullopt);
    std::filesystem::remove_all(path(b));
  }
}

// The stamp of a name a read found under another case holds only while the
// name asked still names that file: a change by another program between
// two looks is seen at the second, a name in a folder found under another
// case too.
TEST_F(FilesTest, TheStampOfANameFoundUnderAnotherCaseSeesEveryChange) {
  struct Case {
    const char* what;
    std::function<void(const std::string& b)> change;
    // Whether the stamp as first read still stands for "sub/x.dat" and for
    // "Sub/x.dat".
    bool kept_sub, kept_Sub;
  } cases[] = {
      {"unchanged", [](auto&) {}, true, true},
      {"the exact name made", [&](auto& b) { make(b + "/Sub/x.dat"); }, false, false},
      {"removed", [&](auto& b) { ASSERT_EQ(::unlink(path(b + "/Sub/X.DAT").c_str()), 0); }, false,
       false},
      {"renamed to another case", [&](auto& b) { moved(b + "/Sub/X.DAT", b + "/Sub/x.Dat"); },
       false, false},
      {"its folder made under the name asked",
       [&](auto& b) { ASSERT_EQ(::mkdir(path(b + "/sub").c_str(), 0755), 0); }, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string b = "named" + std::to_string(++n);
    ASSERT_EQ(::mkdir(path(b).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path(b + "/Sub").c_str(), 0755), 0);
    put(b + "/Sub/X.DAT", "upper");
    for (const std::string& asked : {b + "/sub/x.dat", b + "/Sub/x.dat"}) {
      SCOPED_TRACE(asked);
      auto read = read_stamped(path(asked));
      ASSERT_TRUE(read);
      ASSERT_EQ(read->opened, path(b + "/Sub/X.DAT"));
      EXPECT_EQ(named_stamp(path(asked), read->opened), read->stamp);
      EXPECT_EQ(named_stamp(read->opened, read->opened), read->stamp);
    }
    const auto first = file_stamp(path(b + "/Sub/X.DAT"));
    c.change(b);
    for (const bool sub : {true, false}) {
      const std::string asked = b + (sub ? "/sub/x.dat" : "/Sub/x.dat");
      SCOPED_TRACE(asked);
      const auto now = named_stamp(path(asked), path(b + "/Sub/X.DAT"));
      EXPECT_EQ(now.has_value() && now == first, sub ? c.kept_sub : c.kept_Sub);
    }
    std::filesystem::remove_all(path(b));
  }
}

// A stamp settles when no later write can give the file the same stamp:
// on a file system that stamps finely, once the clock has moved past it; on
// one that stamps in whole seconds or coarser, or a network one, only when
// it is two seconds old.
TEST(StampSettled, NoLaterWriteCanKeepASettledStamp) {
  constexpr int64_t s = 1000000000, ms = 1000000;
  const int64_t fine = 1700000000 * s + 123456789;  // as ext4 or tmpfs stamp
  const int64_t whole = 1700000000 * s;             // as ext3 or FAT stamp
  const int64_t tens = 1700000000 * s + 120 * ms;   // as exFAT stamps
  struct Case {
    const char* what;
    int64_t stamp, now;
    bool local, settled;
  } cases[] = {
      {"fine, the clock past it", fine, fine + 4 * ms, true, true},
      {"fine, the clock still at it", fine, fine, true, false},
      {"fine, a network file system", fine, fine + 4 * ms, false, false},
      {"whole seconds, a moment later", whole, whole + 500 * ms, true, false},
      {"whole seconds, more than a second later", whole, whole + 1900 * ms, true, false},
      {"hundredths, a moment later", tens, tens + 40 * ms, true, false},
      {"whole seconds, two seconds later", whole, whole + 2 * s, true, true},
      {"a network file system, two seconds later", fine, fine + 2 * s, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileStamp stamp;
    stamp.size = 10;
    stamp.mtime_ns = stamp.ctime_ns = c.stamp;
    EXPECT_EQ(stamp_settled(stamp, c.now, c.local), c.settled);
  }
}

// Files read whole or as text are read to their last byte whatever their
// size, the sizes about the first read's buffer included.
TEST_F(FilesTest, FilesOfEverySizeAreReadWhole) {
  for (size_t size : {0, 1, 8191, 8192, 8193, 70000, 200000}) {
    SCOPED_TRACE(size);
    std::string bytes(size, 'x');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    if (size > 100) bytes[size / 2] = '\n';
    put("sized.dat", bytes);
    EXPECT_EQ(read_file(path("sized.dat")), bytes);
    TextReader r(path("sized.dat"));
    ASSERT_TRUE(r.is_open());
    std::string got(size + 1, '\0');
    got.resize(r.read(got.data(), got.size()));
    EXPECT_EQ(got, bytes);
  }
  // One reader opened again and again, on larger and smaller files in turn,
  // and on bytes in memory between them.
  TextReader again;
  for (size_t size : {200000, 1, 70000, 0, 8193, 8191}) {
    SCOPED_TRACE(size);
    std::string bytes(size, 'y');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + (i * 7) % 26);
    put("again.dat", bytes);
    ASSERT_TRUE(again.open(path("again.dat")));
    std::string got(size + 1, '\0');
    got.resize(again.read(got.data(), got.size()));
    EXPECT_EQ(got, bytes);
    again.open_memory("mem\r\nory");
    EXPECT_EQ(again.get_line(10), "mem");
    EXPECT_EQ(again.get_line(10), "ory");
  }
}

// A name asked relative to the current directory and one asked by the
// directory's full path look in the same folder; changing directory looks in
// the new one.
TEST_F(FilesTest, RelativeNamesSeeTheFolderTheyAreIn) {
  const std::string here = current_dir();
  ASSERT_TRUE(make_directory(path("home")));
  ASSERT_TRUE(make_directory(path("other")));
  put("home/homedir.dat", "h");
  put("other/HOMEDIR.dat", "o");
  ASSERT_TRUE(change_dir(path("home")));
  EXPECT_EQ(resolve("HOMEDIR.DAT"), "homedir.dat");
  EXPECT_EQ(resolve(path("home/USERS.DAT")), path("home/USERS.DAT"));
  int fd = ::open(path("home/Users.Dat").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(resolve("users.dat"), "Users.Dat");
  ASSERT_EQ(::rename(path("home/homedir.dat").c_str(), path("home/HomeDir.Dat").c_str()), 0);
  EXPECT_EQ(resolve(path("home/HOMEDIR.DAT")), path("home/HomeDir.Dat"));
  EXPECT_EQ(resolve("HOMEDIR.DAT"), "HomeDir.Dat");
  ASSERT_TRUE(change_dir(path("other")));
  EXPECT_EQ(read_file("HomeDir.Dat"), "o");
  EXPECT_FALSE(file_exists("users.dat"));
  ASSERT_TRUE(change_dir(here));
}

// One folder looked in under several names (a link to it, its full path, a
// name relative to the current directory) is kept current under each.
TEST_F(FilesTest, AFolderAskedUnderSeveralNamesSeesEveryChangeUnderEach) {
  const std::string here = current_dir();
  ASSERT_EQ(::mkdir(path("node1").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path("node1").c_str(), path("bbs-node1").c_str()), 0);
  make("node1/DOOR.SYS");
  ASSERT_TRUE(change_dir(fake.temp_dir().string()));
  const std::string names[] = {path("node1"), path("bbs-node1"), "node1", "./node1"};
  for (const std::string& d : names) EXPECT_EQ(resolve(d + "/door.sys"), d + "/DOOR.SYS");
  ASSERT_EQ(::unlink(path("node1/DOOR.SYS").c_str()), 0);
  make("node1/Door.Sys");
  make("node1/CHAIN.TXT");
  for (const std::string& d : names) {
    SCOPED_TRACE(d);
    EXPECT_EQ(resolve(d + "/door.sys"), d + "/Door.Sys");
    EXPECT_EQ(find_in(d, "chain.txt"), d + "/CHAIN.TXT");
  }
  ASSERT_TRUE(change_dir(here));
}

// A name that is there, if only as a link to nothing, is the name resolved:
// reading it fails as the open does, whatever case variant lies beside it,
// in a folder listed whole or searched name by name.
TEST_F(FilesTest, ALinkToNothingIsNotReadThroughACaseVariant) {
  ASSERT_TRUE(make_directory(path("small")));
  ASSERT_TRUE(make_directory(path("large")));
  for (int i = 1; i <= 600; ++i) make("large/" + std::to_string(i) + ".msg");
  struct stat st;
  ASSERT_EQ(::stat(path("large").c_str(), &st), 0);
  if (st.st_size <= 8 * 1024) GTEST_SKIP() << "this file system gives small directory sizes";
  for (const char* dir : {"small", "large"}) {
    SCOPED_TRACE(dir);
    const std::string d = path(dir);
    ASSERT_EQ(::symlink(path("nowhere").c_str(), (d + "/tnt.bin").c_str()), 0);
    make(std::string(dir) + "/TNT.BIN");
    for (int look = 0; look < 3; ++look) {
      EXPECT_EQ(read_file(d + "/tnt.bin"), std::nullopt) << look;
      TextReader in;
      EXPECT_FALSE(in.open(d + "/tnt.bin")) << look;
    }
  }
}

TEST_F(FilesTest, NewFileKeepsGivenNameUnlessAVariantExists) {
  ASSERT_TRUE(make_directory(path("Node1")));
  EXPECT_EQ(resolve(path("NODE1/door.sys")), path("Node1/door.sys"));
  EXPECT_EQ(resolve(path("nowhere/sub/X.DAT")), path("nowhere/sub/X.DAT"));
  put("Node1/DOOR.SYS", "old");
  ASSERT_TRUE(write_file(path("NODE1/door.sys"), "new"));
  EXPECT_EQ(list_files(path("node1")), std::vector<std::string>{"DOOR.SYS"});
  EXPECT_EQ(read_file(path("Node1/DOOR.SYS")), "new");
}

TEST(LowerAsciiTest, TouchesOnlyAsciiLetters) {
  EXPECT_EQ(lower_ascii("MiXeD 123 \x80\x8e"), "mixed 123 \x80\x8e");
  EXPECT_EQ(lower_ascii('Q'), 'q');
  EXPECT_EQ(lower_ascii('\x8e'), '\x8e');  // CP437 letters stay as they are
}

TEST(DosTextTest, ReadAndWriteForms) {
  EXPECT_EQ(from_dos_text("a\r\nb\rc\nd\x1aignored\r\n"), "a\nbc\nd");
  EXPECT_EQ(from_dos_text(std::string("nul\0byte", 8)), std::string("nul\0byte", 8));
  EXPECT_EQ(to_dos_text("a\nb\n\n"), "a\r\nb\r\n\r\n");
}

TEST_F(FilesTest, TextReaderLinesAndLimits) {
  put("t.txt", "first\r\nsecond line\nexact\r\nlast-no-end");
  TextReader r(path("T.TXT"));
  ASSERT_TRUE(r.is_open());
  bool ended = false;
  EXPECT_EQ(r.get_line(100, &ended), "first");
  EXPECT_TRUE(ended);
  // A longer line leaves the rest for the next call.
  EXPECT_EQ(r.get_line(6, &ended), "second");
  EXPECT_FALSE(ended);
  EXPECT_EQ(r.get_line(100, &ended), " line");
  EXPECT_TRUE(ended);
  // Exactly the limit, followed by its CR LF, is a whole line.
  EXPECT_EQ(r.get_line(5, &ended), "exact");
  EXPECT_TRUE(ended);
  EXPECT_EQ(r.get_line(100, &ended), "last-no-end");
  EXPECT_FALSE(ended);
  EXPECT_EQ(r.get_line(100, &ended), std::nullopt);
  EXPECT_EQ(r.get(), -1);
}

TEST(TextReaderTest, CtrlZEndsTheStreamAndEmptyLinesCount) {
  TextReader r;
  r.open_memory(
      "\n\r\n\x01\xb0\n\x1a"
      "after\n");
  EXPECT_EQ(r.get_line(10), "");
  EXPECT_EQ(r.get_line(10), "");
  EXPECT_EQ(r.get_line(10), "\x01\xb0");
  EXPECT_EQ(r.get_line(10), std::nullopt);
  EXPECT_EQ(r.get(), -1);
}

TEST_F(FilesTest, TextReaderStreamsLinesLongerThanItsBlock) {
  // Three megabytes on one line, with a CR LF straddling a block edge after it.
  std::string big(3 * 1024 * 1024, 'x');
  put("big.txt", big + "\r\nnext\r\n");
  TextReader r(path("big.txt"), kScreenCap);
  size_t total = 0;
  bool ended = false;
  while (auto part = r.get_line(1000, &ended)) {
    total += part->size();
    if (ended) break;
  }
  EXPECT_EQ(total, big.size());
  EXPECT_EQ(r.get_line(100), "next");
  EXPECT_EQ(r.get_line(100), std::nullopt);
}

// read() hands out runs of the stream by the rules of get(), whatever the
// size asked for, from memory and from a file, and shares its place with
// get() and get_line().
TEST_F(FilesTest, TextReaderReadTakesRunsByTheRulesOfGet) {
  std::string big;
  // CR LF and CR-only line ends across the reader's 64 KB block edges.
  while (big.size() < 200'000) big += std::string(1000, '\xb1') + "\r\n" + "x\ry\n";
  const std::string inputs[] = {
      "",
      "no line end",
      "a\r\nb\rc\n\r\r\rd",
      std::string("nul\0\r\nbyte\x1a after the end\r\n", 27),
      "\x1a",
      "\r\r\x1a\r",
      big,
  };
  for (const auto& input : inputs) {
    const std::string want = from_dos_text(input);
    for (size_t chunk :
         {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
      SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes, chunk " +
                   std::to_string(chunk));
      put("t.txt", input);
      TextReader from_file(path("t.txt"));
      TextReader from_memory;
      from_memory.open_memory(input);
      for (TextReader* r : {&from_file, &from_memory}) {
        std::string got, buf(chunk, '?');
        while (size_t n = r->read(buf.data(), chunk)) {
          ASSERT_LE(n, chunk);
          got.append(buf, 0, n);
          // Fewer than asked only at the end of the stream.
          if (n < chunk) {
            EXPECT_EQ(r->read(buf.data(), chunk), 0u);
          }
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(r->get(), -1);
      }
    }
  }
  TextReader r;
  r.open_memory("first\r\nsecond\r\nthird\x1a");
  char buf[8];
  EXPECT_EQ(r.read(buf, 0), 0u);
  EXPECT_EQ(r.get_line(100), "first");
  EXPECT_EQ(r.get(), 's');
  ASSERT_EQ(r.read(buf, 8), 8u);
  EXPECT_EQ(std::string(buf, 8), "econd\nth");
  EXPECT_EQ(r.get_line(100), "ird");
  EXPECT_EQ(r.read(buf, 8), 0u);
}

TEST_F(FilesTest, TextReaderRefusesMissingFilesAndDirectories) {
  TextReader r;
  EXPECT_FALSE(r.open(path("missing.txt")));
  EXPECT_FALSE(r.open(fake.temp_dir().string()));
  EXPECT_FALSE(r.is_open());
  EXPECT_EQ(r.get(), -1);
}

TEST_F(FilesTest, ReplaceLeavesNoTemporaryAndKeepsOtherReadersWhole) {
  put("hangup.bin", "old module");
  int reader = ::open(path("hangup.bin").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(replace_file(path("HANGUP.BIN"), "new module", 0600));
  // A reader that had the old file open still reads the old file whole.
  char buf[32] = {};
  EXPECT_EQ(::read(reader, buf, sizeof buf), 10);
  EXPECT_STREQ(buf, "old module");
  ::close(reader);
  EXPECT_EQ(read_file(path("hangup.bin")), "new module");
  EXPECT_EQ(list_files(fake.temp_dir().string()), std::vector<std::string>{"hangup.bin"});
  struct stat st;
  ASSERT_EQ(::stat(path("hangup.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, ReplaceIntoMissingDirectoryFails) {
  EXPECT_FALSE(replace_file(path("no/such/file"), "x"));
  EXPECT_FALSE(write_file(path("no/such/file"), "x"));
  EXPECT_FALSE(append_file(path("no/such/file"), "x"));
}

TEST_F(FilesTest, CopyByteForByteAndNeverOntoItself) {
  std::string bytes("\x00\x1a\r\n\xff", 5);
  put("DATA.CFG", bytes);
  ASSERT_TRUE(copy_file(path("data.cfg"), path("3.CFG"), false, 0600));
  EXPECT_EQ(read_file(path("3.cfg")), bytes);
  ASSERT_TRUE(copy_file(path("data.cfg"), path("3.CFG"), true, 0600));
  EXPECT_EQ(read_file(path("3.CFG")), bytes);
  // "copy x x" would have emptied the file before reading it.
  EXPECT_FALSE(copy_file(path("DATA.CFG"), path("data.cfg")));
  EXPECT_EQ(read_file(path("DATA.CFG")), bytes);
  EXPECT_FALSE(copy_file(path("missing"), path("other")));
  EXPECT_FALSE(file_exists(path("other")));
  // Nor by its own name, through a link to it, or under a second name of it.
  ASSERT_EQ(::symlink(path("DATA.CFG").c_str(), path("link.cfg").c_str()), 0);
  ASSERT_EQ(::link(path("DATA.CFG").c_str(), path("hard.cfg").c_str()), 0);
  for (const char* onto : {"DATA.CFG", "link.cfg", "hard.cfg"}) {
    EXPECT_FALSE(copy_file(path("DATA.CFG"), path(onto))) << onto;
    EXPECT_FALSE(copy_file(path("DATA.CFG"), path(onto), true)) << onto;
  }
  EXPECT_EQ(read_file(path("DATA.CFG")), bytes);
  // Files of every size come over whole, one block or many.
  for (size_t size : {size_t{0}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{200001}}) {
    std::string big(size, '\0');
    for (size_t i = 0; i < size; ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    put("big.bin", big);
    for (bool atomic : {false, true}) {
      ASSERT_TRUE(copy_file(path("big.bin"), path("copy.bin"), atomic)) << size;
      EXPECT_EQ(read_file(path("copy.bin")), big) << size << (atomic ? " atomic" : "");
    }
  }
}

TEST_F(FilesTest, RenameNeverReplacesAndRemoveReportsMissing) {
  put("a.tmp", "a");
  put("b.dat", "b");
  EXPECT_FALSE(rename_file(path("A.TMP"), path("b.dat")));
  EXPECT_EQ(read_file(path("b.dat")), "b");
  EXPECT_TRUE(rename_file(path("A.TMP"), path("c.dat")));
  EXPECT_EQ(read_file(path("c.dat")), "a");
  EXPECT_TRUE(remove_file(path("C.DAT")));
  EXPECT_FALSE(remove_file(path("c.dat")));
}

TEST_F(FilesTest, TypeWritesBytesUnchanged) {
  std::string bytes("\x1b[2J\n\xdb\x00z", 8);
  put("ERROR.ANS", bytes);
  EXPECT_TRUE(type_file(path("error.ans")));
  EXPECT_EQ(fake.take_output(), bytes);
  EXPECT_FALSE(type_file(path("gone.ans")));
  EXPECT_EQ(fake.out, "");
}

TEST_F(FilesTest, ListFilesSortedOrdinaryFilesOnly) {
  put("10", "");
  put("2", "");
  put("1", "");
  ASSERT_TRUE(make_directory(path("sub")));
  EXPECT_EQ(list_files(path("")), (std::vector<std::string>{"1", "10", "2"}));
  EXPECT_TRUE(list_files(path("none")).empty());
  // A folder asked for under another case is the folder.
  put("sub/Msg1", "");
  EXPECT_EQ(list_files(path("SUB")), std::vector<std::string>{"Msg1"});
  EXPECT_EQ(count_files(path("Sub/")), 1);
}

// Many processes append at once: every entry arrives whole and none is lost.
TEST_F(FilesTest, ConcurrentAppendsNeverMix) {
  const std::string log = path("12222026.LOG");
  constexpr int kProcs = 8, kLines = 200;
  testing::at_once(kProcs, [&](int p) {
    std::string entry(300, static_cast<char>('a' + p));
    entry += "\r\n";
    for (int i = 0; i < kLines; ++i)
      if (!append_file(log, entry)) return 1;
    return 0;
  });
  auto all = read_file(log);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), size_t{kProcs * kLines * 302});
  for (size_t at = 0; at < all->size(); at += 302) {
    char c = (*all)[at];
    ASSERT_EQ(all->substr(at, 302), std::string(300, c) + "\r\n") << "at " << at;
  }
}

TEST_F(FilesTest, StreamRegistryCountsAndClosesOpenFiles) {
  int before = open_stream_count();
  {
    File a;
    ASSERT_TRUE(a.open(path("a"), O_WRONLY | O_CREAT));
    File b;
    ASSERT_TRUE(b.open(path("A"), O_RDONLY));  // resolves to "a"
    EXPECT_EQ(b.path(), path("a"));
    EXPECT_EQ(open_stream_count(), before + 2);
    File moved(std::move(a));
    EXPECT_FALSE(a.is_open());
    EXPECT_TRUE(moved.write_all("hello"));
    EXPECT_EQ(open_stream_count(), before + 2);
    File failed;
    EXPECT_FALSE(failed.open(path("none"), O_RDONLY));
    EXPECT_EQ(open_stream_count(), before + 2);
    EXPECT_EQ(close_all_streams(), before + 2);
    EXPECT_EQ(open_stream_count(), 0);
    EXPECT_FALSE(moved.is_open());
  }
  EXPECT_EQ(open_stream_count(), 0);
  EXPECT_EQ(read_file(path("a")), "hello");
}

TEST_F(FilesTest, SharedHandlesAreNotStreams) {
  put("NODE.DAB", "x");
  File handle;
  ASSERT_TRUE(handle.open_shared(path("node.dab"), kReadWrite, Share::deny_none));
  EXPECT_EQ(handle.path(), path("NODE.DAB"));
  File moved(std::move(handle));
  EXPECT_EQ(open_stream_count(), 0);
  // twexit's close of every stream leaves the handles alone.
  EXPECT_EQ(close_all_streams(), 0);
  EXPECT_TRUE(moved.is_open());

  File held;
  ASSERT_TRUE(held.open_shared(path("held"), kReadWrite | kCreate, Share::deny_all));
  File refused;
  errno = 0;
  EXPECT_FALSE(refused.open_shared(path("held"), kReadOnly, Share::deny_write));
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(refused.is_open());
}

TEST_F(FilesTest, PositionedReadsAndWritesLeaveThePositionAlone) {
  put("rec", "0123456789");
  File f;
  ASSERT_TRUE(f.open(path("rec"), kReadWrite));
  EXPECT_TRUE(f.write_at(3, "abc"));
  char buf[8];
  EXPECT_EQ(f.read_at(8, buf, sizeof buf), 2);  // fewer only at the end
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(f.read_at(10, buf, sizeof buf), 0);
  EXPECT_EQ(f.size(), 10);
  // The stream's own position is still at the start.
  EXPECT_TRUE(f.write_all("XY"));
  EXPECT_EQ(read_file(path("rec")), "XY2abc6789");
  EXPECT_TRUE(f.write_at(12, "end"));  // past the end: the gap reads as zeros
  EXPECT_EQ(read_file(path("rec")), std::string("XY2abc6789\0\0end", 15));

  ASSERT_TRUE(f.close());
  EXPECT_EQ(f.read_at(0, buf, sizeof buf), -1);
  EXPECT_FALSE(f.write_at(0, "x"));
  EXPECT_EQ(f.size(), -1);
}

TEST_F(FilesTest, CreateNewNeverReplacesAFile) {
  put("5.MSG", "kept");
  File taken;
  errno = 0;
  EXPECT_FALSE(taken.create_new(path("5.msg")));  // a case variant holds the name
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file(path("5.MSG")), "kept");

  File made;
  ASSERT_TRUE(made.create_new(path("6.msg"), 0600));
  EXPECT_EQ(open_stream_count(), 1);
  EXPECT_TRUE(made.write_all("new"));
  ASSERT_TRUE(made.close());
  EXPECT_EQ(read_file(path("6.msg")), "new");
  struct stat st;
  ASSERT_EQ(::stat(path("6.msg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, ChangeDirResolvesCase) {
  std::string here = current_dir();
  ASSERT_TRUE(make_directory(path("Home")));
  ASSERT_TRUE(change_dir(path("HOME")));
  EXPECT_EQ(current_dir(), absolute_path(path("Home")));
  EXPECT_FALSE(change_dir(path("nope")));
  ASSERT_TRUE(change_dir(here));
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// Every way the doors create a file keeps callers' data from other users:
// group-readable at most, whatever the sysop's umask lets through.
TEST_F(FilesTest, FilesTheDoorsCreateAreNotWorldReadable) {
  const mode_t old = ::umask(022);
  put("source", "x");
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> create;
  } cases[] = {
      {"write_file", [](const std::string& p) { return write_file(p, "x"); }},
      {"replace_file", [](const std::string& p) { return replace_file(p, "x"); }},
      {"append_file", [](const std::string& p) { return append_file(p, "x"); }},
      {"copy_file", [&](const std::string& p) { return copy_file(path("source"), p, false); }},
      {"copy_file atomic",
       [&](const std::string& p) { return copy_file(path("source"), p, true); }},
      {"File::open",
       [](const std::string& p) {
         File f;
         return f.open(p, O_WRONLY | O_CREAT);
       }},
      {"ExclusiveLock", [](const std::string& p) { return ExclusiveLock(p).held(); }},
      {"open_shared",
       [](const std::string& p) {
         int fd = open_shared(p, O_WRONLY | O_CREAT, Share::deny_all);
         return fd >= 0 && ::close(fd) == 0;
       }},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path("made" + std::to_string(i++));
    ASSERT_TRUE(c.create(p));
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  ::umask(old);
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// Every way the doors read or write a file takes an ordinary file only: a
// FIFO without a writer (or a reader), a device and a directory are refused
// at once, and never as missing.
TEST_F(FilesTest, OnlyOrdinaryFilesAreOpened) {
  alarm(20);  // an open or read that blocks fails the test rather than hanging it
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ::symlink("/dev/zero", path("zero").c_str());
  ASSERT_TRUE(make_directory(path("dir")));
  put("plain", "bytes\r\n");
  for (const char* name : {"fifo", "zero", "dir"}) {
    SCOPED_TRACE(name);
    const std::string p = path(name);
    errno = 0;
    EXPECT_FALSE(read_file(p));
    EXPECT_NE(errno, ENOENT);
    EXPECT_FALSE(read_stamped(p));
    TextReader r;
    EXPECT_FALSE(r.open(p, kNoCap));
    EXPECT_FALSE(type_file(p));
    EXPECT_FALSE(copy_file(p, path("copy")));
    EXPECT_FALSE(copy_file(path("plain"), p));
    EXPECT_FALSE(write_file(p, "x"));
    EXPECT_FALSE(append_file(p, "x"));
    File f;
    EXPECT_FALSE(f.open(p, kReadOnly));
    EXPECT_FALSE(f.open_shared(p, kReadOnly, Share::deny_none));
    EXPECT_FALSE(f.open_shared(p, kWriteOnly | kAppend, Share::deny_none));
  }
  EXPECT_EQ(fake.out, "");
  // An ordinary file is as before: read whole, and appended to at its end
  // whatever the position.
  File f;
  ASSERT_TRUE(f.open(path("plain"), kReadOnly));
  char got[16];
  EXPECT_EQ(f.read_at(0, got, sizeof got), 7);
  ASSERT_TRUE(f.open(path("plain"), kWriteOnly | kAppend));
  EXPECT_NE(::fcntl(f.fd(), F_GETFL) & O_APPEND, 0);
  ASSERT_EQ(::lseek(f.fd(), 0, SEEK_SET), 0);
  ASSERT_TRUE(f.write_all("more"));
  EXPECT_EQ(read_file(path("plain")), "bytes\r\nmore");
  alarm(0);
}

TEST_F(FilesTest, ReadsStopAtTheirCaps) {
  // Sparse: a gigabyte costs nothing on the disk, and nothing in memory
  // when it is refused by its size.
  put("huge", "x");
  std::filesystem::resize_file(path("huge"), uint64_t{1} << 30);
  put("at cap", std::string(1000, 'a'));
  errno = 0;
  EXPECT_FALSE(read_file(path("huge")));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_FALSE(read_stamped(path("huge")));
  TextReader r;
  EXPECT_FALSE(r.open(path("huge"), kScreenCap));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_FALSE(type_file(path("huge")));
  EXPECT_EQ(fake.out, "");
  // A cap is a size the file may have.
  EXPECT_EQ(read_file(path("at cap"), 1000)->size(), 1000u);
  EXPECT_FALSE(read_file(path("at cap"), 999));
  EXPECT_TRUE(read_stamped(path("at cap"), 1000));
  EXPECT_FALSE(read_stamped(path("at cap"), 999));
  EXPECT_TRUE(r.open(path("at cap"), 1000));
  EXPECT_FALSE(r.open(path("at cap"), 999));
}

TEST_F(FilesTest, AHangUpEndsALongReadAtTheNextBlock) {
  // Four blocks' worth of a screen and of a "type": once the BBS has hung
  // up, the rest is not read (the door ends at its next wait).
  const std::string big(4 * 64 * 1024, 's');
  put("big.asc", big);
  TextReader r(path("big.asc"), kScreenCap);
  std::string got(64 * 1024, '\0');
  ASSERT_EQ(r.read(got.data(), got.size()), got.size());
  fake.hangup_signal = true;
  size_t more = 0;
  while (size_t n = r.read(got.data(), got.size())) more += n;
  EXPECT_LT(more, big.size() - got.size());
  EXPECT_TRUE(type_file(path("big.asc")));
  EXPECT_LT(fake.out.size(), big.size());
  // A copy that decides nothing (a program's drop file) stops too; an
  // atomic one (a hang-up module) always lands whole.
  EXPECT_FALSE(copy_file(path("big.asc"), path("drop copy")));
  EXPECT_TRUE(copy_file(path("big.asc"), path("module"), true));
  EXPECT_EQ(read_file(path("module"), kScreenCap), big);
}

}  // namespace
}  // namespace host
