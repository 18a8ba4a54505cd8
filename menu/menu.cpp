#include "menu/menu.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/exit.hpp"
#include "core/globals.hpp"
#include "core/input.hpp"
#include "core/log.hpp"
#include "core/password.hpp"
#include "core/screens.hpp"
#include "host/files.hpp"
#include "host/host.hpp"
#include "kit/output.hpp"
#include "kit/timers.hpp"
#include "menu/layout.hpp"
#include "menu/record.hpp"

namespace menu {
namespace {

// A menu file's name below home_dir as it is on disk, found once, so the
// many reads of a menu take the exact name instead of searching the
// directory without regard to case each time. The folder is asked for as
// the installer makes it, "MENU": the look-up still finds a "menu" or any
// other case of it, but the usual board's name is then found at once.
std::string home_file(const std::string& relative) {
  std::string base = core::home_dir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string full = host::resolve(host::join(base, relative));
  if (full.size() > base.size() + 1 && full.compare(0, base.size(), base) == 0 &&
      full[base.size()] == '/')
    return full.substr(base.size() + 1);
  return relative;
}
std::string cmd_file(const std::string& name) {
  return home_file("MENU/" + name + ".cmd");
}
std::string xy_file(const std::string& name) {
  return home_file("MENU/" + name + ".xy");
}
bool in_menu_dir(const std::string& file) {
  return host::file_exists(host::join(core::menu_dir, file));
}

void no_access() {
  core::show_screen(core::home_dir, "NOACCESS.ASC");
  core::wait_key(1);
}

[[noreturn]] void main_menu_error(const char* text) {
  kit::clear_screen();
  host::write_text(text);
  core::error_beep();
  core::twexit();
}

// One lightbar run: the layout file is read again for every draw, and an
// item whose position line holds no numbers takes the position read last.
// A draw of several items, and the positions a left or right key searches,
// are each one read of the layout.
class Lightbar {
 public:
  explicit Lightbar(std::string name) : file_(xy_file(name)) {}

  void read_colours() {
    auto lines = core::read_line_strs(file_, {{1, 10000}, {2, 10000}});
    normal_ = colour_word(lines[0]);
    selected_ = colour_word(lines[1]);
  }

  // Draws items first to last (one read of the layout) and returns where
  // the last one stands.
  Pos draw(int first, int last, bool selected, int limit) {
    std::vector<core::LineRead> reads;
    reads.reserve(2 * static_cast<size_t>(std::max(last - first + 1, 0)));
    for (int k = first; k <= last; ++k) {
      reads.push_back({2 * k + 1, limit});
      reads.push_back({2 * k + 2, 10000});
    }
    auto lines = core::read_line_strs(file_, reads);
    const std::string& colour = selected ? selected_ : normal_;
    // Room for every item at once, so the bytes are gathered with no copy.
    size_t room = 0;
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
      room += kItemRoom + colour.size() + lines[i + 1].size();
    std::string out;
    out.reserve(room);
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
      last_ = parse_position(lines[i], last_);
      append_item_bytes(out, last_, colour, item_text(lines[i + 1]));
    }
    host::write_text(out);
    return last_;
  }
  Pos draw(int item, bool selected, int limit) { return draw(item, item, selected, limit); }

  std::vector<Pos> positions(int count) {
    std::vector<core::LineRead> reads;
    reads.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int k = 1; k <= count; ++k) reads.push_back({2 * k + 1, 10000});
    std::vector<Pos> all;
    all.reserve(reads.size());
    for (const std::string& line : core::read_line_strs(file_, reads))
      all.push_back(last_ = parse_position(line, last_));
    return all;
  }

 private:
  std::string file_;
  std::string normal_, selected_;
  Pos last_;
};

// The program of a "!" item, taken as a path as DOS started it: a bare name
// is the file in the item's directory when one is there (a search of PATH
// alone would miss it), and the name is matched without regard to case.
std::string program_path(const std::string& word) {
  std::string path = host::resolve(host::dos_path(word));
  if (path.find('/') == std::string::npos && host::file_exists(path)) path = "./" + path;
  return path;
}

