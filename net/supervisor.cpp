// SPDX-License-Identifier: MIT
#include "net/supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "http/remote_view.h"
#include "mqtt/mqtt.h"
#include "platform/cmdline.h"
#include "state/state_hub.h"

extern char** environ;

namespace hmi::net {

namespace {

using Clock = std::chrono::steady_clock;

bool Say(const std::string& line) {
    std::fprintf(stderr, "grindhmi: %s\n", line.c_str());
    return false;
}

// A file the network side will read: a regular file (a FIFO or a device
// would hang it or be read by accident), opened without waiting.
std::string Describe(int status) {
    if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    return "ended";
}

std::string BesideMe(const char* name) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    std::string dir(self, size_t(n));
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

// The child's standard error: the display's own, but on a pipe through an
// open file of its own, set not to block, so that the child's lines are
// dropped rather than wait when the pipe is full (its own limiter lets at
// most one a second through after a burst of 20, so it cannot be what fills
// it). On a systemd journal stream the child gets a stream of its own, so a
// journal that falls behind holds the two apart. A regular file (never
// blocks) or a terminal is shared as it is.
int ChildStderr() {
    struct stat st;
    if (fstat(2, &st) != 0) return -1;
    if (S_ISFIFO(st.st_mode)) {
        const int fd = open("/proc/self/fd/2", O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) return fd;
    }
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long dev = 0, ino = 0;
    if (S_ISSOCK(st.st_mode) && stream && std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 &&
        dev == st.st_dev && ino == st.st_ino) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, "/run/systemd/journal/stdout", sizeof a.sun_path - 1);
        // identifier, unit, priority (info), level prefix, syslog, kmsg, console
        static const char header[] = "grindhmi-net\n\n6\n0\n1\n0\n0\n";
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            write(fd, header, sizeof header - 1) == ssize_t(sizeof header - 1)) {
            shutdown(fd, SHUT_RD);
            fcntl(fd, F_SETFL, O_NONBLOCK);
            return fd;
        }
        if (fd >= 0) close(fd);
    }
    return fcntl(2, F_DUPFD_CLOEXEC, 10); // a terminal, or what could not be reopened: shared
}

} // namespace

bool Wanted(const Config& c) {
    return !c.mqtt.broker.empty() || !c.http.listen.empty();
}

bool CheckConfig(const Config& c) {
    // What the command line says is refused when it cannot be used. A file
    // it names is the network side's to read: one that cannot be read (missing,
    // not the service's to read, open to others, not a certificate) stops only
    // that feature, which says so in one line and keeps trying (app/net_main.cpp),
    // so that the screen never waits for it.
    if (!c.mqtt.broker.empty()) {
        MqttOptions forms = c.mqtt;
        forms.passwordFile.clear();
        forms.cafile.clear();
        MqttConfig cfg;
        std::string error;
        if (!MqttConfigFrom(forms, cfg, error)) return Say(error);
        if (!c.mqtt.passwordFile.empty() && c.mqtt.user.empty())
            return Say("--mqtt-password-file needs --mqtt-user");
    }
    std::string host;
    int port = 0;
    if (!c.http.listen.empty() && !ParseListen(c.http.listen, host, port))
        return Say("--http: not [ADDR:]PORT: " + c.http.listen);
    return true;
}

