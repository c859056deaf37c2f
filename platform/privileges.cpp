// SPDX-License-Identifier: MIT
#include "platform/privileges.h"
#include <dirent.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include "platform/ticker.h"

namespace hmi {

namespace {

// Set by the first DropPrivileges call, which turns later calls into no-ops and tells
// PrivilegeLine that g_grants has been filled in.
bool g_done = false;
bool g_had = false; // capabilities were held at start
int g_dropErr = 0;  // errno of a drop that failed
TickGrants g_grants;

// A failed query counts as holding none. The answer only shapes the wording of PrivilegeLine; it
// does not decide whether anything is dropped.
bool AnyPermitted() {
    cap_t c = cap_get_proc();
    if (!c) return false;
    bool any = false;
    for (cap_value_t v = 0; v <= CAP_LAST_CAP && !any; ++v) {
        cap_flag_value_t f = CAP_CLEAR;
        if (cap_get_flag(c, v, CAP_PERMITTED, &f) == 0 && f == CAP_SET) any = true;
    }
    cap_free(c);
    return any;
}

// Capabilities belong to each thread: every thread that exists drops its own.
// The bounding set first (that needs CAP_SETPCAP), then the ambient,
// inheritable, permitted and effective sets.
int DropThisThread() {
    if (CAP_IS_SUPPORTED(CAP_SETPCAP) && prctl(PR_CAPBSET_READ, CAP_SETPCAP) == 1) {
        // Results are not checked: where the thread may not shrink its bounding set these calls
        // fail, and the sets below are cleared all the same.
        for (cap_value_t v = 0; v <= CAP_LAST_CAP; ++v)
            if (CAP_IS_SUPPORTED(v)) cap_drop_bound(v);
    }
    cap_reset_ambient();
    int err = 0;
    cap_t none = cap_init();
    // cap_init gives a state with every flag clear, so setting it empties the permitted, effective
    // and inheritable sets in one call. EPERM stands in for an errno of 0, which would read as
    // success.
    if (!none || cap_set_proc(none) != 0) err = errno ? errno : EPERM;
    if (none) cap_free(none);
    // Tried even after a failed drop; its own error is kept only when there is no earlier one.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 && !err) err = errno;
    return err;
}

// What the process has locked now (the tick's memory and the ports' queues).
long LockedKiB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmLck:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

std::string Err(int e) {
    return std::strerror(e);
}

} // namespace

void DropPrivileges() {
    if (g_done) return;
    g_done = true;
    // Has to be read before the drop, after which the answer would be lost.
    g_had = AnyPermitted();
    // Static, so that the lambda below can write to it without a capture.
    static int tickErr = 0;
    g_grants = ReserveTickThread([] { tickErr = DropThisThread(); });
    g_dropErr = DropThisThread();
    if (!g_dropErr) g_dropErr = tickErr;
}

// The masks are ORed over all threads: 0x400 in one and 0x1 in another give 0x401. The result is
// also 0 when the task directory cannot be opened.
unsigned long long HeldCapabilities() {
    unsigned long long held = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line;
        while (std::getline(f, line)) {
            // Each of the three labels is seven characters long, hence the number is parsed from
            // offset 7.
            if (line.rfind("CapPrm:", 0) == 0 || line.rfind("CapEff:", 0) == 0 ||
                line.rfind("CapAmb:", 0) == 0)
                held |= std::strtoull(line.c_str() + 7, nullptr, 16);
        }
    }
    closedir(d);
    return held;
}

std::string PrivilegeLine() {
    // Until DropPrivileges has run, g_grants holds only its initial values, so LastTickGrants is
    // asked instead.
    const TickGrants g = g_done ? g_grants : LastTickGrants();
    std::ostringstream s;
    s << "grindhmi: tick thread: ";
    if (g.realtime)
        s << "real-time priority granted (SCHED_FIFO " << TICK_PRIORITY << ")";
    else
        s << "no real-time priority (" << Err(g.realtimeErr) << "; run as root, or with CAP_SYS_NICE or "
          << "LimitRTPRIO=" << TICK_PRIORITY << ")";
    if (!g.lockErr)
        s << ", " << LockedKiB() << " KiB locked in memory";
    else
        s << ", memory not locked (" << Err(g.lockErr) << "; with CAP_IPC_LOCK, or LimitMEMLOCK=8M)";
    const unsigned long long held = HeldCapabilities();
    if (held) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%llx", held);
        s << "; capabilities still held (" << hex << ")";
        if (g_dropErr) s << ": " << Err(g_dropErr);
    } else if (g_had) {
        s << "; every capability dropped, no new privileges";
    } else {
        s << "; no capabilities";
    }
    return s.str();
}

} // namespace hmi
