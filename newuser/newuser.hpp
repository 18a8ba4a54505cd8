// twnewusr: the sysop's three questions, put once to each new caller.
#pragma once

#include <array>
#include <string>

namespace newuser {

// The whole run: start-up, the lookup, the questionnaire, the records.
[[noreturn]] void newuser_main();

// The start-up of this door; ends through twexit on every failure, and
// for the sysop before anything is shown.
void start_up();

// The lookup at start-up and the questionnaire; returns once the confirmed
// answers are recorded, ends the process when the caller is already listed.
void questionnaire();

// The block appended to NEWUSER.NFO for one confirmed questionnaire, with
// the control bytes of the answers dropped.
std::string nfo_block(const std::string& name, int number,
                      const std::array<std::string, 3>& answers);

}  // namespace newuser
