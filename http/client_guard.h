// SPDX-License-Identifier: MIT
// Per-client bounds of the remote view, each client known by its address (an
// IPv6 client by its /64 network, which one host usually holds whole). The
// tables are bounded: past 1024 clients the one heard from longest ago is
// forgotten. Every call is thread-safe and never waits for anything but the
// table's lock.
//
//   RequestRate rate(200, 400);
//   if (!rate.Allow(ClientKey(ip), Clock::now())) ...429...
//   SignInGuard guard;
//   if (guard.Blocked(key, now) > 0ms) ...429, credentials not looked at...
//   wrong ? guard.Failed(key, now) : guard.Succeeded(key);
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace hmi::http {

using GuardClock = std::chrono::steady_clock;

std::string ClientKey(const std::string& ip);

// Requests a client may make: a bucket of `burst` refilled at `perSecond`.
// perSecond 0: no bound.
class RequestRate {
  public:
    RequestRate(double perSecond, double burst) : rate_(perSecond), burst_(burst) {}
    bool Allow(const std::string& key, GuardClock::time_point now);

  private:
    struct Bucket {
        double tokens;
        GuardClock::time_point at;
    };
    double rate_, burst_;
    std::mutex mu_;
    std::unordered_map<std::string, Bucket> table_;
};

// Wrong credentials: the first kFree failures of a client cost nothing; after
// each further one it is shut out for 1 s, 2 s, 4 s ... at most 30 s. A right
// answer clears its count, and so do 10 quiet minutes.
class SignInGuard {
  public:
    static constexpr int kFree = 3;
    // How long the client is still shut out (0: it may try).
    std::chrono::milliseconds Blocked(const std::string& key, GuardClock::time_point now);
    void Failed(const std::string& key, GuardClock::time_point now);
    void Succeeded(const std::string& key);
    // A line for the log when one is due, at most one per 10 s: the failures
    // since the last line and the client of the latest.
    bool Report(GuardClock::time_point now, std::string& line);

  private:
    struct Client {
        int failures = 0;
        GuardClock::time_point last{}, until{};
    };
    std::mutex mu_;
    std::unordered_map<std::string, Client> table_;
    uint64_t unreported_ = 0;
    std::string latest_;
    GuardClock::time_point reportedAt_{};
    bool reported_ = false;
};

} // namespace hmi::http
