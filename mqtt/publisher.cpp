// SPDX-License-Identifier: MIT
#include "mqtt/publisher.h"
#include "mqtt/mqtt.h"
#include "state/figures.h"
#include <mosquitto.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include "platform/png.h"

namespace hmi {

namespace {

// A library text without its final full stop, to go inside a line.
std::string Clause(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    return s;
}

// The reason of a libmosquitto failure, errno included where it has one.
std::string Reason(int rc, int err, int keepalive) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(err);
    if (rc == MOSQ_ERR_KEEPALIVE) return "no answer from the broker for " + std::to_string(keepalive) + " s";
    return Clause(mosquitto_strerror(rc));
}

} // namespace

MqttPublisher::MqttPublisher(MqttConfig cfg, StateHub& hub)
    : cfg_(std::move(cfg)), hub_(hub),
      base_((cfg_.prefix.empty() ? "grindhmi/" + cfg_.name : cfg_.prefix) + "/") {
    MqttCounters().enabled.store(true);
    mosquitto_lib_init(); // counted: each publisher holds the library
}

MqttPublisher::~MqttPublisher() {
    if (Stop()) mosquitto_lib_cleanup();
}

void MqttPublisher::Start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { Run(); });
}

bool MqttPublisher::Stop() {
    if (!thread_.joinable()) return true;
    {
        std::unique_lock<std::mutex> lock(mu_);
        stop_.store(true);
        cv_.notify_all();
        // A broker name still being looked up cannot be interrupted: leave it.
        if (!cv_.wait_for(lock, std::chrono::seconds(3), [this] { return done_; })) {
            thread_.detach();
            return false;
        }
    }
    thread_.join();
    return true;
}

void MqttPublisher::OfferScreen(const uint8_t* videobuf) {
    if (!cfg_.screen || !videobuf) return;
    std::lock_guard<std::mutex> lock(screenMu_);
    offered_.assign(videobuf, videobuf + SCR_W * SCR_H);
    screenOffers_.fetch_add(1);
}

std::string MqttPublisher::Where() const {
    const bool v6 = cfg_.host.find(':') != std::string::npos;
    return (v6 ? "[" + cfg_.host + "]" : cfg_.host) + ":" + std::to_string(cfg_.port);
}

void MqttPublisher::Say(const std::string& line) {
    std::fprintf(stderr, "grindhmi: mqtt: %s\n", line.c_str());
}

void MqttPublisher::Run() {
    nextTry_ = Clock::now();
    while (!stop_.load()) {
        if (!session_) {
            if (Clock::now() < nextTry_) {
                std::unique_lock<std::mutex> lock(mu_);
                cv_.wait_until(lock, nextTry_, [this] { return stop_.load(); });
                continue;
            }
            if (!Connect()) continue;
        }
        const int rc = mosquitto_loop(m_, WaitMs(), 1);
        const int err = errno;
        if (rc != MOSQ_ERR_SUCCESS) {
            // TLS failures say more in the library's log than in their code.
            Down(rc == MOSQ_ERR_TLS && !tlsError_.empty() ? "TLS: " + tlsError_
                                                          : Reason(rc, err, cfg_.keepalive));
        } else if (!connected_.load() && Clock::now() - started_ > std::chrono::seconds(cfg_.keepalive)) {
            Down(Reason(MOSQ_ERR_KEEPALIVE, 0, cfg_.keepalive));
        } else if (connected_.load()) {
            Pump();
        }
    }
    if (connected_.load()) {
        // A clean end says so itself; the will is for the end that cannot.
        // The retained state no longer holds a link this program watched.
        MachineState last;
        uint64_t version = 0;
        if (hub_.Latest(last, version)) {
            last.linkUp = false;
            last.time = std::chrono::system_clock::now();
            int mid = 0;
            Publish(base_ + "state", StateText(last), true, &mid);
        }
        onlineAcked_ = false;
        Publish(base_ + "online", "false", true, &onlineMid_);
        for (auto end = Clock::now() + std::chrono::seconds(1); !onlineAcked_ && Clock::now() < end;)
            if (mosquitto_loop(m_, 20, 1) != MOSQ_ERR_SUCCESS) break;
        mosquitto_disconnect(m_);
        mosquitto_loop(m_, 20, 1);
        connected_.store(false);
    }
    if (m_) mosquitto_destroy(m_);
    m_ = nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    cv_.notify_all();
}

