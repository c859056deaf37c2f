// SPDX-License-Identifier: MIT
// A CPU and memory quota for the network side alone. Where systemd has
// delegated the display's cgroup to it (Delegate= in the unit), the display
// moves itself into a leaf of its own, "display", left unbounded, and puts
// every grindhmi-net it starts into a leaf "net" with at most half a core
// (cpu.max), the lowest weight and 192 MiB (memory.max, no swap). Anywhere
// else (not delegated, cgroup v1, no cpu or memory controller) it does
// nothing.
//
//   ChildCgroup cg; std::string why;
//   if (!cg.Prepare(&why) && !why.empty()) ... one line ...
//   ... after each start: cg.Adopt(pid, &why);
#pragma once
#include <string>
#include <sys/types.h>

namespace hmi::net {

class ChildCgroup {
  public:
    static constexpr const char* CPU_MAX = "50000 100000"; // 50 ms of every 100 ms
    static constexpr long long MEMORY_MAX = 192LL << 20;

    // root: where cgroup2 is mounted. False when there is no quota; why is
    // empty when that is because nothing was delegated.
    bool Prepare(std::string* why, const std::string& root = "/sys/fs/cgroup");
    bool Adopt(pid_t pid, std::string* why) const;
    bool Ready() const { return !net_.empty(); }
    const std::string& Leaf() const { return net_; }

  private:
    std::string net_; // the child's leaf
};

} // namespace hmi::net
