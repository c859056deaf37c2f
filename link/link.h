// The controller link: what runs on every tick (receive step, watchdog,
// blink, reply byte), the keyboard hook for F1 to F4, and RecvSts, which hands
// the newest good block to the main loop. Shared variables have one writer.
#pragma once
#include <atomic>
#include <cstdint>
#include "link/uart.h"

namespace hmi {

// Written by the tick, read by the main loop.
extern std::atomic<int> comerr;     // 1 while the link is down
extern std::atomic<int> comptr;     // payload bytes of the current frame, 0 to 1024
extern std::atomic<int> bflag;      // blink phase, flips every 581 ticks
extern std::atomic<uint8_t> Buttons; // low four bits of the last reply byte

// Written by the main loop (digit keys), read by the tick.
extern std::atomic<uint8_t> FnSwitch; // selector switch, 0 to 7

// Set once by main before InitInt: 1 for the serial button panel.
extern int panel;

// The ports the link uses; set before InitInt. The panel port and the tone
// are used in panel mode only and may be null.
void AttachLink(Uart* controller, Uart* panelPort, Tone* tone);

void InitInt();  // reset the link state, set up the ports
void CloseInt(); // detach from the ports
int TmrHandler(); // one tick; the ticker calls it 1193182/1024 times a second
void KbdHandler(uint8_t scancode); // make and break codes of F1 to F4 (set 1)
void RecvSts();  // copy the newest good block into DBUF unless the link is down

} // namespace hmi
