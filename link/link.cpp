// SPDX-License-Identifier: MIT
// The controller link. The receive step, the watchdog, the blink phase and
// the reply byte run on the tick; RecvSts runs in the main loop. The two
// receive buffers are handed over through dbsel and the generation counter
// dbgen: the receiver writes only the buffer dbsel does not name, and RecvSts
// repeats its copy whenever a block completed meanwhile.
#include "link/link.h"
#include "core/status_block.h"
#include "core/frame.h"

namespace hmi {

static LinkShared g_shared;
static std::atomic<int>& comerr = g_shared.comerr;
static std::atomic<int>& comptr = g_shared.comptr;
static std::atomic<uint32_t>& dbgen = g_shared.dbgen;
static std::atomic<int>& bflag = g_shared.bflag;
static std::atomic<uint8_t>& Buttons = g_shared.Buttons;
static std::atomic<uint8_t>& Reply = g_shared.Reply;
const LinkShared& LinkNow() {
    return g_shared;
}
static LinkCounters g_counts;
const LinkCounters& LinkCounts() {
    return g_counts;
}
static std::atomic<const std::atomic<uint8_t>*> g_keys{nullptr}; // the operator's inputs (AttachOperatorKeys)
static bool g_panelMode = false;

// The tick's own state.
static std::atomic<int> dbsel{0}; // receive buffer holding the newest good block; read by RecvSts
static int comsts = 0;            // receiver state 0 to 3
static uint8_t chksum = 0;        // running sum of the current frame
static int wdog = 0;              // watchdog countdown
static uint32_t stmr = 0;         // tick counter
static int btmr = 0;              // blink countdown
static uint8_t dbuf0[1024], dbuf1[1024];

static void (*g_midCopyHook)() = nullptr;
static void (*g_frameInputHook)() = nullptr;

void SetFrameInputHook(void (*hook)()) {
    g_frameInputHook = hook;
}
void SetMidCopyHook(void (*hook)()) {
    g_midCopyHook = hook;
}
void AttachOperatorKeys(const std::atomic<uint8_t>* keys) {
    g_keys.store(keys, std::memory_order_release);
}
void SetPanelMode(bool on) {
    g_panelMode = on;
}
bool PanelMode() {
    return g_panelMode;
}

static Uart* g_com = nullptr;   // the controller line (COM2)
static Uart* g_panel = nullptr; // the button panel (COM1)
static Tone* g_tone = nullptr;  // the panel's beeper
static bool g_installed = false;
static constexpr int SILENT_MAX = 1001;
static bool g_gapAuto = true;
static int g_gap = 1;        // in force
static int g_advice = -1;    // automatic: the port's advice last followed
static int g_silent = 0;     // silent ticks in a row, up to SILENT_MAX
static bool g_cut = false;   // silence ended a frame in progress; the next bytes tell whether it went on
static int g_cutsInRow = 0;  // automatic: cut frames since the last good frame or raise
static int g_cutLongest = 0; // automatic: the longest pause among them
static int g_framePause = 0; // the pause before the frame in progress
static int g_goodPause = SILENT_MAX; // automatic: the shortest pause before a good frame (since the advice)

static inline void Bump(std::atomic<uint32_t>& n, uint32_t by = 1) {
    n.store(n.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

static void PublishGap() {
    g_counts.gapTicks.store(g_gap, std::memory_order_relaxed);
}

// Buffer bytes are touched through relaxed atomic accesses: RecvSts may read a
// buffer while a late receiver writes it, and the generation check then
// discards that copy.
static inline void StoreByte(uint8_t* buf, int i, uint8_t v) {
    std::atomic_ref<uint8_t>(buf[i]).store(v, std::memory_order_relaxed);
}
static inline uint8_t LoadByte(uint8_t* buf, int i) {
    return std::atomic_ref<uint8_t>(buf[i]).load(std::memory_order_relaxed);
}

// A frame whose sum came out 0: its buffer becomes the current one.
static void TakeBlock() {
    // Release: a reader that sees the new dbsel before the new dbgen still sees the whole block.
    dbsel.store(1 - dbsel.load(std::memory_order_relaxed), std::memory_order_release);
    dbgen.store(dbgen.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    // Later writes into the other buffer stay ordered after the hand-over.
    std::atomic_thread_fence(std::memory_order_release);
    wdog = WDOG_TICKS;
    comerr.store(0, std::memory_order_release);
    g_cutsInRow = 0;
    g_cutLongest = 0;
    if (g_framePause < g_goodPause) g_goodPause = g_framePause;
    g_counts.rxBytes.store(0, std::memory_order_relaxed);
    g_counts.badChecks.store(0, std::memory_order_relaxed);
    g_counts.lineErrors.store(0, std::memory_order_relaxed);
    g_counts.cutFrames.store(0, std::memory_order_relaxed);
}

void AttachLink(Uart* controller, Uart* panelPort, Tone* tone) {
    g_com = controller;
    g_panel = panelPort;
    g_tone = tone;
}

Uart* LinkController() {
    return g_com;
}

void AttachController(Uart* controller) {
    g_com = controller;
}

void SetGapTicks(int n) {
    g_gapAuto = false;
    g_gap = n < 1 ? 1 : (n > 1000 ? 1000 : n);
    PublishGap();
}

void SetGapAuto() {
    g_gapAuto = true;
    g_advice = -1; // followed afresh on the next tick
}

// Automatic gap: a new piece of advice (a port opened on another device) starts afresh.
static void FollowAdvice() {
    int a = g_com ? g_com->GapAdvice() : 0;
    if (a == g_advice) return;
    g_advice = a;
    g_gap = a < 1 ? 1 : (a > 1000 ? 1000 : a);
    g_cutsInRow = 0;
    g_cutLongest = 0;
    g_goodPause = SILENT_MAX;
    PublishGap();
}

// A frame was ended by a pause of `pause` silent ticks, and the bytes after
// it were no new frame: the line went on with the same frame, delivered late.
// Two such frames in a row, with no good frame between them, raise an
// automatic gap beyond the longest of those pauses (two ticks to spare), but
// never past the shortest pause that came before a good frame: frames that
// arrive that close together would all be lost.
static void FrameCut(int pause) {
    Bump(g_counts.cutFrames);
    if (!g_gapAuto) return;
    ++g_cutsInRow;
    if (pause > g_cutLongest) g_cutLongest = pause;
    if (g_cutsInRow < 2) return;
    int n = g_cutLongest + 3 > g_gap + 1 ? g_cutLongest + 3 : g_gap + 1;
    if (n > GAP_AUTO_MAX) n = GAP_AUTO_MAX;
    if (n > g_goodPause) n = g_goodPause;
    if (n <= g_gap) return;
    g_gap = n;
    g_counts.gapCutBy.store(g_cutLongest, std::memory_order_relaxed);
    Bump(g_counts.gapRaises);
    PublishGap();
    g_cutsInRow = 0;
    g_cutLongest = 0;
}

void InitInt() {
    for (int i = 0; i < 1024; ++i) {
        StoreByte(dbuf0, i, 0);
        StoreByte(dbuf1, i, 0);
    }
    dbsel.store(0);
    dbgen.store(0);
    comsts = 0;
    comptr.store(0);
    chksum = 0;
    wdog = 0;
    comerr.store(1);
    stmr = 0;
    btmr = 0;
    bflag.store(0);
    Buttons.store(0);
    Reply.store(0);
    g_counts.RepliesSent.store(0);
    g_silent = 0;
    g_cut = false;
    g_cutsInRow = 0;
    g_cutLongest = 0;
    g_framePause = 0;
    g_goodPause = SILENT_MAX;
    g_advice = -1;
    if (g_gapAuto) g_gap = 1;
    PublishGap();
    g_counts.gapCutBy.store(0);
    g_counts.gapRaises.store(0);
    g_counts.rxBytes.store(0);
    g_counts.badChecks.store(0);
    g_counts.lineErrors.store(0);
    g_counts.cutFrames.store(0);
    // The controller line starts with both queues cleared; the panel's queue is not configured.
    if (g_com) g_com->ClearQueues();
    g_installed = true;
}

void CloseInt() {
    g_installed = false;
}

// Drains the controller line: every byte waiting is taken in this one step.
static void ReceiveStep() {
    if (g_gapAuto) FollowAdvice();
    bool sync = true;
    uint32_t bytes = 0, errors = 0;
    if (g_com) {
        for (int n = 0; n < RX_MAX_PER_TICK; ++n) {
            uint8_t sts = g_com->LineStatus();
            if (!(sts & LSR_DATA_READY)) break;
            uint8_t data = g_com->ReadByte();
            if (sync && g_cut) {
                // The first byte after the pause that ended a frame: a frame
                // that goes on rather than a new one, after a short pause, was cut.
                g_cut = false;
                if (data != FRAME_SYNC1 && g_silent < GAP_AUTO_MAX) FrameCut(g_silent);
            }
            sync = false;
            ++bytes;
            if (sts & (LSR_OVERRUN | LSR_PARITY | LSR_FRAMING)) {
                comsts = 0;
                ++errors;
            }
            switch (comsts) {
            case 0: break;
            case 1:
                if (data == FRAME_SYNC1) {
                    chksum = FRAME_SYNC1;
                    comsts = 2;
                    g_framePause = g_silent; // state 1 takes only the first byte after a pause
                } else {
                    comsts = 0;
                }
                break;
            case 2:
                if (data == FRAME_SYNC2) {
                    chksum = uint8_t(chksum + data);
                    comptr.store(0, std::memory_order_relaxed);
                    comsts = 3;
                } else {
                    comsts = 0;
                }
                break;
            default: {
                int p = comptr.load(std::memory_order_relaxed);
                if (p < 1024) {
                    StoreByte(dbsel.load(std::memory_order_relaxed) == 1 ? dbuf0 : dbuf1, p, data);
                    comptr.store(p + 1, std::memory_order_relaxed);
                    chksum = uint8_t(chksum + data);
                } else {
                    chksum = uint8_t(chksum + data);
                    if (chksum == 0) {
                        TakeBlock();
                        bytes = 0; // what came instead of a good frame starts again
                        errors = 0;
                    } else {
                        Bump(g_counts.badChecks);
                    }
                    comsts = 0;
                }
                break;
            }
            }
        }
    }
    if (bytes) Bump(g_counts.rxBytes, bytes);
    if (errors) Bump(g_counts.lineErrors, errors);
    // A step that found nothing is one silent tick, however late the step ran.
    if (sync) {
        if (g_silent < SILENT_MAX) ++g_silent;
        if (g_silent >= g_gap) {
            if (comsts == 3) g_cut = true;
            comsts = 1;
        }
    } else {
        g_silent = 0;
    }
}

// `n` watchdog steps at once.
static void WatchdogSteps(int n) {
    if (wdog > 0) {
        int steps = n < wdog ? n : wdog;
        bool reset = wdog > WDOG_RESET_AT && wdog - steps <= WDOG_RESET_AT;
        wdog -= steps;
        n -= steps;
        if (reset && g_com) g_com->ClearQueues();
    }
    if (n > 0) comerr.store(1, std::memory_order_release);
}

// `n` blink steps at once: bflag flips when btmr is found at 0.
static void BlinkSteps(int n) {
    if (n <= btmr) {
        btmr -= n;
        return;
    }
    int rest = n - (btmr + 1);
    int flips = 1 + rest / (BLINK_TICKS + 1);
    btmr = BLINK_TICKS - rest % (BLINK_TICKS + 1);
    if (flips & 1) bflag.store(1 - bflag.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

ReplyOut ReplyOf(uint8_t inputs, bool panelMode, int panelByte, int blink) {
    if (!panelMode) return {uint8_t(inputs & 0x7F), -1};
    ReplyOut out{PANEL_IDLE, blink == 0 ? 0 : -1};
    if (panelByte < 0) return out;
    if ((panelByte & 0x80) && blink == 1)
        out.tone = 1;
    else
        out.reply = uint8_t(panelByte);
    return out;
}

// The newest panel byte, taken off the line: -1 for none, or for a byte that
// arrived with a line error (noise, not a key press).
static int PanelByteNow() {
    const uint8_t sts = g_panel ? g_panel->LineStatus() : 0;
    if (!(sts & LSR_DATA_READY)) return -1;
    const uint8_t b = g_panel->ReadByte();
    return (sts & (LSR_OVERRUN | LSR_PARITY | LSR_FRAMING)) ? -1 : b;
}

static uint8_t ReplyByte() {
    const std::atomic<uint8_t>* from = g_keys.load(std::memory_order_acquire);
    const uint8_t keys = from ? from->load(std::memory_order_relaxed) : 0;
    const ReplyOut out =
        ReplyOf(keys, g_panelMode, g_panelMode ? PanelByteNow() : -1, bflag.load(std::memory_order_relaxed));
    if (out.tone >= 0 && g_tone) g_tone->Set(out.tone == 1);
    return out.reply;
}

// What the screens read from the tick.
struct TickInputs {
    uint32_t gen;
    int down, blink;
    uint8_t buttons;
    bool operator==(const TickInputs&) const = default;
};
static TickInputs TickInputsNow() {
    return {dbgen.load(std::memory_order_relaxed), comerr.load(std::memory_order_relaxed),
            bflag.load(std::memory_order_relaxed), Buttons.load(std::memory_order_relaxed)};
}

static int TickSteps(int elapsed) {
    ReceiveStep();
    WatchdogSteps(elapsed);
    BlinkSteps(elapsed);
    uint32_t old = stmr;
    stmr += uint32_t(elapsed);
    // A late tick that passed one or more reply times sends one reply byte.
    if ((old >> 6) == (stmr >> 6)) return 1;
    uint8_t r = ReplyByte();
    Buttons.store(r & 0x0F, std::memory_order_relaxed);
    Reply.store(r, std::memory_order_relaxed);
    g_counts.RepliesSent.store(g_counts.RepliesSent.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    if (g_com) g_com->WriteByte(r);
    return 0;
}

int TmrTicks(int elapsed) {
    if (!g_installed) return 1;
    if (elapsed < 1) elapsed = 1;
    const TickInputs before = TickInputsNow();
    const int rc = TickSteps(elapsed);
    if (g_frameInputHook && !(TickInputsNow() == before)) g_frameInputHook();
    return rc;
}

int TmrHandler() {
    return TmrTicks(1);
}

void CopyNewestBlock(uint8_t* dst) {
    for (;;) {
        uint32_t gen = dbgen.load(std::memory_order_acquire);
        uint8_t* src = dbsel.load(std::memory_order_acquire) == 1 ? dbuf1 : dbuf0;
        for (int i = 0; i < DBUF_SIZE; ++i) {
            if (i == DBUF_SIZE / 2 && g_midCopyHook) g_midCopyHook();
            dst[i] = LoadByte(src, i);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (dbgen.load(std::memory_order_relaxed) == gen) return;
    }
}

void RecvSts() {
    TakeFrame(LiveFrame());
}

TickState TickStateNow() {
    const int sel = dbsel.load(std::memory_order_acquire);
    return {comsts, wdog, stmr, btmr, sel, sel == 1 ? dbuf1 : dbuf0};
}

void TakeLinkState(FrameInput& f) {
    f.gen = dbgen.load(std::memory_order_acquire);
    f.linkUp = comerr.load(std::memory_order_acquire) == 0;
    f.blink = bflag.load(std::memory_order_relaxed);
    f.buttons = Buttons.load(std::memory_order_relaxed);
    f.reply = Reply.load(std::memory_order_relaxed);
    f.received = comptr.load(std::memory_order_relaxed);
}

void TakeFrame(FrameInput& f) {
    TakeLinkState(f);
    if (f.linkUp) CopyNewestBlock(f.block);
}

void SetLinkDownForTest(bool down) {
    comerr.store(down ? 1 : 0, std::memory_order_release);
}
void SetBlinkForTest(int phase) {
    bflag.store(phase, std::memory_order_relaxed);
}
void SetReceivedForTest(int bytes) {
    comptr.store(bytes, std::memory_order_relaxed);
}

void ReplayButtons(uint8_t buttons) {
    Buttons.store(buttons, std::memory_order_relaxed);
}

void PutBlock(const uint8_t* block) {
    uint8_t* dst = dbsel.load(std::memory_order_relaxed) == 1 ? dbuf0 : dbuf1;
    for (int i = 0; i < 1024; ++i) StoreByte(dst, i, block[i]);
    TakeBlock();
}

} // namespace hmi