// A "!" item: the drop-file copy, the command before the program, the
// program itself in its directory, and the way back home.
void run_external(const Record& shortform, const std::string& line) {
  core::normal_cursor();
  if (core::security_level < shortform.level) return no_access();
  Record r = parse_long(line);
  // Taken now, while the door is still in its own directory, so a relative
  // home_dir still leads back after the change to "/".
  const std::string home = host::absolute_path(core::home_dir);
  kit::clear_screen();
  if (!r.drop_file.empty() && !no_drop_file(r.drop_file)) {
    std::string from = core::node_dir + r.drop_file;
    // With no destination, "copy" puts the file in the current directory.
    std::string to = r.drop_target.empty() ? "." : host::dos_path(r.drop_target);
    // A copy to a directory lands in it under the file's own name, as "copy" does.
    if (host::dir_exists(to)) to = host::join(to, r.drop_file);
    host::copy_file(from, to);
  }
  std::string before = r.argument();
  if (!before.empty() && !is_drive_only(before)) host::current().run_shell(before);
  if (!r.directory.empty()) host::change_dir(host::dos_path(r.directory));
  host::SpawnResult res;
  if (r.program.empty()) {
    res.error = "No such file or directory";
  } else {
    res = host::current().run_program({program_path(r.program)}, host::Redirect{});
  }
  if (!res.started) {
    core::error_beep();
    // "Executin" as the door has always written it.
    host::write_text("ERROR: Executin external program from spawnl: " + res.error + "\n");
    // The clear below would wipe the message before the caller could read it.
    core::wait_key(1);
  }
  host::change_dir("/");
  kit::clear_screen();
  host::change_dir(home);
}

}  // namespace

Choice run_menu(const std::string& name) {
  if (!in_menu_dir("main.cmd"))
    main_menu_error("\nERROR >> You must have a MAIN.CMD file in your ..\\TW\\MENU directory.");
  const bool main_inp = in_menu_dir("main.inp");
  const bool main_xy = in_menu_dir("main.xy");
  if (main_inp && main_xy)
    main_menu_error("\nERROR >> You may not have a .INP and .XY file for the same menu.");
  if (!main_inp && !main_xy)
    // "eather" as the door has always written it.
    main_menu_error("\nERROR >> You must have eather a MAIN.XY or a MAIN.INP inside ..\\TW\\MENUS");

  int item = 0;
  bool found = false;
  // The main menu's two files were looked at just now.
  const bool is_main = name == "main";
  if (is_main ? main_inp : in_menu_dir(name + ".inp")) {
    found = true;
    item = number_menu(name);
  }
  // After a numbered menu the caller has waited: the layout is looked at anew.
  if (is_main && !found ? main_xy : in_menu_dir(name + ".xy")) {
    found = true;
    item = lightbar_menu(name);
  }
  if (!found) {
    // Without this the gate loop would come straight back to the same name
    // for ever: tell the caller, leave a line for the sysop, go home.
    kit::clear_screen();
    core::error_beep();
    host::write_text("\nERROR >> Menu " + name +
                     " has no .INP or .XY file in the menu directory.\n");
    core::log_event("menu not found", name);
    kit::delay_ms(3000);
    return {"main", std::nullopt};
  }
  return run_menu_item(name, item);
}

int number_menu(const std::string& name) {
  while (host::key_pending()) host::next_key(0);
  const std::string cmd = cmd_file(name);
  const int count = core::read_line_int(cmd, 1, 100);
  for (;;) {
    core::show_screen(core::menu_dir, name + ".inp");
    host::write_text("\n");
    core::print_string_line("STRINGS.DAT", 22);
    std::string answer;
    if (core::input_menu_field(answer, 4, 10, 1, 0) == core::kFieldRedrawn) continue;
    int value = parse_answer(answer);
    if (value < 1 || value > count) {
      host::write_text("\n\n");
      core::print_string_line("STRINGS.DAT", 23);
      kit::delay_ms(500);
      continue;
    }
    return value;
  }
}

