// SPDX-License-Identifier: MIT
// The machine board at scale: N machines replayed at a real display's rates
// against one local Mosquitto and one grindboard.
//
//   board_bench --grindboard=BIN --grindhmi=BIN --data=DIR [--machines=N] [--seconds=S]
//               [--recording=FILE]
//
// First (once, kept in --recording) a real display is recorded: grindhmi
// --demo --headless --mqtt --mqtt-screen operated through its screens (the
// selector switch turned every 4 s, the cycle started) for 60 s, every
// message on its topics with its time. Then N light publishers, one client
// each with a will as a display has, replay that recording in a loop, each
// from its own point in it, the state's time set to the moment it is sent.
// A client of the page's /events stream takes each machine's state: the
// delay is the event's arrival minus that time. Printed: the recording's
// rates; the board's and the broker's CPU (per cent of one core) and memory
// over the measured window; the delay min/median/max; the broker's bytes a
// second in and out ($SYS).
#include <fcntl.h>
#include <httplib.h>
#include <mosquitto.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Measures a board process under the load of many replayed displays. Record supplies timed
// messages, from its file or from a live display, and main turns them into one looping schedule
// that a player thread sends through one Client per machine. A reader thread follows the board's
// event stream and subtracts the time stamped into each state from its arrival time, while the
// main thread samples both processes through /proc. The threads share the stop and measuring
// flags, the byte counters and the mutex-guarded delays. The broker must be up before the board,
// and the board's port known before the reader starts.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using SysClock = std::chrono::system_clock;
using Ms = std::chrono::milliseconds;

struct Rec {
    // Milliseconds since the recording began. Records stay in arrival order, so this never
    // decreases, and the replay relies on that when it walks forward.
    uint32_t atMs;
    std::string kind; // state, message, screen, online
    std::string payload;
};

// Returns the value of the first argument of the form --name=value, or def if there is none. The 3
// added to the name's length skips the two dashes and the equals sign: for "data" the value starts
// at index 7.
std::string Arg(int argc, char** argv, const std::string& name, const std::string& def) {
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]).rfind("--" + name + "=", 0) == 0) return argv[i] + name.size() + 3;
    return def;
}

// The address keeps port 0, so bind makes the kernel choose an unused loopback port, and
// getsockname reads back which one it was, in network byte order.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Starts args[0], which is a path because posix_spawn does not search PATH, with stdout and stderr
// both going to log. With in given, the child's stdin is a pipe and *in receives the write end,
// which the caller must close. Returns -1 when the start fails, a value End ignores.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log, int* in = nullptr) {
    std::vector<char*> argv;
    // The pointers borrow from args, which outlives the spawn call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int fds[2] = {-1, -1};
    if (in && pipe(fds) == 0) {
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        // The child must not keep the write end of its own stdin, or it would never see end of
        // file when the parent closes its copy.
        posix_spawn_file_actions_addclose(&fa, fds[1]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so descriptor 1 is already the log when it is
    // duplicated onto 2.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (in) {
        close(fds[0]);
        *in = fds[1];
    }
    return pid;
}

