// SPDX-License-Identifier: MIT
// What grindhmi-net gives up before it talks to the network, in order:
// every descriptor but its standard ones, the channel and its heartbeat pipe, then with
// Confine the right to gain privileges, CPU priority (nice 19 and
// SCHED_IDLE, so that it runs only when nothing else wants the CPU), and
// memory (RLIMIT_DATA: a peer that announces a huge packet makes an
// allocation fail in this process, not the machine swap); with Restrict
// the files it may read; then with Seal a seccomp filter. What the filter refuses (EPERM, or ENOSYS where the C
// library then takes an older call):
//   - starting programs (execve, execveat), tracing or reading other
//     processes (ptrace, process_vm_*, pidfd_*), kernel and namespace
//     business (mount, unshare, setns, modules, bpf, perf, keyrings, io_uring,
//     new namespaces in clone, clone3);
//   - opening a file for writing, creating, truncating, renaming, removing
//     or changing the mode or owner of one, making device nodes;
//   - signalling any process but itself (kill, tgkill, rt_*sigqueueinfo),
//     changing any process's priority, scheduling or limits, its own included;
//   - sockets other than IPv4 and IPv6 (no local sockets: no window system,
//     no journal, no D-Bus; no netlink, no raw packets).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace hmi::net {

constexpr size_t kDataLimit = 128u << 20; // RLIMIT_DATA of the network side

// AddressSanitizer maps terabytes of shadow memory as private data before
// main, so a data limit would refuse every later allocation: the sanitizer
// builds run without one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryLimited = false;
#else
constexpr bool kMemoryLimited = true;
#endif
#else
constexpr bool kMemoryLimited = true;
#endif

// Closes every descriptor above keep.
void CloseFrom(int keep);

// No new privileges, the lowest CPU priority (unless lowPriority is false),
// the memory limit. Returns what could not be had (empty when all held).
std::string Confine(size_t dataLimit = kDataLimit, bool lowPriority = true);

// A Landlock ruleset (when the kernel has Landlock): files may be read only
// under /etc, /usr, /lib, /lib64, /run, /proc and /sys, plus /dev/null,
// /dev/urandom, /dev/random and the given files and directories (with all
// beneath them: the history); nothing may be written,
// made or removed by path. So the serial ports, /dev/dri, the input
// devices and the display's data and screenshot files are out of reach.
// Needs no-new-privileges (Confine). False with the reason.
bool Restrict(const std::vector<std::string>& files, std::string* why);

// The seccomp filter above, for every thread started from now on and this
// one; false with the reason.
bool Seal(std::string* why);

} // namespace hmi::net
