// twcfg: the door's settings by name. `show` lists DATA.CFG's lines with their
// names, values, limits and meanings; `check` reads an installation the way
// the doors read it and names every problem before a caller meets it; `set`
// rewrites one line, checked as the doors will read it.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace twcfg {

// One problem of an installation: the file, the line (0 for the whole file)
// and what is wrong and what to do.
struct Problem {
  std::string file;
  int line = 0;
  std::string text;
};

// What check found: problems (each stops or opens the gate, or leaks a
// secret) and notes (what it cannot tell from here).
struct Report {
  std::vector<Problem> problems;
  std::vector<std::string> notes;
};

// "file:line: text", as check prints it.
std::string format(const Problem& p);

// Checks the installation whose HOMEDIR.DAT is in `start_dir`. Changes no file.
Report check(const std::string& start_dir);

// Prints the settings named (all when `names` is empty). Passwords show as
// "(set)" or "(empty)" unless `show_secrets`. Returns the exit status.
int show(const std::string& start_dir, const std::vector<std::string>& names, bool show_secrets,
         std::ostream& out, std::ostream& err);

// Why a value would be refused for a setting, as the doors would read it;
// nothing when it is good. `value` may be changed to the form it is stored
// in (a system password lower-cased when passwords are not case sensitive);
// `note` then says so.
std::optional<std::string> refuse(const std::string& home, const std::string& name,
                                  std::string& value, const std::string& case_sensitive_line,
                                  std::string* note);

// Sets one setting: rewrites that line of DATA.CFG only, under an exclusive
// lock, replacing the file atomically with its mode kept (encrypted again
// when it is encrypted). Returns the exit status; messages go to out/err.
int set(const std::string& start_dir, const std::string& name, std::string value, std::ostream& out,
        std::ostream& err);

// Reads a password twice without echo; nothing when the typings differ or
// the terminal cannot be read. Tests replace it.
using PasswordReader = std::function<std::optional<std::string>(const std::string& name)>;

// The program: arguments without the program name.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const PasswordReader& read_password);

}  // namespace twcfg
