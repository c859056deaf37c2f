// SPDX-License-Identifier: MIT
// A real Mosquitto broker for the tests, started on a free loopback port
// with a configuration of its own (and stopped, bounded in time), and a
// subscriber that records everything it receives.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace broker_test {

using Clock = std::chrono::steady_clock;

inline std::string FindProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/usr/local/sbin:/sbin";
    for (size_t at = 0; at <= path.size();) {
        const size_t end = std::min(path.find(':', at), path.size());
        const std::string p = path.substr(at, end - at) + "/" + name;
        if (!p.empty() && access(p.c_str(), X_OK) == 0) return p;
        at = end + 1;
    }
    return "";
}

// Skips the calling test when there is no broker to test against.
#define REQUIRE_MOSQUITTO()                                                                                  \
    do {                                                                                                     \
        if (broker_test::FindProgram("mosquitto").empty())                                                   \
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh installs it): broker tests "       \
                            "skipped";                                                                       \
    } while (0)

// A loopback port nobody listens on right now.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

inline bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

inline int Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class Broker {
  public:
    // users: name and password pairs; with any, anonymous clients are refused.
    // extra: further configuration lines, such as a second listener.
    explicit Broker(std::vector<std::pair<std::string, std::string>> users = {},
                    const std::string& extra = "")
        : port(FreePort()) {
        char tmpl[] = "/tmp/grindhmi-broker-XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
        const passwd* pw = getpwuid(getuid());
        std::string conf = "listener " + std::to_string(port) + " 127.0.0.1\npersistence false\n";
        // As root, mosquitto drops to its own user unless told to stay.
        if (pw) conf += "user " + std::string(pw->pw_name) + "\n";
        if (users.empty()) {
            conf += "allow_anonymous true\n";
        } else {
            const std::string pwfile = dir_ + "/passwd";
            for (size_t i = 0; i < users.size(); i++) {
                std::vector<std::string> cmd = {FindProgram("mosquitto_passwd"), "-b"};
                if (i == 0) cmd.push_back("-c");
                cmd.insert(cmd.end(), {pwfile, users[i].first, users[i].second});
                EXPECT_EQ(Run(cmd), 0) << "mosquitto_passwd";
            }
            conf += "allow_anonymous false\npassword_file " + pwfile + "\n";
        }
        conf += extra;
        conf_ = dir_ + "/mosquitto.conf";
        FILE* f = std::fopen(conf_.c_str(), "w");
        std::fputs(conf.c_str(), f);
        std::fclose(f);
    }
    ~Broker() {
        Stop();
        Run({"/bin/rm", "-rf", dir_});
    }
    // Starts it and waits until it accepts connections.
    bool Start() {
        const std::string bin = FindProgram("mosquitto"), log = dir_ + "/broker.log";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::vector<char*> argv = {const_cast<char*>(bin.c_str()), const_cast<char*>("-c"),
                                   const_cast<char*>(conf_.c_str()), nullptr};
        const bool spawned = posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        if (!spawned) pid_ = -1;
        for (auto end = Clock::now() + std::chrono::seconds(10); spawned && Clock::now() < end;) {
            if (Accepts(port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        for (int i = 0; i < 300; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& Dir() const { return dir_; }
    void Pause() { kill(pid_, SIGSTOP); }
    void Resume() { kill(pid_, SIGCONT); }

    const int port;

  private:
    std::string dir_, conf_;
    pid_t pid_ = -1;

  public:
    pid_t Pid() const { return pid_; }
};

struct Received {
    std::string topic, payload;
    bool retain;
    int qos;
    Clock::time_point at;
    uint64_t relayWaitNs; // the relays' time waiting for a CPU until it came, in all (RelayWaitNs)
};

// The time a task has waited for a CPU, in all, in ns, from its schedstat
// ("/proc/thread-self" for the calling thread; 0 where there is none).
inline uint64_t CpuWaitNs(const std::string& task) {
    std::ifstream f(task + "/schedstat");
    unsigned long long run = 0, wait = 0;
    return f >> run >> wait ? wait : 0;
}

// A client of its own thread that subscribes to topic at QoS 1 and keeps
// every message. With a relay (the broker's pid) each message also carries
// how long the broker and this client's thread had waited for a CPU until
// it came: what a busy machine added to the time between two messages.
class Subscriber {
  public:
    Subscriber(int port, const std::string& topic, const std::string& user = "", const std::string& pass = "",
               pid_t relay = -1)
        : topic_(topic), relay_(relay) {
        mosquitto_lib_init();
        m_ = mosquitto_new(nullptr, true, this);
        if (!user.empty()) mosquitto_username_pw_set(m_, user.c_str(), pass.c_str());
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void* self, int rc) {
            auto* s = static_cast<Subscriber*>(self);
            if (rc == 0) mosquitto_subscribe(m, nullptr, s->topic_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard<std::mutex> lock(s->mu_);
            s->subscribed_ = true;
            s->subscribedWaitNs_ = s->RelayWaitNs();
        });
        mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard<std::mutex> lock(s->mu_);
            const uint64_t waited = s->RelayWaitNs();
            s->got_.push_back(Received{
                msg->topic, std::string(static_cast<const char*>(msg->payload), size_t(msg->payloadlen)),
                msg->retain, msg->qos, Clock::now(), waited});
        });
        mosquitto_connect(m_, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_);
        Until([&] { return Subscribed(); }, 5000);
    }
    ~Subscriber() {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, true);
        mosquitto_destroy(m_);
        mosquitto_lib_cleanup();
    }
    bool Subscribed() {
        std::lock_guard<std::mutex> lock(mu_);
        return subscribed_;
    }
    std::vector<Received> Got() {
        std::lock_guard<std::mutex> lock(mu_);
        return got_;
    }
    std::vector<Received> On(const std::string& topic) {
        std::vector<Received> out;
        for (auto& r : Got())
            if (r.topic == topic) out.push_back(r);
        return out;
    }
    // Waits up to ms for pred; its last value.
    bool Until(const std::function<bool()>& pred, int ms) {
        for (auto end = Clock::now() + std::chrono::milliseconds(ms);;) {
            if (pred()) return true;
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Waits up to ms for a message on topic with this payload.
    bool Await(const std::string& topic, const std::string& payload, int ms) {
        return Until(
            [&] {
                for (auto& r : Got())
                    if (r.topic == topic && r.payload == payload) return true;
                return false;
            },
            ms);
    }
    // Waits up to ms for n messages on topic.
    bool AwaitCount(const std::string& topic, size_t n, int ms) {
        return Until([&] { return On(topic).size() >= n; }, ms);
    }
    // With a relay: relayWaitNs when the subscription was taken.
    uint64_t SubscribedWaitNs() {
        std::lock_guard<std::mutex> lock(mu_);
        return subscribedWaitNs_;
    }

  private:
    // On the client's thread: its own and the broker's CPU waits, in all.
    uint64_t RelayWaitNs() const {
        return relay_ > 0 ? CpuWaitNs("/proc/thread-self") + CpuWaitNs("/proc/" + std::to_string(relay_)) : 0;
    }

    std::string topic_;
    pid_t relay_ = -1;
    uint64_t subscribedWaitNs_ = 0;
    mosquitto* m_;
    std::mutex mu_;
    bool subscribed_ = false;
    std::vector<Received> got_;
};

} // namespace broker_test