std::vector<std::string> ChildArgs(const Config& c) {
    std::vector<std::string> args;
    const std::pair<const char*, const std::string*> opts[] = {
        {"mqtt", &c.mqtt.broker},
        {"mqtt-name", &c.mqtt.name},
        {"mqtt-topic", &c.mqtt.topic},
        {"mqtt-user", &c.mqtt.user},
        {"mqtt-password-file", &c.mqtt.passwordFile},
        {"mqtt-cafile", &c.mqtt.cafile},
        {"mqtt-url", &c.mqtt.url},
        {"http", &c.http.listen},
        {"http-user", &c.http.user},
        {"http-password-file", &c.http.passwordFile},
        {"http-cert", &c.http.cert},
        {"http-key", &c.http.key},
    };
    for (const auto& [name, value] : opts)
        if (!value->empty()) args.push_back(std::string("--") + name + "=" + *value);
    for (const std::string& origin : c.http.allowOrigins) args.push_back("--http-allow-origin=" + origin);
    if (c.http.healthOpen) args.push_back("--http-health-open");
    if (c.mqtt.screen) args.push_back("--mqtt-screen");
    if (!c.mqtt.screenRate.empty()) args.push_back("--mqtt-screen-rate=" + c.mqtt.screenRate);
    // The view's /history reads the history and draws its screens from the data.
    if (!c.http.listen.empty() && !c.history.empty()) {
        args.push_back("--history=" + c.history);
        if (!c.data.empty()) args.push_back("--data=" + c.data);
    }
    return args;
}

void NetSide::Start(const Config& c, std::string program) {
    if (!Wanted(c) || running_) return;
    std::string why;
    if (!channel_.Create(&why)) {
        Say("the network side cannot start: " + why + "; the display goes on without it");
        return;
    }
    WantMachineState(); // the state is derived every frame from now on
    if (cgroup_.Prepare(&why))
        Say("the network side runs in " + cgroup_.Leaf() + ": at most half a core and " +
            std::to_string(ChildCgroup::MEMORY_MAX >> 20) + " MiB; the display's own cgroup is not bounded");
    else if (!why.empty())
        Say("the network side gets no CPU and memory quota: " + why);
    program_ = program.empty() ? BesideMe("grindhmi-net") : std::move(program);
    args_ = ChildArgs(c);
    errFd_ = ChildStderr();
    if (errFd_ >= 0 && errFd_ <= 3) { // clear of the numbers the child's descriptors get
        const int high = fcntl(errFd_, F_DUPFD_CLOEXEC, 10);
        close(errFd_);
        errFd_ = high;
    }
    cursor_ = 0;
    stop_ = false;
    exited_ = false;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
}

void NetSide::Offer(const uint8_t* videobuf, const LinkFigures& figures) {
    if (!running_) return;
    bool news = channel_.Frame(videobuf);
    channel_.Figures(figures); // taken with the next news, or within the child's timeout
    StateHub& hub = MachineStates();
    if (hub.Version() != 0) {
        MachineState s;
        uint64_t version = 0, lost = 0;
        if (hub.Latest(s, version)) {
            channel_.State(s, version);
            news = news || version != stateVersion_; // a new time alone is no news
            stateVersion_ = version;
        }
        for (const MessageEvent& e : hub.EventsAfter(cursor_, lost)) {
            channel_.Event(e);
            news = true;
        }
    }
    if (news) channel_.Wake();
}

pid_t NetSide::Spawn(std::string* why) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const int err = errFd_ >= 0 ? errFd_ : 2;
    posix_spawn_file_actions_adddup2(&fa, err, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    posix_spawn_file_actions_adddup2(&fa, channel_.ReadOnlyFd(), 3);
    if (heartbeat_.ChildEnd() >= 0) posix_spawn_file_actions_adddup2(&fa, heartbeat_.ChildEnd(), 4);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&fa, 5); // the ports, the display, the data: none of them
#endif
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none, dflt;
    sigemptyset(&none);
    sigemptyset(&dflt);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGHUP, SIGCHLD}) sigaddset(&dflt, sig);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &dflt);
    posix_spawnattr_setpgroup(&at, 0); // a terminal's Ctrl-C is the display's to handle
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program_.c_str()));
    for (const std::string& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program_.c_str(), &fa, &at, argv.data(), environ);
    posix_spawnattr_destroy(&at);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        *why = "cannot start " + program_ + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

