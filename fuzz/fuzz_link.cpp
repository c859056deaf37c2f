// SPDX-License-Identifier: MIT
// A byte stream with line errors, silent ticks and late ticks through the
// receiver and the watchdog, with RecvSts taking blocks between ticks.
// Invariant: DBUF only ever holds a block that arrived as a whole frame
// (0xAA 0x55, 1024 bytes, a check byte that makes the sum 0) with no line
// error on any of its bytes; and the receiver's counters stay in range.
//
// Input: records, each an op byte and its operands (ops by the top 3 bits):
//   0  n+1 bytes (n = low 5 bits) arrive without error
//   1  one byte arrives with the line errors of bits 1-3
//   2  n+1 silent ticks
//   3  one tick
//   4  a whole good frame of a block made from the next byte arrives, 9 bytes
//      a tick; bit 0: its check byte is off by one; bit 1: no gap after it
//   5  a late tick standing for the next byte + 1 periods
//   6  RecvSts
//   7  by bits 3-4: 0 the gap setting (low 3 bits + 1 silent ticks end a
//      frame, 8 standing for the automatic gap); 1 a key make or break code (next byte) to the keyboard hook;
//      2 a byte (next) from the button panel; 3 the selector switch (next
//      byte), bit 2 switching between keyboard and panel mode
// After every reply tick, Buttons must be the low four bits of the byte sent.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "core/status_block.h"
#include "fuzz/fuzz_common.h"
#include "link/link.h"
#include "platform/virtual_uart.h"

using namespace hmi;

namespace {

std::vector<LineByte> g_seen; // every byte that arrived, in order

// Is `blk` the payload of an intact frame among the bytes that arrived?
bool CameIntact(const uint8_t* blk) {
    const size_t n = g_seen.size();
    for (size_t i = 0; i + 1027 <= n; ++i) {
        if (g_seen[i].b != FRAME_SYNC1 || g_seen[i + 1].b != FRAME_SYNC2) continue;
        uint8_t sum = 0;
        bool clean = true;
        for (size_t k = 0; k < 1027 && clean; ++k) {
            clean = g_seen[i + k].err == 0;
            sum = uint8_t(sum + g_seen[i + k].b);
        }
        if (!clean || sum != 0) continue;
        bool same = true;
        for (int k = 0; k < hmi::DBUF_SIZE && same; ++k) same = g_seen[i + 2 + size_t(k)].b == blk[k];
        if (same) return true;
    }
    return false;
}

void Tick(VirtualUart& uart, int elapsed) {
    if (TmrTicks(elapsed) == 0) {
        const std::vector<uint8_t> w = uart.TakeWritten();
        if (w.size() != 1 || LinkNow().Buttons.load() != (w[0] & 0x0F)) std::abort();
        if (!PanelMode() && (w[0] & 0x80)) std::abort();
    }
    const int p = LinkNow().comptr.load();
    const TickState t = TickStateNow();
    if (p < 0 || p > hmi::DBUF_SIZE || t.comsts < 0 || t.comsts > 3 || (t.dbsel & ~1) != 0) std::abort();
    if (t.wdog < 0 || t.wdog > WDOG_TICKS) std::abort();
    if (LinkCounts().gapTicks.load() < 1 || LinkCounts().gapTicks.load() > GAP_AUTO_MAX)
        std::abort(); // set at most 8, raised at most to 40
}

void Arrive(VirtualUart& uart, uint8_t b, uint8_t err) {
    uart.Arrive(b, err);
    g_seen.push_back({b, err});
}

void Take(uint8_t* before) {
    const uint32_t gen = LinkNow().dbgen.load();
    RecvSts();
    if (std::memcmp(before, DBUF, DBUF_SIZE) != 0) {
        if (gen == 0 || !CameIntact(DBUF)) std::abort();
        std::memcpy(before, DBUF, DBUF_SIZE);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in{data, size};
    VirtualUart uart, panelPort(true);
    VirtualTone tone;
    AttachLink(&uart, &panelPort, &tone);
    SetPanelMode(false);
    std::atomic<uint8_t> keys{0}; // the operator's inputs
    AttachOperatorKeys(&keys);
    SetGapTicks(1);
    InitInt();
    g_seen.clear();
    static uint8_t shown[DBUF_SIZE];
    std::memset(DBUF, 0x5A, DBUF_SIZE); // no frame could leave this behind unnoticed
    std::memcpy(shown, DBUF, DBUF_SIZE);
    int ops = 0;
    while (!in.empty() && ++ops < 4096 && g_seen.size() < 200000) {
        const uint8_t op = in.u8();
        const int low = op & 31;
        switch (op >> 5) {
        case 0:
            for (int k = 0; k <= low; ++k) Arrive(uart, in.u8(), 0);
            break;
        case 1: Arrive(uart, in.u8(), uint8_t(op & (LSR_OVERRUN | LSR_PARITY | LSR_FRAMING))); break;
        case 2:
            for (int k = 0; k <= low; ++k) Tick(uart, 1);
            break;
        case 3: Tick(uart, 1); break;
        case 4: {
            uint8_t blk[DBUF_SIZE];
            const uint8_t seed = in.u8();
            for (int k = 0; k < DBUF_SIZE; ++k) blk[k] = uint8_t(seed * 7 + k * (seed | 1));
            const std::vector<uint8_t> f = MakeFrame(blk, op & 1);
            for (size_t k = 0; k < f.size(); ++k) {
                Arrive(uart, f[k], 0);
                if (k % 9 == 8) Tick(uart, 1);
            }
            if (!(op & 2)) {
                Tick(uart, 1);
                Tick(uart, 1);
            }
            break;
        }
        case 5: Tick(uart, in.u8() + 1); break;
        case 6: Take(shown); break;
        default:
            switch ((op >> 3) & 3) {
            case 0:
                if ((op & 7) == 7)
                    SetGapAuto();
                else
                    SetGapTicks((op & 7) + 1);
                break;
            case 1: keys.store(in.u8()); break;
            case 2: panelPort.Arrive(in.u8()); break;
            default:
                keys.store(uint8_t((in.u8() & 7) << 4));
                if (op & 4) SetPanelMode(!PanelMode());
                break;
            }
            break;
        }
    }
    Take(shown);
    SetPanelMode(false);
    CloseInt();
    AttachOperatorKeys(nullptr);
    AttachLink(nullptr, nullptr, nullptr);
    return 0;
}
