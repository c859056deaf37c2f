// SPDX-License-Identifier: MIT
// The display's link driven by a simulated controller in memory, tick by tick.
#pragma once
#include <gtest/gtest.h>
#include <array>
#include <atomic>
#include <vector>
#include "core/status_block.h"
#include "link/link.h"
#include "platform/virtual_uart.h"
#include "sim/line.h"

namespace simtest {

using Block = std::array<uint8_t, hmi::DBUF_SIZE>;

struct LinkRig {
    hmi::VirtualUart uart;
    std::vector<hmi::LineByte> scratch;
    std::vector<Block> taken; // every block the receiver took, in order
    uint32_t seen = 0;
    std::atomic<uint8_t> keys{0}; // the operator's inputs the reply bytes carry

    LinkRig() {
        hmi::SetPanelMode(false);
        hmi::AttachLink(&uart, nullptr, nullptr);
        hmi::AttachOperatorKeys(&keys);
        hmi::InitInt();
        seen = hmi::LinkNow().dbgen.load();
    }
    ~LinkRig() {
        hmi::CloseInt();
        hmi::AttachLink(nullptr, nullptr, nullptr);
        hmi::AttachOperatorKeys(nullptr);
    }
    // After each tick a block the receiver took is copied out through RecvSts.
    void Note() {
        if (hmi::LinkNow().dbgen.load() == seen) return;
        seen = hmi::LinkNow().dbgen.load();
        hmi::RecvSts();
        Block b;
        std::copy(hmi::DBUF, hmi::DBUF + hmi::DBUF_SIZE, b.begin());
        taken.push_back(b);
    }
    void Run(hmi::sim::Source& src, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            hmi::sim::RunTick(src, uart, scratch);
            Note();
        }
    }
    const Block& Last() const { return taken.back(); }
};

} // namespace simtest
