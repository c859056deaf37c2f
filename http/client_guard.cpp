// SPDX-License-Identifier: MIT
#include "http/client_guard.h"

#include <arpa/inet.h>
#include <algorithm>

namespace hmi::http {

namespace {

using namespace std::chrono_literals;
// Both guards keep one table entry per client key, as ClientKey builds it, and evict through
// MakeRoom before they insert. RequestRate spends tokens from a bucket; in SignInGuard, Failed
// sets the deadline that Blocked reads and gathers the count that Report writes out and resets.
// The caller passes the time in, and each table is touched only under its object's mutex.
constexpr size_t kClients = 1024;
constexpr auto kForget = 10min;
constexpr auto kLongest = 30s;
constexpr auto kReportGap = 10s;

// Room for one more entry: the one touched longest ago goes.
template <class Map, class Age> void MakeRoom(Map& table, const std::string& key, Age age) {
    // A key already in the table needs no room, so a known client never pushes another out.
    if (table.size() < kClients || table.count(key)) return;
    auto oldest = std::min_element(table.begin(), table.end(), [&](const auto& a, const auto& b) {
        return age(a.second) < age(b.second);
    });
    table.erase(oldest);
}

} // namespace

std::string ClientKey(const std::string& ip) {
    if (ip.empty()) return "a local socket";
    in6_addr a{};
    if (ip.find(':') == std::string::npos || inet_pton(AF_INET6, ip.c_str(), &a) != 1) return ip;
    // An IPv4 client reached over an IPv6 socket gets its plain IPv4 key. Cut to /64 instead, all
    // such clients would share one entry.
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        char v4[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, a.s6_addr + 12, v4, sizeof v4);
        return v4;
    }
    std::fill(a.s6_addr + 8, a.s6_addr + 16, 0);
    char buf[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, &a, buf, sizeof buf);
    return std::string(buf) + "/64";
}

bool RequestRate::Allow(const std::string& key, GuardClock::time_point now) {
    if (rate_ <= 0) return true;
    std::lock_guard<std::mutex> lock(mu_);
    MakeRoom(table_, key, [](const Bucket& b) { return b.at; });
    auto [it, fresh] = table_.try_emplace(key, Bucket{burst_, now});
    Bucket& b = it->second;
    if (!fresh) {
        const double s = std::chrono::duration<double>(now - b.at).count();
        // At 200 per second and a burst of 400, half a second adds 100 tokens, never past 400. A
        // time earlier than the stored one adds nothing.
        b.tokens = std::min(burst_, b.tokens + std::max(0.0, s) * rate_);
        b.at = now;
    }
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

std::chrono::milliseconds SignInGuard::Blocked(const std::string& key, GuardClock::time_point now) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = table_.find(key);
    if (it == table_.end() || it->second.until <= now) return 0ms;
    // Rounded up, since a remainder under 1 ms would otherwise read as 0, which means not blocked.
    return std::chrono::ceil<std::chrono::milliseconds>(it->second.until - now);
}

void SignInGuard::Failed(const std::string& key, GuardClock::time_point now) {
    std::lock_guard<std::mutex> lock(mu_);
    MakeRoom(table_, key, [](const Client& c) { return c.last; });
    Client& c = table_[key];
    if (c.failures && now - c.last > kForget) c.failures = 0;
    c.last = now;
    ++c.failures;
    if (c.failures > kFree) {
        // The 4th failure gives shift 0, so 1 s; the 9th gives shift 5, so 32 s, cut to 30 s.
        const int shift = std::min(c.failures - kFree - 1, 5);
        c.until = now + std::min<GuardClock::duration>(std::chrono::seconds(1 << shift), kLongest);
    }
    ++unreported_;
    latest_ = key;
}

void SignInGuard::Succeeded(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    table_.erase(key);
}

bool SignInGuard::Report(GuardClock::time_point now, std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!unreported_ || (reported_ && now - reportedAt_ < kReportGap)) return false;
    line = "remote view: " + std::to_string(unreported_) + " failed sign-in" + (unreported_ == 1 ? "" : "s") +
           (reported_ ? " in the last " + std::to_string((now - reportedAt_) / 1s) + " s" : "") +
           ", the latest from " + latest_;
    unreported_ = 0;
    reported_ = true;
    reportedAt_ = now;
    return true;
}

} // namespace hmi::http
