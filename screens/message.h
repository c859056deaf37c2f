// SPDX-License-Identifier: MIT
// The message line, the help line and the full-screen help.
#pragma once
#include "view/shown.h"

namespace hmi {

extern const int FSHelpTbl[16][64]; // the full-screen help's text numbers (HelpTbl: view/shown.h)

// The message line in the frame (6, 206)-(265, 233): the banner (mode 253),
// the link-down text, the flag text, the controller's message, the explicit
// message (mode 254, text msg) or the help of group mode, item msg.
void Msg(int mode, int msg);
// "HELP" on soft key 4, or the full-screen help while that key is held.
void FSHelp(int mode, int msg);

} // namespace hmi
