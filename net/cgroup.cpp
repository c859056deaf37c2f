// SPDX-License-Identifier: MIT
#include "net/cgroup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace hmi::net {

namespace {

// Writes one value into a cgroup file; false with the reason.
bool Put(const std::string& file, const std::string& value, std::string* why) {
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return *why = file + ": " + std::strerror(errno), false;
    // The whole value has to go in with one write; a short count is reported as a failure just
    // like -1.
    const bool ok = write(fd, value.data(), value.size()) == ssize_t(value.size());
    // Kept before close, which may set errno itself and hide the reason for the failed write.
    const int err = errno;
    close(fd);
    if (!ok) return *why = file + ": " + std::strerror(err), false;
    return true;
}

// A file that can't be opened reads as an empty string, so Prepare sees it as having no cgroup2
// line or no controllers.
std::string Slurp(const std::string& file) {
    std::ifstream f(file);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Compares whole words, so "cpuset memory" doesn't count as having "cpu".
bool Has(const std::string& words, const std::string& word) {
    std::istringstream in(words);
    for (std::string w; in >> w;)
        if (w == word) return true;
    return false;
}

// systemd marks a cgroup it delegated with an extended attribute.
bool Delegated(const std::string& dir) {
    char v[8] = "";
    for (const char* name : {"trusted.delegate", "user.delegate"}) {
        const ssize_t n = getxattr(dir.c_str(), name, v, sizeof v - 1);
        if (n == 1 && v[0] == '1') return true;
    }
    return false;
}

} // namespace

bool ChildCgroup::Prepare(std::string* why, const std::string& root) {
    why->clear();
    std::istringstream in(Slurp("/proc/self/cgroup"));
    std::string rel;
    // The cgroup2 entry is the one with hierarchy 0 and no controller names: "0::/a/b" gives rel
    // "/a/b", with its leading slash kept for joining to root.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("0::", 0) == 0) rel = line.substr(3);
    if (rel.empty()) return false; // no cgroup2 hierarchy
    const std::string base = root + (rel == "/" ? "" : rel);
    if (!Delegated(base)) return false;
    const std::string controllers = Slurp(base + "/cgroup.controllers");
    if (!Has(controllers, "cpu") || !Has(controllers, "memory"))
        return *why = "the delegated cgroup " + rel + " offers no cpu and memory controllers", false;
    const std::string display = base + "/display", net = base + "/net";
    for (const std::string& dir : {display, net})
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return *why = dir + ": " + std::strerror(errno), false;
    // Controllers are for leaves only: the display leaves the unit's own cgroup first.
    if (!Put(display + "/cgroup.procs", std::to_string(getpid()), why)) return false;
    // Must come before the limits: cpu.max, cpu.weight and memory.max appear in the leaf only once
    // its parent has enabled the controllers for its children.
    if (!Put(base + "/cgroup.subtree_control", "+cpu +memory", why)) return false;
    if (!Put(net + "/cpu.max", CPU_MAX, why) || !Put(net + "/cpu.weight", "1", why) ||
        !Put(net + "/memory.max", std::to_string(MEMORY_MAX), why))
        return false;
    // A failure here doesn't undo the quota, and its reason is kept out of why.
    std::string ignored;
    Put(net + "/memory.swap.max", "0", &ignored); // where swap is accounted
    // Set last, so Ready turns true only when the limits above are in place.
    net_ = net;
    return true;
}

// Without a prepared leaf this returns false and leaves why as it was.
bool ChildCgroup::Adopt(pid_t pid, std::string* why) const {
    return Ready() && Put(net_ + "/cgroup.procs", std::to_string(pid), why);
}

} // namespace hmi::net