void NetSide::Run() {
    int backoff = BACKOFF_FIRST_S;
    std::string reported; // the last condition said on standard error
    for (;;) {
        std::string why;
        const Clock::time_point started = Clock::now();
        pid_t pid;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stop_) break;
            if (!heartbeat_.Open()) Say(std::string("no heartbeat pipe for the network side: ") +
                                        std::strerror(errno) + "; a hung one is not noticed");
            pid = Spawn(&why);
            heartbeat_.CloseChildEnd();
            pid_.store(pid);
        }
        if (pid > 0) {
            std::string cgWhy;
            if (cgroup_.Ready() && !cgroup_.Adopt(pid, &cgWhy) && cgWhy != reported) {
                Say("the network side runs without its quota: " + cgWhy);
                reported = cgWhy;
            }
            int status = 0;
            const std::string ended = Watch(pid, &status);
            {
                std::lock_guard<std::mutex> lock(mu_);
                pid_.store(-1);
                if (stop_) break;
            }
            why = "the network side (grindhmi-net) " + (ended.empty() ? Describe(status) : ended);
            if (Clock::now() - started >= std::chrono::seconds(STEADY_S)) {
                backoff = BACKOFF_FIRST_S;
                reported.clear(); // a new incident after a steady run
            }
        }
        if (why != reported) {
            Say(why + "; starting it again in " + std::to_string(backoff) + " s, doubling to " +
                std::to_string(BACKOFF_MAX_S) + " s while it keeps ending");
            reported = why;
        }
        std::unique_lock<std::mutex> lock(mu_);
        if (cv_.wait_for(lock, std::chrono::seconds(backoff), [this] { return stop_; })) break;
        backoff = std::min(backoff * 2, int(BACKOFF_MAX_S));
    }
    std::lock_guard<std::mutex> lock(mu_);
    exited_ = true;
    cv_.notify_all();
}

// Every 250 ms: has it ended; every second: is it stopped, or silent while
// it could run. The main loop and the tick never wait for any of this.
std::string NetSide::Watch(pid_t pid, int* status) {
    Watchdog dog(watch_);
    Clock::time_point looked = Clock::now();
    dog.Start(looked, SampleThread(pid));
    std::string ended;
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return ended;
        std::unique_lock<std::mutex> lock(mu_);
        if (stop_) { // Stop() ends it: wait for that
            lock.unlock();
            while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
            }
            return ended;
        }
        cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; });
        lock.unlock();
        const Clock::time_point now = Clock::now();
        if (!ended.empty() || now - looked < std::chrono::seconds(1)) continue;
        looked = now;
        const bool beat = heartbeat_.Drain();
        switch (dog.Check(now, SampleThread(pid), beat)) {
        case Watchdog::Verdict::Well: continue;
        case Watchdog::Verdict::Stopped:
            ended = "was stopped (a signal or a debugger) for " + std::to_string(watch_.stoppedMs / 1000) +
                    " s; ended it";
            break;
        case Watchdog::Verdict::Silent:
            ended = "gave no sign of life for " + std::to_string(watch_.silentMs / 1000) +
                    " s in which it could run (hung or spinning); ended it";
            break;
        }
        kill(pid, SIGKILL); // reaped on the next pass
    }
}

void NetSide::Stop() {
    if (!running_) return;
    channel_.Closing();
    {
        std::unique_lock<std::mutex> lock(mu_);
        stop_ = true;
        cv_.notify_all();
        if (const pid_t pid = pid_.load(); pid > 0) {
            kill(pid, SIGTERM);
            kill(pid, SIGCONT); // a stopped child cannot end otherwise
        }
        // The child says goodbye to the broker and closes its clients; one
        // that takes longer is ended.
        if (!cv_.wait_for(lock, std::chrono::seconds(4), [this] { return exited_; }))
            if (const pid_t pid = pid_.load(); pid > 0) kill(pid, SIGKILL);
    }
    thread_.join();
    heartbeat_.Close();
    if (errFd_ >= 0) close(errFd_);
    errFd_ = -1;
    running_ = false;
}

} // namespace hmi::net
