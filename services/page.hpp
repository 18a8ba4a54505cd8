// Paging the sysop to the local console, and the help screen.
#pragma once

namespace services {

// The pager DATA.CFG names: bell, tone utility, internal ringer or beep.
void page_sysop(int level);
int page_bell();
int page_tone();
int page_ringer();
int page_beep();
// The extra wait after an unanswered page; 1 when the sysop answered with Ctrl-T.
int extra_time();
void show_help();

}  // namespace services