bool MqttPublisher::Connect() {
    if (m_) mosquitto_destroy(m_);
    // A session of its own for each connection: nothing of a lost one
    // lingers in the library, and what was not acknowledged is sent again.
    m_ = mosquitto_new(("grindhmi-" + cfg_.name).c_str(), true, this);
    if (!m_) {
        Down("out of memory");
        return false;
    }
    mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_will_set(m_, (base_ + "online").c_str(), 5, "false", 1, true);
    if (const int rc = MqttSetUp(m_, cfg_); rc != MOSQ_ERR_SUCCESS) {
        Down("TLS with " + cfg_.cafile + ": " + Reason(rc, errno, cfg_.keepalive));
        return false;
    }
    mosquitto_connect_callback_set(m_, OnConnect);
    mosquitto_log_callback_set(m_, [](mosquitto*, void* self, int level, const char* text) {
        // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed": the last part.
        const std::string t = text ? text : "";
        if (level == MOSQ_LOG_ERR && t.rfind("OpenSSL Error", 0) == 0)
            static_cast<MqttPublisher*>(self)->tlsError_ = t.substr(t.rfind(':') + 1);
    });
    mosquitto_publish_callback_set(m_, OnPublish);
    refused_ = false;
    const int rc = mosquitto_connect_async(m_, cfg_.host.c_str(), cfg_.port, cfg_.keepalive);
    const int err = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        Down(Reason(rc, err, cfg_.keepalive));
        return false;
    }
    session_ = true;
    started_ = Clock::now();
    return true;
}

void MqttPublisher::Down(const std::string& reason) {
    const bool wasUp = connected_.exchange(false);
    session_ = false;
    if (m_) mosquitto_destroy(m_);
    m_ = nullptr;
    stateMid_ = onlineMid_ = screenMid_ = 0;
    for (Event& e : events_) e.mid = 0;
    MqttCounters().connected.store(false);
    if (wasUp && Clock::now() - connectedAt_ < SHORT_SESSION)
        shortSessions_++;
    else if (wasUp) {
        shortSessions_ = 0; // a session that lasted: a later takeover is said again
        takeoverSaid_ = false;
    }
    if (wasUp && shortSessions_ >= SHORT_SESSIONS) {
        // Said once; the lines of each loss would only repeat it.
        if (!takeoverSaid_)
            Say("the broker at " + Where() + " keeps dropping this connection within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(SHORT_SESSION).count()) +
                " s of accepting it (" + reason + "): another client is probably connecting with the same " +
                "client id grindhmi-" + cfg_.name + "; give each display its own --mqtt-name");
        takeoverSaid_ = true;
        backoff_ = BACKOFF_FIRST;
        lastDown_.clear();
    } else if (wasUp) {
        Say("connection to " + Where() + " lost: " + reason);
        backoff_ = BACKOFF_FIRST;
        lastDown_.clear();
    } else if (!refused_ && reason != lastDown_) {
        Say("cannot connect to " + Where() + ": " + reason + "; retrying, every 1 s doubling to 30 s");
        lastDown_ = reason;
    }
    nextTry_ = Clock::now() + backoff_;
    backoff_ = std::min<Clock::duration>(backoff_ * 2, BACKOFF_MAX);
}

void MqttPublisher::OnConnect(mosquitto*, void* self, int rc) {
    auto* p = static_cast<MqttPublisher*>(self);
    if (rc != 0) {
        const std::string why =
            p->Where() + " refused the connection: " + Clause(mosquitto_connack_string(rc));
        if (why != p->lastDown_) p->Say(why);
        p->lastDown_ = why;
        p->refused_ = true;
        return;
    }
    p->connected_.store(true);
    MqttCounters().connected.store(true);
    MqttCounters().connects.fetch_add(1);
    p->connectedAt_ = Clock::now();
    if (!p->takeoverSaid_) p->Say("connected to " + p->Where() + ", publishing " + p->base_ + "#");
    p->lastDown_.clear();
    p->tlsError_.clear();
    p->backoff_ = BACKOFF_FIRST;
    p->Publish(p->base_ + "online", "true", true, &p->onlineMid_);
    p->stateDue_ = true; // once after every connection
    p->screenDue_ = p->cfg_.screen;
}

void MqttPublisher::OnPublish(mosquitto*, void* self, int mid) {
    auto* p = static_cast<MqttPublisher*>(self);
    if (mid == p->stateMid_) {
        p->stateMid_ = 0;
    } else if (mid == p->screenMid_) {
        p->screenMid_ = 0;
    } else if (mid == p->onlineMid_) {
        p->onlineAcked_ = true;
    } else {
        auto it = std::find_if(p->events_.begin(), p->events_.end(),
                               [mid](const Event& e) { return e.mid == mid; });
        if (it != p->events_.end()) p->events_.erase(it);
    }
}

std::string MqttPublisher::StateText(const MachineState& s) const {
    std::string text = StateJson(s);
    // The url was checked as the options were read (ValidViewUrl): no quote,
    // backslash or control character, so it stands in the JSON as it is.
    if (!cfg_.url.empty() && text.size() >= 2 && text.back() == '}')
        text.insert(text.size() - 1, ",\"url\":\"" + cfg_.url + "\"");
    return text;
}