int lightbar_menu(const std::string& name) {
  // The menu's files are read a step at a time, each step one look at each
  // file: the command file's count, then (after the menu's screen, which
  // may pause for a key) the layout's colours and items, then each move.
  const std::string cmd = cmd_file(name);
  int count = 0;
  {
    core::ReadTogether together;
    core::read_line_int(cmd, 1, 10000);
    kit::clear_screen();
    count = core::read_line_int(cmd, 1, 100);
  }
  core::show_screen(core::menu_dir, name + ".asc");
  Lightbar bar(name);
  int current = 1;
  Pos at{};
  {
    core::ReadTogether together;
    bar.read_colours();
    bar.draw(1, std::max(count, 1), false, 200);
    at = bar.draw(1, true, 10000);
  }

  auto move_to = [&](int next) {
    if (next == current) return;
    core::ReadTogether together;
    bar.draw(current, false, 10000);
    at = bar.draw(next, true, 10000);
    current = next;
  };

  for (;;) {
    char key = 0;
    switch (core::read_menu_key(&key)) {
      case core::kMenuWarned:
        return 0;
      case core::kMenuUp:
        if (current > 1) move_to(current - 1);
        break;
      case core::kMenuDown:
        if (current < count) move_to(current + 1);
        break;
      case core::kMenuLeft:
        move_to(search_left(bar.positions(count), current, at));
        break;
      case core::kMenuRight:
        move_to(search_right(bar.positions(count), current, at));
        break;
      case core::kMenuChat:
        core::run_hot_key(core::kHotKeyChat);
        return 0;
      case core::kMenuValidate:
        core::run_hot_key(core::kHotKeyValidate);
        return 0;
      case core::kMenuBoot:
        core::run_hot_key(core::kHotKeyBoot);
        return 0;
      case core::kMenuEnter:
        return current;
      case core::kMenuOther:
        break;
    }
  }
}

Choice run_menu_item(const std::string& name, int item) {
  Choice chosen{name, std::nullopt};
  if (item == 0) return chosen;
  const std::string line = core::read_line_str(cmd_file(name), item + 1, 200);
  const Record r = parse_short(line);
  // A record without level, password and command word names nothing to run
  // (and an empty password must never be asked for and matched).
  if (!r.complete()) return chosen;
  if (!no_password(r.password) && command_password(r.password) == 0) return chosen;
  const bool allowed = core::security_level >= r.level;
  const std::string arg = r.argument();
  switch (r.type()) {
    case '!':
      run_external(r, line);
      break;
    case '*': {
      if (!allowed) {
        no_access();
        break;
      }
      chosen.command = find_command(arg);
      if (chosen.command) return chosen;
      kit::clear_screen();
      core::error_beep();
      host::write_text("\n\nERROR: INVALID COMMAND SPECIFIED IN " + name + ".CMD FILE!");
      kit::delay_ms(4000);
      break;
    }
    case '~':
      if (allowed)
        chosen.next_menu = arg;
      else
        no_access();
      break;
    case '@':
      core::show_screen(core::home_dir,
                        allowed ? host::dos_path(arg) : std::string("NOACCESS.ASC"));
      core::wait_key(1);
      break;
    case '&':
      if (allowed)
        core::view_text_file(host::dos_path(arg));
      else
        no_access();
      break;
    case '#':
      if (allowed)
        host::current().run_shell(arg);
      else
        no_access();
      break;
    default:
      break;
  }
  return chosen;
}

int command_password(const std::string& password) {
  core::log_event("enter command password");
  return core::password_step("CMDPASS.ASC", [&password] { return password; }) ? 1 : 0;
}

}  // namespace menu
