// The screens the doors show from home_dir, by name. A missing one stops the
// door with its "not found" page when a caller reaches it; twcfg checks the
// whole list before any caller does.
#pragma once

#include <array>
#include <string_view>

namespace core {

// One row of the screen table below, a plain aggregate filled by position. Both members have the
// same type, so swapping them here or in a row still compiles and puts the description where the
// file name belongs. The table's size is written out: a new row needs the count raised or it won't
// compile, while a count left too high adds rows with two empty views.
struct DoorScreen {
  // Bare file name, extension included and without a directory. The waits in core/input.cpp pass
  // their own literals, such as "WARNING.ASC", to show_screen, so a rename has to be made in both
  // places.
  std::string_view name;
  // Wording for people, not a condition that code tests. Like the name, it is a view that owns
  // nothing, so it must point at text that outlives the table, as the string literals do.
  std::string_view shown_when;
};

// clang-format off
inline constexpr std::array<DoorScreen, 36> kDoorScreens = {{
    {"FRSTTIME.ASC", "a validated caller's first visit"},
    {"PASSTHRU.ASC", "a caller passes through by level"},
    {"UNVALID.ASC",  "a caller who is not validated asks for a service"},
    {"VALID.ASC",    "CHECK_V_STAT for a validated caller"},
    {"SYSPASS.ASC",  "LOGIN asks for the system password"},
    {"LETTHRU.ASC",  "the system password was right"},
    {"BADPASS.ASC",  "a password was wrong"},
    {"YOUROUT.ASC",  "too many wrong passwords"},
    {"THEPASS.ASC",  "GET_SYS_PW shows the password"},
    {"NOTAVA.ASC",   "messages to the sysop are off"},
    {"EXITING.ASC",  "EXIT, or LOGIN without a password"},
    {"CTRLBRK.ASC",  "Ctrl-Break at start-up"},
    {"MAXTIME.ASC",  "the door's time limit is reached"},
    {"WARNING.ASC",  "the inactivity warning"},
    {"INACTIV.ASC",  "the inactivity time-out"},
    {"MIX.ASC",      "every start of the gate door (intro)"},
    {"CMDPASS.ASC",  "a menu item asks for its password"},
    {"NOACCESS.ASC", "a menu item above the caller's level"},
    {"ALREADY.ASC",  "GET_SYS_PW for a caller who had the password"},
    {"VALID1.ASC",   "the sysop validates a caller"},
    {"VALID2.ASC",   "a validation is done"},
    {"SYNOTAVA.ASC", "a page while the sysop is away"},
    {"WHYPAGE.ASC",  "a page asks for its reason"},
    {"PAGING.ASC",   "the pager rings"},
    {"NOPAGE.ASC",   "no pages left"},
    {"NOANSWER.ASC", "the sysop did not answer"},
    {"NOBUG.ASC",    "the message limit is reached"},
    {"XTRATIME.ASC", "extra time while paging"},
    {"HELP.TXT",     "HELP"},
    {"HANGUP.ASC",   "every hang-up"},
    {"ENTCHAT.ASC",  "the sysop opens a chat"},
    {"ENDCHAT.ASC",  "a chat ends"},
    {"GMAIL.ASC",    "the sysop reads his messages"},
    {"SENTMES.ASC",  "a message to the sysop is sent"},
    {"ABORTMES.ASC", "a message to the sysop is dropped"},
    {"TWNEWUSR.ASC", "the new-user door starts"},
}};
// clang-format on

}  // namespace core
