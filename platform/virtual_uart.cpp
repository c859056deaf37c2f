// SPDX-License-Identifier: MIT
#include "platform/virtual_uart.h"

namespace hmi {

// Plays scheduled bytes into a receive queue: Schedule cuts them into slots, Advance moves slots
// in order into rx_, and LineStatus and ReadByte serve the reader from its front. Written bytes
// collect separately until TakeWritten. One mutex guards the queues and the clear counter. A
// reader that wants a byte's error bits must call LineStatus before ReadByte, which drops them
// with the byte.
void VirtualUart::Schedule(const std::vector<LineByte>& bytes, int perTick) {
    std::lock_guard<std::mutex> lock(mu_);
    // A step of 0 would keep the loop below from ever advancing.
    if (perTick < 1) perTick = 1;
    for (size_t i = 0; i < bytes.size(); i += size_t(perTick)) {
        // The last slot may be short: 20 bytes at 9 per tick make slots of 9, 9 and 2.
        size_t end = i + size_t(perTick) < bytes.size() ? i + size_t(perTick) : bytes.size();
        slots_.emplace_back(bytes.begin() + long(i), bytes.begin() + long(end));
    }
}

void VirtualUart::Schedule(const std::vector<uint8_t>& bytes, int perTick) {
    std::vector<LineByte> v;
    v.reserve(bytes.size());
    for (uint8_t b : bytes) v.push_back({b, 0});
    // The lock is left to the other overload; std::mutex is not recursive, so taking it here as
    // well would break the call.
    Schedule(v, perTick);
}

void VirtualUart::ScheduleSilence(int ticks) {
    std::lock_guard<std::mutex> lock(mu_);
    for (int i = 0; i < ticks; ++i) slots_.emplace_back();
}

// The caller must hold mu_. With newestOnly_ a slot of nine bytes leaves just its last one, and
// the error bits of the replaced bytes go with them.
void VirtualUart::ArriveLocked(LineByte lb) {
    if (newestOnly_) rx_.clear();
    rx_.push_back(lb);
}

void VirtualUart::Arrive(uint8_t b, uint8_t err) {
    std::lock_guard<std::mutex> lock(mu_);
    ArriveLocked({b, err});
}

void VirtualUart::Advance(int slots) {
    std::lock_guard<std::mutex> lock(mu_);
    // An empty slot uses up one step and delivers nothing, which is how silence passes.
    for (int i = 0; i < slots && !slots_.empty(); ++i) {
        for (LineByte lb : slots_.front()) ArriveLocked(lb);
        slots_.pop_front();
    }
}

size_t VirtualUart::Pending() {
    std::lock_guard<std::mutex> lock(mu_);
    return slots_.size();
}

std::vector<uint8_t> VirtualUart::TakeWritten() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<uint8_t> w;
    // The swap leaves written_ empty, so each byte is handed out once.
    w.swap(written_);
    return w;
}

int VirtualUart::Clears() {
    std::lock_guard<std::mutex> lock(mu_);
    return clears_;
}

uint8_t VirtualUart::LineStatus() {
    std::lock_guard<std::mutex> lock(mu_);
    if (rx_.empty()) return 0;
    return uint8_t(LSR_DATA_READY | rx_.front().err);
}

uint8_t VirtualUart::ReadByte() {
    std::lock_guard<std::mutex> lock(mu_);
    // This 0 looks like a received 0 byte; only LineStatus tells them apart.
    if (rx_.empty()) return 0;
    uint8_t b = rx_.front().b;
    rx_.pop_front();
    return b;
}

void VirtualUart::WriteByte(uint8_t b) {
    std::lock_guard<std::mutex> lock(mu_);
    written_.push_back(b);
}

void VirtualUart::ClearQueues() {
    std::lock_guard<std::mutex> lock(mu_);
    // Only bytes that have arrived are dropped; scheduled slots still come.
    rx_.clear();
    ++clears_;
}

std::vector<uint8_t> MakeFrame(const uint8_t* block, int checkAdjust) {
    std::vector<uint8_t> f;
    f.reserve(1027);
    f.push_back(0xAA);
    f.push_back(0x55);
    // The sum starts at 0xFF and leaves out the sync bytes.
    uint8_t sum = 0xFF;
    for (int i = 0; i < 1024; ++i) {
        f.push_back(block[i]);
        sum = uint8_t(sum + block[i]);
    }
    // Makes 0xFF, the block and the check byte add up to 0 modulo 256: an all-zero block gets
    // 0x01. A checkAdjust that is not a multiple of 256 yields a wrong check byte.
    f.push_back(uint8_t(0 - sum + checkAdjust));
    return f;
}

} // namespace hmi
