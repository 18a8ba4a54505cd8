// The shipped screens, prompts and menus, shown through the doors' own code on
// a model of the caller's 80x24 terminal, with what the door writes around
// each screen (the pause, the password field, the questions). A sysop's first
// caller must never see a screen scroll away, a line wrap at column 80, a
// password field that the filler does not restore, or a menu item that leads
// nowhere.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/globals.hpp"
#include "core/screens.hpp"
#include "host/fake_host.hpp"
#include "kit/drop_file.hpp"
#include "kit/output.hpp"
#include "menu/commands.hpp"
#include "menu/layout.hpp"
#include "menu/record.hpp"
#include "tests/harness/screen.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kDist = fs::path(TW_SOURCE_DIR) / "dist";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lines of a DOS text file, without their CR LF.
std::vector<std::string> dos_lines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t nl = bytes.find('\n', at);
    if (nl == std::string::npos) nl = bytes.size();
    std::string line = bytes.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    at = nl + 1;
  }
  return out;
}

// Every screen file the two doors show, by the name the doors open.
const std::vector<std::string> kScreens = {
    "FRSTTIME.ASC", "PASSTHRU.ASC", "UNVALID.ASC", "VALID.ASC",    "SYSPASS.ASC",  "LETTHRU.ASC",
    "BADPASS.ASC",  "YOUROUT.ASC",  "THEPASS.ASC", "NOTAVA.ASC",   "EXITING.ASC",  "CTRLBRK.ASC",
    "MAXTIME.ASC",  "WARNING.ASC",  "INACTIV.ASC", "MIX.ASC",      "CMDPASS.ASC",  "NOACCESS.ASC",
    "ALREADY.ASC",  "VALID1.ASC",   "VALID2.ASC",  "SYNOTAVA.ASC", "WHYPAGE.ASC",  "PAGING.ASC",
    "NOPAGE.ASC",   "NOANSWER.ASC", "NOBUG.ASC",   "XTRATIME.ASC", "HANGUP.ASC",   "ENTCHAT.ASC",
    "ENDCHAT.ASC",  "GMAIL.ASC",    "SENTMES.ASC", "ABORTMES.ASC", "TWNEWUSR.ASC", "HELP.TXT"};

TEST(DistFiles, EveryFileTheDoorsOpenIsShippedAsDosText) {
  std::vector<std::string> files = kScreens;
  for (const char* f :
       {"STRINGS.DAT", "error.ans", "usercnt.dat", "newucnt.dat", "USECRYPT.DAT", "MENU/main.cmd",
        "MENU/main.xy", "MENU/main.asc", "blank.src", "tnt.src", "ifless.src", "tone/BATTLE.TON"})
    files.push_back(f);
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(fs::is_regular_file(kDist / f));
    std::string bytes = slurp(kDist / f);
    EXPECT_FALSE(bytes.empty());
    // Ctrl-Z ends a DOS text file: nothing after it would ever be shown.
    EXPECT_EQ(bytes.find('\x1a'), std::string::npos);
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
      }
      // CP437 draws glyphs for 0x01 to 0x1F, but a terminal acts on them
      // (0x1B starts a sequence, 0x0E switches character sets): art must
      // keep to printable bytes, colour codes and escape sequences.
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b < 0x20) {
        EXPECT_TRUE(b == '\r' || b == '\n' || b == 0x01 || b == 0x1B)
            << "byte " << int(b) << " at " << i;
      }
    }
  }
  // The counters the doors read at every start, at zero.
  for (const char* f : {"usercnt.dat", "newucnt.dat", "USECRYPT.DAT"})
    EXPECT_EQ(slurp(kDist / f), "0") << f;
}

TEST(DistFiles, StringsDatHasItsThirtyTwoLines) {
  auto lines = dos_lines(slurp(kDist / "STRINGS.DAT"));
  ASSERT_EQ(lines.size(), 32u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_FALSE(lines[i].empty()) << "line " << i + 1;
    // The printer passes over earlier lines 499 bytes at a time: a longer
    // line would count twice and shift every prompt after it.
    EXPECT_LT(lines[i].size(), 499u) << "line " << i + 1;
  }
  // The viewer's prompt must tell the caller how to stop.
  EXPECT_NE(lines[29].find('X'), std::string::npos);
}

// The doors' output for the shipped files, through their own code.
class DistLook : public ::testing::Test {
 public:
  host::FakeHost fake;

  void SetUp() override {
    core::home_dir = kDist.string();
    core::menu_dir = (kDist / "MENU").string();
    core::display_logging = 0;
    kit::drop_info = kit::DropInfo{};
    kit::drop_info.term_flags = 3;
    kit::reset_run_state();
    kit::channel_open = true;
  }

