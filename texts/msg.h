// The message line, the help line and the full-screen help.
#pragma once

namespace hmi {

extern char s[256]; // shared scratch texts; every Msg overwrites both
extern char t[256];
extern int fshelp;   // 1 when full-screen help covered this frame
extern const int HelpTbl[16][64];
extern const int FSHelpTbl[16][64];

void Msg(int mode, int msg);
void FSHelp(int mode, int msg);

} // namespace hmi