// Asks with SIGTERM, polls for 500 times 10 ms, about 5 s, and then kills. Either way the child is
// reaped, so no zombie remains.
void End(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(Ms(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A private Mosquitto in its own temporary directory, which holds its configuration and the logs.
// It lives as long as the object, so the clients and the board must be used within that scope.
struct Broker {
    int port = FreePort();
    pid_t pid = -1;
    std::string dir;
    Broker() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/grindboard-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        // sys_interval 1 refreshes the $SYS counters every second, which the byte rates depend on.
        // Started as root, Mosquitto would switch to another user, and mkdtemp's directory is open
        // to its owner alone, hence the user line.
        std::ofstream(dir + "/m.conf") << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                                       << "persistence false\nsys_interval 1\nmax_queued_messages 10000\n"
                                       << (getuid() == 0 ? "user root\n" : "");
        pid = Spawn({"/usr/sbin/mosquitto", "-c", dir + "/m.conf"}, dir + "/broker.log");
        std::this_thread::sleep_for(Ms(300));
    }
    // The broker is ended first, since its configuration and log are in the directory being
    // removed.
    ~Broker() {
        End(pid);
        std::system(("rm -rf " + dir).c_str());
    }
};

// A client on its own network thread.
struct Client {
    // Owned: created in the constructor and destroyed in the destructor. Main also uses it
    // directly to replace the callback and the user data.
    mosquitto* m;
    explicit Client(int port, const std::string& id, const std::string& will = "") {
        m = mosquitto_new(id.c_str(), true, this);
        // A will is part of the connect request, so it must be set before connecting. The 5 is the
        // length of "false", which the broker publishes, retained, if this client's connection is
        // lost.
        if (!will.empty()) mosquitto_will_set(m, will.c_str(), 5, "false", 1, true);
        mosquitto_max_inflight_messages_set(m, 100);
        while (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) std::this_thread::sleep_for(Ms(50));
        mosquitto_loop_start(m);
    }
    // The disconnect comes first because it lets the network thread finish, which loop_stop
    // without force waits for. Only then may the handle be destroyed.
    ~Client() {
        mosquitto_disconnect(m);
        mosquitto_loop_stop(m, false);
        mosquitto_destroy(m);
    }
    // Returns without waiting for the broker's acknowledgement, so a slow broker does not hold up
    // the player's schedule.
    void Send(const std::string& topic, const std::string& payload, bool retain, int qos = 1) {
        mosquitto_publish(m, nullptr, topic.c_str(), int(payload.size()), payload.data(), qos, retain);
    }
};

// The current UTC time with exactly three digits of milliseconds, the form IsoMs reads back.
std::string IsoNow() {
    const auto ms = std::chrono::duration_cast<Ms>(SysClock::now().time_since_epoch()).count();
    const std::time_t s = std::time_t(ms / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

// The reverse of IsoNow, in milliseconds since the epoch, or -1 unless all seven numbers are read.
// "1970-01-01T00:00:01.500Z" gives 1500. The digits after the point are taken as whole
// milliseconds, so three of them are required. timegm is used because the text is UTC, where
// mktime would apply the local zone.
int64_t IsoMs(const std::string& s) {
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return int64_t(timegm(&tm)) * 1000 + ms;
}

// Uses the system clock, as IsoNow does; the delays are differences between the two, so both must
// stay on the same clock.
int64_t NowMs() {
    return std::chrono::duration_cast<Ms>(SysClock::now().time_since_epoch()).count();
}

// A process's CPU time (ticks) and resident memory (KiB).
void Usage(pid_t pid, long& ticks, long& rssKiB) {
    std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself hold spaces or parentheses, so
    // counting starts after the last one. Skipping ")" and a space leads to field 3, where the
    // loop begins; 14 and 15 are user and system time.
    const size_t close = stat.rfind(')');
    std::istringstream in(stat.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> f; i++) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    ticks = utime + stime;
    rssKiB = 0;
    std::istringstream st(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(st, line);)
        if (line.rfind("VmRSS:", 0) == 0) rssKiB = std::atol(line.c_str() + 6);
}

// Returns the messages of one display in arrival order. An existing file is used as it is, so
// delete it to record again; otherwise a display runs for 60 s against a broker of its own and the
// file is written at the end.
std::vector<Rec> Record(const std::string& grindhmi, const std::string& data, const std::string& file) {
    std::vector<Rec> out;
    std::ifstream in(file, std::ios::binary);
    if (in) {
        for (;;) {
            uint32_t at, kl, pl;
            // Each record is the time, the kind's length and text, then the payload's length and
            // text, with numbers of 4 bytes in the machine's own byte order. Running out of data
            // at a record's start is the normal end.
            if (!in.read(reinterpret_cast<char*>(&at), 4)) break;
            in.read(reinterpret_cast<char*>(&kl), 4);
            std::string k(kl, '\0');
            in.read(k.data(), kl);
            in.read(reinterpret_cast<char*>(&pl), 4);
            std::string p(pl, '\0');
            in.read(p.data(), pl);
            out.push_back({at, k, p});
        }
        return out;
    }
    std::fprintf(stderr, "recording a display for 60 s into %s\n", file.c_str());
    Broker b;
    std::mutex mu;
    const auto t0 = Clock::now();
    mosquitto* sub = mosquitto_new(nullptr, true, &out);
    mosquitto_message_callback_set(sub, [](mosquitto*, void*, const mosquitto_message*) {});
    // The library takes a plain function pointer, so the callback cannot capture anything and gets
    // the list, its lock and the start time through the user data.
    struct Ctx {
        std::vector<Rec>* out;
        std::mutex* mu;
        Clock::time_point t0;
    } ctx{&out, &mu, t0};
    mosquitto_user_data_set(sub, &ctx);
    mosquitto_message_callback_set(sub, [](mosquitto*, void* u, const mosquitto_message* msg) {
        auto* c = static_cast<Ctx*>(u);
        std::string t = msg->topic;
        std::lock_guard<std::mutex> lock(*c->mu);
        c->out->push_back({uint32_t(std::chrono::duration_cast<Ms>(Clock::now() - c->t0).count()),
                           t.substr(t.rfind('/') + 1),
                           std::string(static_cast<const char*>(msg->payload), size_t(msg->payloadlen))});
    });
    mosquitto_connect(sub, "127.0.0.1", b.port, 30);
    mosquitto_subscribe(sub, nullptr, "grindhmi/rec/#", 1);
    mosquitto_loop_start(sub);
    int keys = -1;
    // Set before Spawn, which passes this environment on, so the display needs neither a screen
    // nor a sound device.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const pid_t d = Spawn({grindhmi, "--demo", "--headless", "--data=" + data, "--mqtt=127.0.0.1:" + std::to_string(b.port),
                           "--mqtt-name=rec", "--mqtt-screen"},
                          b.dir + "/display.log", &keys);
    // Operated as a shift would: through the selector's screens, a cycle started and answered.
    const char* steps[] = {"press 4", "down F1", "up F1", "down F2", "up F2", "press 1", "press 2", "press 3",
                           "press 4", "down F1", "up F1", "down F2", "up F2", "press 5", "press 7", "press 8"};
    // Every fifth step is followed by 4 s and the others by 0.3 s, so five steps take about 5.2 s.
    // With 16 steps in the list, the long pause falls on different steps in each pass.
    for (int i = 0; Clock::now() - t0 < std::chrono::seconds(60); i++) {
        const std::string line = std::string(steps[size_t(i) % std::size(steps)]) + "\n";
        // Fails once the display has gone, because main ignores SIGPIPE; the recording then ends
        // early with what it has.
        if (write(keys, line.data(), line.size()) < 0) break;
        std::this_thread::sleep_for(Ms(i % 5 == 0 ? 4000 : 300));
    }
    close(keys);
    End(d);
    mosquitto_disconnect(sub);
    // This waits for the network thread to end, after which no callback can add to out and the
    // loop below may read it without the lock.
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(sub);
    std::ofstream o(file, std::ios::binary);
    for (const Rec& r : out) {
        const uint32_t kl = uint32_t(r.kind.size()), pl = uint32_t(r.payload.size());
        o.write(reinterpret_cast<const char*>(&r.atMs), 4);
        o.write(reinterpret_cast<const char*>(&kl), 4);
        o.write(r.kind.data(), kl);
        o.write(reinterpret_cast<const char*>(&pl), 4);
        o.write(r.payload.data(), pl);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const std::string board = Arg(argc, argv, "grindboard", "build/bin/grindboard");
    const std::string hmi = Arg(argc, argv, "grindhmi", "build/bin/grindhmi");
    const std::string data = Arg(argc, argv, "data", GRIND_DATA_BUILD_DIR);
    const int n = std::stoi(Arg(argc, argv, "machines", "10"));
    const int seconds = std::stoi(Arg(argc, argv, "seconds", "30"));
    const std::string recFile = Arg(argc, argv, "recording", "/tmp/grindboard-bench.rec");
    // Without this, writing a key to a display that has already exited would end the benchmark
    // instead of returning an error.
    signal(SIGPIPE, SIG_IGN);
    mosquitto_lib_init();

    std::vector<Rec> rec = Record(hmi, data, recFile);
    std::vector<Rec> replay;
    size_t bytes = 0;
    std::map<std::string, int> count;
    // The recorded online messages are left out because each publisher announces its own machine.
    for (const Rec& r : rec)
        if (r.kind != "online") {
            replay.push_back(r);
            count[r.kind]++;
            bytes += r.payload.size();
        }
    if (replay.empty()) return std::fprintf(stderr, "empty recording\n"), 1;
    // The length of one replay round. The 1 puts the next round's start after the last record, and
    // the minimum of 1000 keeps a very short recording from looping at a furious rate and the
    // divisions below from using zero.
    const uint32_t span = std::max<uint32_t>(replay.back().atMs + 1, 1000);
    std::printf("recording: %.0f s; states %.2f/s, screens %.2f/s, messages %.2f/s, %.0f bytes/s per machine\n",
                span / 1000.0, count["state"] * 1000.0 / span, count["screen"] * 1000.0 / span,
                count["message"] * 1000.0 / span, double(bytes) * 1000.0 / span);

    Broker b;
    const std::string log = b.dir + "/board.log";
    // Port 0 in --http leaves the choice to the system, so the real port has to be read from the
    // board's log.
    const pid_t bp = Spawn({board, "--mqtt=127.0.0.1:" + std::to_string(b.port), "--http=127.0.0.1:0",
                            "--max-machines=1000"},
                           log);
    int port = 0;
    // Looks every 50 ms for up to 10 s. The text searched for is 30 characters long, so the port's
    // digits start 30 after the match.
    for (int i = 0; i < 200 && !port; i++) {
        std::this_thread::sleep_for(Ms(50));
        const std::string t = ReadAll(log);
        const size_t at = t.find("the board at http://127.0.0.1:");
        if (at != std::string::npos) port = std::atoi(t.c_str() + at + 30);
    }
    if (!port) return std::fprintf(stderr, "grindboard did not start: %s\n", ReadAll(log).c_str()), 1;

    // The broker's byte counters.
    std::atomic<long long> rx{0}, tx{0};
    Client sys(b.port, "bench-sys");
    mosquitto_message_callback_set(sys.m, [](mosquitto*, void* self, const mosquitto_message* m) {
        auto* c = static_cast<std::pair<std::atomic<long long>*, std::atomic<long long>*>*>(self);
        // An MQTT payload has no terminating zero, so it is copied into a string of its length
        // before being parsed.
        const long long v = std::atoll(std::string(static_cast<const char*>(m->payload), size_t(m->payloadlen)).c_str());
        (std::string(m->topic).find("received") != std::string::npos ? c->first : c->second)->store(v);
    });
    std::pair<std::atomic<long long>*, std::atomic<long long>*> counters{&rx, &tx};
    // Replaces the Client pointer set by the constructor. It must come before the subscription,
    // since the callback casts the user data to this pair.
    mosquitto_user_data_set(sys.m, &counters);
    mosquitto_subscribe(sys.m, nullptr, "$SYS/broker/bytes/+", 0);

    // The page's event stream: each machine's newest state time.
    std::mutex mu;
    std::vector<int64_t> delays;
    std::atomic<bool> measuring{false}, stop{false};
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", port);
        // Ends a request that stays silent for 5 s, so the outer loop gets to check stop and
        // otherwise connects again.
        c.set_read_timeout(5, 0);
        std::map<std::string, std::string> lastTime;
        std::string buf;
        while (!stop.load()) {
            c.Get("/events", [&](const char* d, size_t len) {
                // Taken before any parsing, so the time spent on JSON here does not count as
                // delay.
                const int64_t now = NowMs();
                buf.append(d, len);
                // Chunks may end in the middle of an event, so the data gathers in buf and only
                // events closed by an empty line are taken out; the rest waits for the next chunk.
                for (size_t end; (end = buf.find("\n\n")) != std::string::npos; buf.erase(0, end + 2)) {
                    const std::string ev = buf.substr(0, end);
                    if (ev.rfind("event: machine\ndata: ", 0) != 0) continue;
                    // The prefix tested above is 21 characters long. With exceptions off, bad JSON
                    // gives a value that is not an object and is skipped on the next line.
                    const auto j = nlohmann::json::parse(ev.substr(21), nullptr, false);
                    if (!j.is_object() || !j["state"].is_object() || !j["state"].contains("time")) continue;
                    const std::string t = j["state"]["time"];
                    std::string& last = lastTime[j["name"]];
                    // An event can carry a state already seen, and counting it again would show
                    // its age instead of its delay. The last time is kept outside the window too,
                    // so a state first seen before it is not counted inside.
                    if (t == last) continue;
                    last = t;
                    if (measuring.load()) {
                        std::lock_guard<std::mutex> lock(mu);
                        delays.push_back(now - IsoMs(t));
                    }
                }
                // Returning false makes the client abandon the request, which would otherwise run
                // on with the stream.
                return !stop.load();
            });
        }
    });

    // The machines: each from its own point in the recording.
    std::vector<std::unique_ptr<Client>> pubs;
    for (int i = 0; i < n; i++) {
        const std::string name = "m" + std::to_string(i);
        pubs.push_back(std::make_unique<Client>(b.port, "bench-" + name, "grindhmi/" + name + "/online"));
        pubs.back()->Send("grindhmi/" + name + "/online", "true", true);
    }
    std::thread player([&] {
        std::vector<size_t> next(static_cast<size_t>(n), 0);
        std::vector<int64_t> base(static_cast<size_t>(n), 0);
        const auto t0 = Clock::now();
        for (int i = 0; i < n; i++) {
            // Spreads the machines evenly over the round. With a span of 60000 and 10 machines,
            // machine 3 starts at 18000 with base -18000, so a record at 18250 is due 250 ms after
            // the start.
            const uint32_t offset = uint32_t(uint64_t(span) * uint64_t(i) / uint64_t(n));
            size_t k = 0;
            while (k < replay.size() && replay[k].atMs < offset) k++;
            next[size_t(i)] = k % replay.size();
            base[size_t(i)] = -int64_t(offset);
        }
        while (!stop.load()) {
            const int64_t now = std::chrono::duration_cast<Ms>(Clock::now() - t0).count();
            // Sleeps at most 50 ms even when nothing is due, so that stop is noticed soon.
            int64_t sleepUntil = now + 50;
            for (int i = 0; i < n; i++) {
                size_t& k = next[size_t(i)];
                // Sends everything this machine has due, so records that fell due during a late
                // wake-up are caught up and not dropped.
                for (;;) {
                    const int64_t due = base[size_t(i)] + replay[k].atMs;
                    if (due > now) {
                        sleepUntil = std::min(sleepUntil, due);
                        break;
                    }
                    const Rec& r = replay[k];
                    const std::string topic = "grindhmi/m" + std::to_string(i) + "/" + r.kind;
                    if (r.kind == "state") {
                        auto j = nlohmann::json::parse(r.payload, nullptr, false);
                        // The stamp is renewed at the moment of sending, because the reader
                        // computes the delay from it; the recorded time would give the recording's
                        // age.
                        if (j.is_object()) j["time"] = IsoNow();
                        // States and screens are retained, so a later subscriber gets the newest
                        // one; messages are events and are not.
                        pubs[size_t(i)]->Send(topic, j.dump(), true);
                    } else {
                        pubs[size_t(i)]->Send(topic, r.payload, r.kind == "screen");
                    }
                    if (++k == replay.size()) {
                        k = 0;
                        // Moves the machine's time line on by one round. With a span of 60000,
                        // base -18000 becomes 42000, so a first record at 200 is due at 42200,
                        // just after the last one at 41999.
                        base[size_t(i)] += span;
                    }
                }
            }
            // An absolute time, so the time spent sending is not added to the schedule.
            std::this_thread::sleep_until(t0 + Ms(sleepUntil));
        }
    });

    std::this_thread::sleep_for(std::chrono::seconds(5)); // every machine on the board, the retained sent
    long bt0, brss, mt0, mrss;
    Usage(bp, bt0, brss);
    Usage(b.pid, mt0, mrss);
    // Both counters are running totals that the broker refreshes once a second, so only the
    // difference across the window is used, and a short window makes it coarser.
    const long long rx0 = rx.load(), tx0 = tx.load();
    const auto w0 = Clock::now();
    measuring.store(true);
    long boardPeak = 0, brokerPeak = 0;
    for (int s = 0; s < seconds; s++) {
        // Memory is sampled once a second, so the peaks are the highest samples and a shorter
        // spike can go unseen.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        long t, r;
        Usage(bp, t, r);
        boardPeak = std::max(boardPeak, r);
        Usage(b.pid, t, r);
        brokerPeak = std::max(brokerPeak, r);
    }
    measuring.store(false);
    // The measured length, slightly more than the seconds asked for because the sampling takes
    // time too; all rates are divided by it.
    const double window = std::chrono::duration<double>(Clock::now() - w0).count();
    long bt1, mt1;
    Usage(bp, bt1, brss);
    Usage(b.pid, mt1, mrss);
    const long long rx1 = rx.load(), tx1 = tx.load();
    // Clock ticks per second, which turns CPU ticks into time. At 100 per second, 90 ticks over a
    // window of 30 s are 3 % of a core.
    const double hz = double(sysconf(_SC_CLK_TCK));
    // Counted while the publishers are still connected; printed beside n, it shows whether the
    // board took in every machine.
    const size_t machinesOnBoard = nlohmann::json::parse(httplib::Client("127.0.0.1", port).Get("/machines.json")->body).size();
    stop.store(true);
    // The player sends through pubs, so it must have ended before they are cleared.
    player.join();
    pubs.clear(); // their wills reach the board; the stream's next event ends the reader
    reader.join();
    End(bp);

    // The reader has been joined, so the list can be sorted without the lock.
    std::sort(delays.begin(), delays.end());
    // The nearest sample at or below the rank: with 5 delays, 0.5 gives index 2, the middle one.
    // With no delays at all it gives -1.
    const auto pct = [&](double p) { return delays.empty() ? -1 : delays[size_t(p * double(delays.size() - 1))]; };
    std::printf("machines %d (on the board %zu): board CPU %.2f %% of a core, RSS %ld KiB (peak %ld); "
                "broker CPU %.2f %%, RSS %ld KiB (peak %ld); delay ms min %ld median %ld p99 %ld max %ld over %zu "
                "states; broker bytes/s in %.0f out %.0f\n",
                n, machinesOnBoard, 100.0 * double(bt1 - bt0) / hz / window, brss, boardPeak,
                100.0 * double(mt1 - mt0) / hz / window, mrss, brokerPeak, long(pct(0)), long(pct(0.5)),
                long(pct(0.99)), long(pct(1)), delays.size(), double(rx1 - rx0) / window, double(tx1 - tx0) / window);
    mosquitto_lib_cleanup();
    return 0;
}