void MqttPublisher::Publish(const std::string& topic, const std::string& payload, bool retain, int* mid) {
    if (mosquitto_publish(m_, mid, topic.c_str(), int(payload.size()), payload.data(), 1, retain) !=
        MOSQ_ERR_SUCCESS)
        *mid = 0;
}

// How long the network loop may sleep when the socket is quiet: until a
// state held back by the interval may go, else a tenth of a second, so that
// a change is seen well within the 200 ms it may take to go out.
int MqttPublisher::WaitMs() const {
    if (!connected_.load()) return 20;
    const auto due = lastState_ + STATE_INTERVAL - Clock::now();
    const bool pending = stateDue_ || hub_.Version() != stateSent_;
    int ms = IDLE_WAIT_MS;
    if (pending && stateMid_ == 0 && due > Clock::duration::zero())
        ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(due).count()) + 1;
    const auto screenDue = lastScreen_ + cfg_.screenInterval - Clock::now();
    if (cfg_.screen && (screenDue_ || screenOffers_.load() != screenTaken_) && screenMid_ == 0 &&
        screenDue > Clock::duration::zero())
        ms = std::min(ms, int(std::chrono::duration_cast<std::chrono::milliseconds>(screenDue).count()) + 1);
    return ms;
}

void MqttPublisher::Pump() {
    const Clock::time_point now = Clock::now();

    // Message events: every new one, oldest first, a bounded number held.
    uint64_t lost = 0;
    for (MessageEvent& e : hub_.EventsAfter(cursor_, lost)) {
        events_.push_back(Event{std::move(e)});
        if (events_.size() > EVENT_QUEUE) {
            events_.pop_front();
            lost++;
        }
    }
    if (lost) {
        dropped_.fetch_add(lost);
        MqttCounters().dropped.fetch_add(lost);
    }
    int inFlight =
        int(std::count_if(events_.begin(), events_.end(), [](const Event& e) { return e.mid != 0; }));
    for (Event& e : events_) {
        if (inFlight >= EVENTS_IN_FLIGHT) break;
        if (e.mid != 0) continue;
        Publish(base_ + "message", MessageEventJson(e.ev), false, &e.mid);
        if (e.mid == 0) break;
        MqttCounters().events.fetch_add(1);
        inFlight++;
    }
    const uint64_t dropped = dropped_.load();
    if (dropped != droppedReported_ && now - lastDropLine_ >= std::chrono::seconds(10)) {
        Say(std::to_string(dropped) +
            " message events dropped so far: more came than could be held for the broker");
        droppedReported_ = dropped;
        lastDropLine_ = now;
    }

    PumpScreen(now);

    // The state: one in flight at most, at most one per interval, the newest.
    if (stateMid_ != 0 || now - lastState_ < STATE_INTERVAL) return;
    if (!stateDue_ && hub_.Version() == stateSent_) return;
    MachineState s;
    uint64_t version = 0;
    if (!hub_.Latest(s, version)) return;
    Publish(base_ + "state", StateText(s), true, &stateMid_);
    if (stateMid_ == 0) return;
    stateSent_ = version;
    MqttCounters().states.fetch_add(1);
    stateDue_ = false;
    lastState_ = Clock::now(); // from when it went: a picture may have been encoded since `now`
}

// The screen as the state goes: one in flight at most, at most one per
// interval, the newest; encoded only when a new picture came, and sent only
// when its PNG differs from the last one sent (or after a new connection).
void MqttPublisher::PumpScreen(Clock::time_point now) {
    if (!cfg_.screen || screenMid_ != 0 || now - lastScreen_ < cfg_.screenInterval) return;
    const uint64_t offers = screenOffers_.load();
    if (offers != screenTaken_) {
        {
            std::lock_guard<std::mutex> lock(screenMu_);
            frame_.swap(offered_);
        }
        screenTaken_ = offers;
        if (frame_.size() == size_t(SCR_W * SCR_H) && EncodeScreenPng(frame_.data(), png_) && png_ != sentPng_)
            screenDue_ = true;
    }
    if (!screenDue_ || png_.empty()) return;
    if (mosquitto_publish(m_, &screenMid_, (base_ + "screen").c_str(), int(png_.size()), png_.data(), 1, true) !=
        MOSQ_ERR_SUCCESS) {
        screenMid_ = 0;
        return;
    }
    sentPng_ = png_;
    screenDue_ = false;
    // The interval counts from when this one went, not from the start of
    // the pass: the encoding before it takes its time, more on a busy
    // machine, and the next one's less would bring the two closer.
    lastScreen_ = Clock::now();
}

} // namespace hmi
