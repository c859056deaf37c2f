// SPDX-License-Identifier: MIT
// The controller link: what runs on every tick (receive step, watchdog,
// blink, reply byte), and RecvSts and TakeFrame, which hand the newest good
// block to the main loop. Shared variables have one writer.
#pragma once
#include <atomic>
#include <cstdint>
#include "link/uart.h"

namespace hmi {
struct FrameInput;
}

namespace hmi {

inline constexpr int FRAME_SYNC1 = 0xAA;
inline constexpr int FRAME_SYNC2 = 0x55;
inline constexpr int WDOG_RESET_AT = 7000;   // queue reset 999 ticks after the newest good frame
inline constexpr int BLINK_TICKS = 580;      // bflag flips every 581 ticks
inline constexpr int REPLY_TICKS = 64;       // one reply byte every 64 ticks
inline constexpr int PANEL_IDLE = 0x60;      // panel-mode reply when there is no panel byte
inline constexpr int RX_MAX_PER_TICK = 4096; // bound of one receive step (a flooding source)
inline constexpr int GAP_AUTO_MAX = 40;      // cut frames raise an automatic gap up to this

// What the tick shares with the main loop, in one object the link owns and
// alone writes (the tick; InitInt, PutBlock, ReplayButtons and the test
// seams below while no ticker runs); every other module reads it through
// LinkNow. The members keep the link's names.
struct LinkShared {
    std::atomic<int> comerr{1};      // 1 while the link is down
    std::atomic<int> comptr{0};      // payload bytes of the current frame, 0 to 1024
    std::atomic<uint32_t> dbgen{0};  // good blocks taken so far; a block copy checks it around itself
    std::atomic<int> bflag{0};       // blink phase, flips every 581 ticks
    std::atomic<uint8_t> Buttons{0}; // low four bits of the last reply byte
    std::atomic<uint8_t> Reply{0};   // the last reply byte itself, 0 before the first
};
const LinkShared& LinkNow();

// The line's counters: written only by the link (on the tick, and by
// InitInt and the gap setters before it runs), read through LinkCounts.
struct LinkCounters {
    std::atomic<uint32_t> RepliesSent{0}; // reply bytes sent since InitInt
    std::atomic<int> gapTicks{1};         // silent ticks that end a frame, in force now
    std::atomic<int> gapCutBy{0};         // automatic gap: the pause (ticks) that cut frames before the last raise
    std::atomic<uint32_t> gapRaises{0};   // automatic gap: raises so far
    // What came instead of a good frame since the newest one (or since InitInt).
    std::atomic<uint32_t> rxBytes{0};    // bytes received
    std::atomic<uint32_t> badChecks{0};  // frames whose check byte did not make the sum 0
    std::atomic<uint32_t> lineErrors{0}; // bytes with a parity, framing or overrun error
    std::atomic<uint32_t> cutFrames{0};  // frames ended by a pause after which the same frame went on
};
const LinkCounters& LinkCounts();

// The operator's inputs as keyboard mode's reply byte carries them: bits 0
// to 3 the soft keys F1 to F4 held, bits 4 to 6 the selector switch (0 to 7).
// Their owner (app/operator_inputs.h, or a test) keeps them in an atomic of
// its own and attaches it here, at any time; the tick only reads it. Null:
// none held, switch 0. The owner detaches it before it goes.
void AttachOperatorKeys(const std::atomic<uint8_t>* keys);

// The reply byte as a function of what it is made from alone: the operator's
// inputs (as OperatorKeys), the mode, the newest panel byte (-1: none, or
// one that came with a line error) and the blink phase. In panel mode a
// panel byte with bit 7 set asks for the beeper, which sounds in blink phase
// 1 (and the reply is then the idle byte) and is off in phase 0.
struct ReplyOut {
    uint8_t reply;
    int tone; // 1 on, 0 off, -1 left as it is
    bool operator==(const ReplyOut&) const = default;
};
ReplyOut ReplyOf(uint8_t inputs, bool panelMode, int panelByte, int blink);

// Panel mode: the serial button panel's byte is the reply (-p). Set by the
// link ports' owner before InitInt (app/services.h); never while a ticker runs.
void SetPanelMode(bool on);
bool PanelMode();

// The tick's own state, which only the tick writes, as read on the tick
// itself (the capture recorder) or with no ticker running (tests).
struct TickState {
    int comsts;            // receiver state 0 to 3
    int wdog;              // watchdog countdown
    uint32_t stmr;         // tick counter (wraps after 2^32 ticks, a multiple of 64)
    int btmr;              // blink countdown
    int dbsel;             // receive buffer holding the newest good block, 0 or 1
    const uint8_t* newest; // that buffer (1024 bytes)
};
TickState TickStateNow();

// The ports the link uses; set before InitInt. The panel port and the tone
// are used in panel mode only and may be null; a null controller port reads as silence.
void AttachLink(Uart* controller, Uart* panelPort, Tone* tone);

// The controller port attached now, and a swap of that one alone (a capture
// recorder goes in front of it); never while a ticker runs.
Uart* LinkController();
void AttachController(Uart* controller);

// Silent ticks that end a frame and let the next one start. SetGapTicks fixes
// them (clamped to 1..1000). SetGapAuto, the default, follows the controller
// port's GapAdvice (1 when it has none) and, while frames keep arriving cut
// by pauses in delivery, raises the gap past the pauses seen, up to
// GAP_AUTO_MAX. Neither while a ticker runs.
void SetGapTicks(int n);
void SetGapAuto();

void InitInt();                     // reset the link state, clear the controller's queues
void CloseInt();                    // the tick does nothing from here on
int TmrHandler();                   // one tick; 0 on the reply tick, else 1
int TmrTicks(int elapsed);          // a tick that stands for `elapsed` periods (a late tick thread)
// The live frame (core/frame.h LiveFrame) taken: TakeFrame into it, so DBUF
// gets the newest good block unless the link is down.
void RecvSts();
void CopyNewestBlock(uint8_t* dst); // the newest good block into dst (1024 bytes), link up or down
// The frame of this moment: the link state, the blink phase, the last reply
// byte and its soft keys, the block count and the receiver's byte count, and,
// while the link is up, the newest good block (the one copy of a pass);
// while it is down f keeps the block it holds. Counts are read before the
// copy, so a block that completes during it makes the next frame differ.
void TakeFrame(FrameInput& f);
// The same without the block: f's block is left as it is.
void TakeLinkState(FrameInput& f);

// Hand a block to the receiver as if a good frame had just completed
// (grindrender, tests); never while a ticker runs.
void PutBlock(const uint8_t* block);
// A capture's replay (sim/capture.h): the soft keys of the reply byte the
// capture says the display sent, as Buttons; never while a ticker runs.
void ReplayButtons(uint8_t buttons);

// Called on the tick whenever something a frame is drawn from has changed:
// a new block, the link going down, the blink phase or Buttons. It wakes the
// main loop, so it must be cheap and safe on any thread; null by default.
// Never while a ticker runs.
void SetFrameInputHook(void (*hook)());

// Test seam: called halfway through each block copy; null in the program.
void SetMidCopyHook(void (*hook)());

// Test seams: the tick's shared state as a tick would leave it, for a test
// that plays the tick's part period by period; never while a ticker runs.
void SetLinkDownForTest(bool down); // comerr
void SetBlinkForTest(int phase);    // bflag
void SetReceivedForTest(int bytes); // comptr

} // namespace hmi