  std::string shown(const std::string& name, const std::string& dir = "") {
    fake.take_output();
    core::show_screen(dir.empty() ? core::home_dir : dir, name);
    return fake.take_output();
  }
  std::string line(int n) {
    fake.take_output();
    core::print_string_line("STRINGS.DAT", n);
    return fake.take_output();
  }
  // A field's echo of n typed characters.
  static std::string typed(int n, char c = 'm') {
    std::string out;
    for (int i = 0; i < n; ++i) out += std::string("\033[1;10m") + c;
    return out;
  }
  std::string masked(int n) {
    std::string out;
    std::string mask = line(21);
    for (int i = 0; i < n; ++i) out += mask;
    return out;
  }
  std::string pause(int indent = 30) {
    return std::string(static_cast<size_t>(indent), ' ') + line(19);
  }

  // The main menu as the lightbar draws it, item 1 selected.
  std::string main_menu() {
    std::string out = "\033[2J\033[H" + shown("main.asc", core::menu_dir);
    auto xy = dos_lines(slurp(kDist / "MENU/main.xy"));
    int count = std::stoi(dos_lines(slurp(kDist / "MENU/main.cmd"))[0]);
    menu::Pos last;
    std::vector<menu::Pos> pos;
    for (int k = 1; k <= count; ++k) {
      last = menu::parse_position(xy.at(static_cast<size_t>(2 * k)), last);
      pos.push_back(last);
      out += menu::draw_item_bytes(last, menu::colour_word(xy[0]),
                                   menu::item_text(xy.at(static_cast<size_t>(2 * k + 1))));
    }
    out += menu::draw_item_bytes(pos[0], menu::colour_word(xy[1]), menu::item_text(xy[3]));
    return out;
  }
};

struct Fit {
  std::string name;
  // What is on the caller's screen before the door shows this one; empty for
  // a cleared screen.
  std::function<std::string(DistLook&)> before;
  // What the door writes after it, with the longest answers a caller can type.
  std::function<std::string(DistLook&)> after;
};

// Fails for a write into column 80 (the terminal wraps there) or a screen that
// scrolled (row 2, where every screen starts, no longer what the screen drew).
void expect_fits(const harness::Screen& alone, const harness::Screen& all,
                 const std::string& what) {
  SCOPED_TRACE(what + "\n" + all.to_string());
  for (int r = 0; r < all.rows(); ++r)
    EXPECT_EQ(all.cell(r, 79).ch, ' ') << "column 80 of row " << r + 1;
  EXPECT_EQ(all.text(1), alone.text(1)) << "the screen scrolled";
  EXPECT_EQ(all.text(0), "") << "the screen scrolled";
}

