// SPDX-License-Identifier: MIT
#include "net/sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/sched.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

// libseccomp's SCMP_A*_32/64 macros leave the second datum to the compound
// literal's zero fill, which clang's -Wextra reports in every rule below.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace hmi::net {

void CloseFrom(int keep) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, unsigned(keep + 1), ~0u, 0u) == 0) return;
#endif
    const long max = sysconf(_SC_OPEN_MAX);
    for (long fd = keep + 1; fd < (max > 0 ? max : 65536); ++fd) close(int(fd));
}

std::string Confine(size_t dataLimit, bool lowPriority) {
    std::string missing;
    auto note = [&](const char* what) {
        missing += (missing.empty() ? "" : ", ") + std::string(what) + ": " + std::strerror(errno);
    };
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) note("no-new-privileges");
    sched_param sp{};
    if (lowPriority && setpriority(PRIO_PROCESS, 0, 19) != 0) note("nice 19");
    if (lowPriority && sched_setscheduler(0, SCHED_IDLE, &sp) != 0) note("SCHED_IDLE");
    const rlimit data{dataLimit, dataLimit}, none{0, 0};
    if (kMemoryLimited && setrlimit(RLIMIT_DATA, &data) != 0) note("memory limit");
    setrlimit(RLIMIT_CORE, &none); // a crash leaves no core with the secrets in it
    return missing;
}

bool Restrict(const std::vector<std::string>& files, std::string* why) {
#ifdef SYS_landlock_create_ruleset
    // Every right of the first Landlock version is handled; what is not
    // granted below is refused.
    constexpr uint64_t kAll = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
    constexpr uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = kAll;
    const int rs = int(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (rs < 0) return *why = std::string("Landlock: ") + std::strerror(errno), false;
    auto grant = [&](const std::string& path, uint64_t access) {
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) return; // not on this system
        struct stat st;
        if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) access &= LANDLOCK_ACCESS_FS_READ_FILE;
        landlock_path_beneath_attr rule{access, fd};
        syscall(SYS_landlock_add_rule, rs, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        close(fd);
    };
    // The libraries, the resolver's and OpenSSL's configuration, the
    // certificates, /proc and /sys for the C library; of /dev nothing but
    // these three.
    for (const char* dir : {"/etc", "/usr", "/lib", "/lib64", "/run", "/proc", "/sys"}) grant(dir, kRead);
    for (const char* dev : {"/dev/null", "/dev/urandom", "/dev/random"}) grant(dev, LANDLOCK_ACCESS_FS_READ_FILE);
    for (const std::string& f : files)
        if (!f.empty()) grant(f, kRead); // a file, or a directory read whole (the history)
    const bool ok = syscall(SYS_landlock_restrict_self, rs, 0) == 0;
    const int err = errno;
    close(rs);
    if (!ok) return *why = std::string("Landlock: ") + std::strerror(err), false;
    return true;
#else
    (void)files;
    return *why = "Landlock: not in this system's headers", false;
#endif
}

bool Seal(std::string* why) {
    scmp_filter_ctx f = seccomp_init(SCMP_ACT_ALLOW);
    if (!f) return *why = "seccomp_init failed", false;
    int rc = 0;
    auto rule = [&](const char* name, int err, unsigned count = 0, scmp_arg_cmp a = {}) {
        const int nr = seccomp_syscall_resolve_name(name);
        if (nr == __NR_SCMP_ERROR) return; // not on this architecture or too new for the library
        const int r = count ? seccomp_rule_add(f, SCMP_ACT_ERRNO(err), nr, 1, a)
                            : seccomp_rule_add(f, SCMP_ACT_ERRNO(err), nr, 0);
        if (r != 0 && rc == 0) rc = r;
    };
    for (const char* name :
         {"execve", "execveat", "ptrace", "process_vm_readv", "process_vm_writev", "mount", "umount2",
          "pivot_root", "chroot", "unshare", "setns", "kexec_load", "kexec_file_load", "init_module",
          "finit_module", "delete_module", "bpf", "perf_event_open", "userfaultfd", "keyctl", "add_key",
          "request_key", "io_uring_setup", "io_uring_enter", "io_uring_register", "swapon", "swapoff",
          "reboot", "acct", "quotactl", "mknod", "mknodat", "memfd_create", "pidfd_open", "pidfd_getfd",
          "pidfd_send_signal", "open_by_handle_at", "name_to_handle_at", "fanotify_init", "ioprio_set",
          "setpriority", "sched_setscheduler", "sched_setparam", "sched_setattr", "sched_setaffinity",
          "creat", "truncate", "ftruncate", "rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir",
          "mkdirat", "rmdir", "link", "linkat", "symlink", "symlinkat", "chmod", "fchmod", "fchmodat",
          "chown", "fchown", "lchown", "fchownat", "utime", "utimes", "utimensat", "futimesat", "setxattr",
          "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr", "tkill", "setuid",
          "setgid", "setreuid", "setregid", "setresuid", "setresgid", "setgroups", "settimeofday",
          "clock_settime", "adjtimex", "clock_adjtime", "fsopen", "fsmount", "move_mount", "open_tree",
          "mount_setattr"})
        rule(name, EPERM);
    // The C library falls back to the older calls, whose arguments a filter can see.
    rule("clone3", ENOSYS);
    rule("openat2", ENOSYS);
    // Opening for writing, creating, truncating or appending.
    for (unsigned long flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND}) {
        rule("open", EPERM, 1, SCMP_A1_32(SCMP_CMP_MASKED_EQ, uint32_t(flag), uint32_t(flag)));
        rule("openat", EPERM, 1, SCMP_A2_32(SCMP_CMP_MASKED_EQ, uint32_t(flag), uint32_t(flag)));
    }
    // New namespaces through clone.
    const unsigned long ns = CLONE_NEWNS | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC |
                             CLONE_NEWUTS | CLONE_NEWCGROUP;
    for (unsigned long flag = 1; flag; flag <<= 1)
        if (ns & flag) rule("clone", EPERM, 1, SCMP_A0_64(SCMP_CMP_MASKED_EQ, flag, flag));
    // Signals and limits for this process only.
    const uint32_t self = uint32_t(getpid());
    rule("kill", EPERM, 1, SCMP_A0_32(SCMP_CMP_NE, self));
    rule("tgkill", EPERM, 1, SCMP_A0_32(SCMP_CMP_NE, self));
    rule("rt_sigqueueinfo", EPERM, 1, SCMP_A0_32(SCMP_CMP_NE, self));
    rule("rt_tgsigqueueinfo", EPERM, 1, SCMP_A0_32(SCMP_CMP_NE, self));
    rule("prlimit64", EPERM, 1, SCMP_A0_32(SCMP_CMP_NE, 0));
    rule("prlimit64", EPERM, 1, SCMP_A2_64(SCMP_CMP_NE, 0)); // reading a limit only
    rule("setrlimit", EPERM);
    // IPv4 and IPv6 only.
    for (int family : {AF_UNIX, AF_NETLINK, AF_PACKET})
        rule("socket", EPERM, 1, SCMP_A0_32(SCMP_CMP_EQ, uint32_t(family)));
    if (rc == 0) rc = seccomp_load(f);
    seccomp_release(f);
    if (rc != 0) return *why = std::string("seccomp: ") + std::strerror(-rc), false;
    return true;
}

} // namespace hmi::net