TEST_F(DistLook, EveryScreenFitsWithWhatTheDoorWritesAroundIt) {
  auto then_pause = [](DistLook& t) { return t.pause(); };
  auto nothing = [](DistLook&) { return std::string(); };
  auto after_menu = [](DistLook& t) { return t.main_menu(); };
  auto after_password = [](DistLook& t) {
    return "\033[2J\033[H" + t.shown("SYSPASS.ASC") + "\033[10;25H" + t.masked(30);
  };
  const std::vector<Fit> cases = {
      {"FRSTTIME.ASC", nullptr, then_pause},
      {"PASSTHRU.ASC", nullptr, nothing},
      {"UNVALID.ASC", nullptr, then_pause},
      {"VALID.ASC", nullptr, then_pause},
      {"SYSPASS.ASC", nullptr, [](DistLook& t) { return "\033[10;25H" + t.masked(30); }},
      {"CMDPASS.ASC", nullptr, [](DistLook& t) { return "\033[10;25H" + t.masked(30); }},
      {"LETTHRU.ASC", after_password, nothing},
      {"BADPASS.ASC", after_password, then_pause},
      {"YOUROUT.ASC",
       [](DistLook& t) {
         return "\033[2J\033[H" + t.shown("SYSPASS.ASC") + t.masked(30) + t.shown("BADPASS.ASC") +
                t.pause();
       },
       nothing},
      {"THEPASS.ASC", nullptr, then_pause},
      {"NOTAVA.ASC", nullptr, then_pause},
      {"EXITING.ASC", after_menu, nothing},
      {"CTRLBRK.ASC", after_menu, then_pause},
      {"MAXTIME.ASC", after_menu, nothing},
      {"WARNING.ASC", nullptr, nothing},
      {"INACTIV.ASC", nullptr, nothing},
      {"MIX.ASC", nullptr, nothing},
      {"NOACCESS.ASC", after_menu, then_pause},
      {"ALREADY.ASC", after_menu, [](DistLook& t) { return t.line(6) + typed(10); }},
      {"VALID1.ASC", nullptr,
       [](DistLook& t) {
         // Both prompts, then the refusal of a level above 89 and its pause.
         return "\r\n\r\n" + t.line(24) + t.masked(15) + "\r\n" + t.line(25) + t.masked(15) +
                "\r\n\r\n" + std::string(45, 'x') + "\r\n" + std::string(40, 'x') + "\r\n\r\n" +
                t.pause(0);
       }},
      {"VALID2.ASC", nullptr, nothing},
      {"SYNOTAVA.ASC", after_menu, then_pause},
      {"WHYPAGE.ASC", nullptr, [](DistLook& t) { return "\r\n" + t.line(26) + typed(70); }},
      {"PAGING.ASC", nullptr,
       [](DistLook& t) {
         std::string rings;
         for (int i = 0; i < 10; ++i) rings += t.line(20);
         return "\r\n" + t.line(27) + std::string(70, 'r') + "\r\n\r\n" + rings;
       }},
      {"NOPAGE.ASC", nullptr, then_pause},
      {"NOANSWER.ASC", nullptr, [](DistLook& t) { return "\r\n" + t.line(28) + typed(1, 'y'); }},
      {"NOBUG.ASC", after_menu, then_pause},
      {"XTRATIME.ASC", nullptr,
       [](DistLook& t) {
         std::string ticks;
         for (int i = 0; i < 25; ++i) ticks += t.line(32);
         return ticks;
       }},
      {"HANGUP.ASC", nullptr, nothing},
      {"ENTCHAT.ASC", nullptr, [](DistLook& t) { return "\r\n    " + t.line(18) + t.masked(15); }},
      {"GMAIL.ASC", nullptr,
       [](DistLook& t) {
         std::string out = "\r\n";
         for (int n = 1; n <= 10; ++n) out += t.line(6 + n) + typed(70) + "\r\n";
         return out + "\r\n" + t.line(17) + typed(5);
       }},
      {"SENTMES.ASC",
       [](DistLook& t) {
         std::string out = "\033[2J\033[H" + t.shown("GMAIL.ASC") + "\r\n";
         for (int n = 1; n <= 10; ++n) out += t.line(6 + n) + typed(70) + "\r\n";
         return out + "\r\n" + t.line(17) + typed(5);
       },
       then_pause},
      {"ABORTMES.ASC",
       [](DistLook& t) { return "\033[2J\033[H" + t.shown("GMAIL.ASC") + "\r\n" + t.line(7); },
       then_pause},
      {"TWNEWUSR.ASC", nullptr,
       [](DistLook& t) {
         std::string out;
         for (int n = 1; n <= 3; ++n) out += "\r\n" + t.line(n) + typed(70);
         return out + "\r\n";
       }},
      {"HELP.TXT", nullptr, then_pause},
  };
  std::set<std::string> covered;
  for (const Fit& c : cases) {
    covered.insert(c.name);
    std::string before = c.before ? c.before(*this) : "\033[2J\033[H";
    std::string screen = shown(c.name);
    harness::Screen alone, all;
    alone.feed(before + screen);
    all.feed(before + screen + c.after(*this));
    expect_fits(alone, all, c.name);
  }
  // ENDCHAT follows the chat where it stands and may scroll it; it must not
  // wrap.
  harness::Screen chat;
  chat.feed("\033[2J\033[H" + shown("ENTCHAT.ASC") + "\r\n    " + std::string(60, 'c') +
            shown("ENDCHAT.ASC") + pause());
  for (int r = 0; r < chat.rows(); ++r)
    EXPECT_EQ(chat.cell(r, 79).ch, ' ') << "ENDCHAT row " << r + 1;
  covered.insert("ENDCHAT.ASC");
  for (const std::string& s : kScreens) EXPECT_TRUE(covered.count(s)) << s << " is not checked";
}

TEST_F(DistLook, TheNewUserSummaryFits) {
  harness::Screen alone, all;
  std::string head = "\033[2J\033[H\r\n\r\n" + line(4) + "\r\n\r\n";
  alone.feed(head);
  std::string answers = "\033[37m" + std::string(70, 'a') + "\r\n" + std::string(70, 'b') + "\r\n" +
                        std::string(70, 'c') + "\r\n\r\n";
  all.feed(head + answers + line(5) + typed(10));
  expect_fits(alone, all, "summary");
}

TEST_F(DistLook, MenusFitWithTheirPrompts) {
  harness::Screen alone, all;
  alone.feed(main_menu());
  all.feed(main_menu());
  expect_fits(alone, all, "main menu");

  // The numbered menu, a wrong answer, and the menu shown again over it.
  std::string inp = "\033[2J\033[H" + shown("info.inp", core::menu_dir);
  std::string wrong = "\r\n" + line(22) + typed(4, '9') + "\r\n\r\n" + line(23);
  harness::Screen first, again;
  first.feed(inp);
  again.feed(inp + wrong + shown("info.inp", core::menu_dir) + "\r\n" + line(22) + typed(4, '1'));
  expect_fits(first, again, "info.inp");
}

// The password fields: the door reads 30 masked characters at row 10, column
// 25, and an erased character is overwritten with STRINGS.DAT line 29, which
// must give back the field as the screen drew it.
TEST_F(DistLook, PasswordFieldsSitWhereTheDoorReadsAndTheFillerRestoresThem) {
  for (const char* name : {"SYSPASS.ASC", "CMDPASS.ASC"}) {
    SCOPED_TRACE(name);
    harness::Screen s, erased;
    s.feed("\033[2J\033[H" + shown(name));
    erased.feed("\033[2J\033[H" + shown(name) + "\033[10;25H" + masked(1) + "\b" + line(29) + "\b");
    const harness::Cell field = s.cell(9, 24);
    for (int c = 24; c < 54; ++c) EXPECT_EQ(s.cell(9, c), field) << "column " << c + 1;
    EXPECT_FALSE(s.cell(9, 23) == field);
    EXPECT_FALSE(s.cell(9, 54) == field);
    EXPECT_EQ(erased.cell(9, 24), field);
    EXPECT_EQ(erased.cursor_row(), 9);
    EXPECT_EQ(erased.cursor_col(), 24);
  }
}

// THEPASS.ASC ships a placeholder the sysop replaces with the password; a
// password of any reasonable length must leave the frame whole.
TEST_F(DistLook, ThePasswordScreenTakesAnyPasswordInPlaceOfItsPlaceholder) {
  const std::string placeholder = ">> SYSOP: EDIT THEPASS.ASC <<";
  std::string shipped = shown("THEPASS.ASC");
  size_t at = shipped.find(placeholder);
  ASSERT_NE(at, std::string::npos);
  harness::Screen as_shipped;
  as_shipped.feed("\033[2J\033[H" + shipped);
  for (size_t len : {1u, 8u, 25u, 60u}) {
    SCOPED_TRACE(len);
    std::string edited = shipped;
    edited.replace(at, placeholder.size(), std::string(len, 'p'));
    harness::Screen s;
    s.feed("\033[2J\033[H" + edited);
    for (int r = 0; r < s.rows(); ++r) {
      EXPECT_EQ(s.cell(r, 78), as_shipped.cell(r, 78)) << "frame on row " << r + 1;
      EXPECT_EQ(s.cell(r, 79).ch, ' ');
    }
    EXPECT_NE(s.text(7).find(std::string(len, 'p')), std::string::npos);
  }
}

// The intro: the door draws four rows of 42 squares over rows 11 to 14 from
// column 19; nothing of the screen may hide under them.
TEST_F(DistLook, TheIntroLeavesTheWindowForTheSquaresEmpty) {
  harness::Screen s;
  s.feed("\033[2J\033[H" + shown("MIX.ASC"));
  for (int r = 10; r < 14; ++r)
    for (int c = 18; c < 60; ++c)
      EXPECT_EQ(s.cell(r, c).ch, ' ') << "row " << r + 1 << " column " << c + 1;
}

struct MenuFiles {
  std::vector<menu::Record> records;
  bool lightbar = false;
};

MenuFiles read_menu(const std::string& name) {
  MenuFiles m;
  auto cmd = dos_lines(slurp(kDist / "MENU" / (name + ".cmd")));
  EXPECT_FALSE(cmd.empty()) << name;
  if (cmd.empty()) return m;
  int count = std::stoi(cmd[0]);
  EXPECT_EQ(static_cast<size_t>(count) + 1, cmd.size()) << name << ": count and records differ";
  // The record reader's limit; the layout's lines are passed over by a
  // reader that stops at 255.
  for (const auto& l : cmd) EXPECT_LE(l.size(), 200u) << name << ".cmd: " << l;
  if (fs::exists(kDist / "MENU" / (name + ".xy"))) {
    for (const auto& l : dos_lines(slurp(kDist / "MENU" / (name + ".xy"))))
      EXPECT_LE(l.size(), 200u) << name << ".xy: " << l;
  }
  for (size_t i = 1; i < cmd.size(); ++i) m.records.push_back(menu::parse_short(cmd[i]));
  bool xy = fs::exists(kDist / "MENU" / (name + ".xy"));
  bool inp = fs::exists(kDist / "MENU" / (name + ".inp"));
  EXPECT_NE(xy, inp) << name << " needs exactly one of .xy and .inp";
  if (xy) {
    EXPECT_TRUE(fs::exists(kDist / "MENU" / (name + ".asc"))) << name;
  }
  m.lightbar = xy;
  return m;
}

// Every menu reachable from "main", every item leads somewhere real, and the
// items that let a caller past the gate or onto the machine are the sysop's.
TEST(DistMenus, EveryItemLeadsSomewhereAndTheGateStaysShut) {
  std::set<std::string> seen;
  std::vector<std::string> todo = {"main"};
  while (!todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    if (!seen.insert(name).second) continue;
    SCOPED_TRACE("menu " + name);
    MenuFiles m = read_menu(name);
    for (const menu::Record& r : m.records) {
      SCOPED_TRACE(r.command);
      ASSERT_TRUE(r.complete());
      EXPECT_TRUE(menu::no_password(r.password));
      std::string arg = r.argument();
      switch (r.type()) {
        case '*': {
          EXPECT_TRUE(menu::find_command(arg));
          // EXIT lets the caller in without the password, COMMAND opens a
          // shell, VALIDATE raises levels.
          if (arg == "EXIT" || arg == "COMMAND" || arg == "VALIDATE") {
            EXPECT_GE(r.level, 90);
          } else {
            EXPECT_EQ(r.level, 0);
          }
          break;
        }
        case '~':
          todo.push_back(arg);
          break;
        case '@':
        case '&':
          EXPECT_TRUE(fs::is_regular_file(kDist / arg));
          break;
        default:
          ADD_FAILURE() << "unexpected item type";
      }
    }
  }
  EXPECT_TRUE(seen.count("info"));
  // The main menu offers every command a caller needs at the gate.
  MenuFiles main = read_menu("main");
  std::set<int> commands;
  for (const auto& r : main.records)
    if (r.type() == '*') {
      const auto c = menu::find_command(r.argument());
      commands.insert(c ? menu::number(*c) : 0);
    }
  EXPECT_EQ(commands, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(main.lightbar);
}

// The lightbar: positions on the screen, texts of one width that end with
// the blank the door does not show, and left and right moving straight
// across between the two columns.
TEST(DistMenus, TheMainLightbarLayoutWorksWithTheCursorKeys) {
  auto xy = dos_lines(slurp(kDist / "MENU/main.xy"));
  size_t count = static_cast<size_t>(std::stoi(dos_lines(slurp(kDist / "MENU/main.cmd"))[0]));
  ASSERT_EQ(xy.size(), 2 + 2 * count);
  EXPECT_EQ(menu::colour_word(xy[0]), xy[0]);
  EXPECT_EQ(menu::colour_word(xy[1]), xy[1]);
  std::vector<menu::Pos> pos;
  std::map<int, size_t> widths;  // column -> text width
  menu::Pos last;
  for (size_t k = 1; k <= count; ++k) {
    last = menu::parse_position(xy[2 * k], last);
    std::string text = xy[2 * k + 1];
    SCOPED_TRACE(text);
    EXPECT_EQ(text.back(), ' ');
    size_t w = menu::item_text(text).size();
    EXPECT_GE(last.col, 1);
    EXPECT_GE(last.row, 4);  // below the title band
    EXPECT_LE(last.row, 24);
    EXPECT_LE(last.col + static_cast<int>(w) - 1, 79);
    auto [it, fresh] = widths.emplace(last.col, w);
    if (!fresh) {
      EXPECT_EQ(it->second, w) << "one column, one bar length";
    }
    for (const auto& p : pos) EXPECT_FALSE(p == last) << "two items on one place";
    pos.push_back(last);
  }
  ASSERT_EQ(widths.size(), 2u);
  for (size_t a = 0; a < pos.size(); ++a) {
    for (size_t b = 0; b < pos.size(); ++b) {
      if (pos[a].row != pos[b].row || pos[a].col >= pos[b].col) continue;
      int from_left = static_cast<int>(a) + 1, from_right = static_cast<int>(b) + 1;
      EXPECT_EQ(menu::search_right(pos, from_left, pos[a]), from_right);
      EXPECT_EQ(menu::search_left(pos, from_right, pos[b]), from_left);
    }
  }
}

}  // namespace
