// SPDX-License-Identifier: MIT
#include "http/monitor.h"

#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>
#include "state/machine_state.h"

namespace hmi::http {

namespace {

// Renders the figures of the controller link, the MQTT client and the remote view as a JSON health
// report and as a metrics text in the Prometheus format. HealthJson also picks the HTTP status,
// while MetricsText builds its lines through Text. The link figures may be null in both, and the
// parts that depend on them are then left out or reported as unknown. The MQTT counters are
// atomics read one at a time, so a report is not a single snapshot. FromNs casts explicitly
// because the system clock may tick more coarsely than a nanosecond.
std::chrono::system_clock::time_point FromNs(int64_t ns) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
}

// Samples belong directly after the Head of their metric, since the format wants all lines of a
// metric in one group. Labels come ready formatted and are not escaped here.
class Text {
  public:
    // A metric's HELP and TYPE, once, then its samples.
    void Head(const char* name, const char* type, const char* help) {
        Add("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
    }
    void Sample(const char* name, const char* labels, double v) {
        if (labels && *labels)
            Add("%s{%s} %.15g\n", name, labels, v);
        else
            Add("%s %.15g\n", name, v);
    }
    void One(const char* name, const char* type, const char* help, double v) {
        Head(name, type, help);
        Sample(name, nullptr, v);
    }
    std::string out;

  private:
    template <typename... A> void Add(const char* fmt, A... a) {
        char buf[512];
        const int n = std::snprintf(buf, sizeof buf, fmt, a...);
        // snprintf returns the length it wanted, not what it wrote: for 600 wanted, only the 511
        // bytes present in buf are appended. A negative result adds nothing.
        if (n > 0) out.append(buf, size_t(std::min(n, int(sizeof buf) - 1)));
    }
};

// This process's resident memory in bytes, from /proc/self/statm.
double OwnRssBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    // The first two numbers are the total and the resident size, both in pages, hence the
    // multiplication by the page size. A failure to open or parse gives 0.
    const bool ok = std::fscanf(f, "%llu %llu", &size, &resident) == 2;
    std::fclose(f);
    return ok ? double(resident) * double(sysconf(_SC_PAGESIZE)) : 0;
}

double OwnCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Seconds and microseconds are summed apart: 1 s + 600000 us of user time and 2 s + 700000 us
    // of system time give 3 + 1.3 = 4.3 s.
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

} // namespace

std::string HealthJson(const LinkFigures* link, int64_t nowNs, int* status) {
    nlohmann::ordered_json j;
    // Until the link has settled, or without figures, its state is unknown: the status reads
    // "starting", yet the code is 503 just as for a link that is down.
    const bool known = link && link->settled;
    const bool up = known && link->linkUp;
    *status = up ? 200 : 503;
    j["status"] = up ? "ok" : known ? "link down" : "starting";
    j["link"] = up ? "up" : known ? "down" : "unknown";
    // A time of 0 means that no frame has come yet; last_frame is then null and the age is left
    // out.
    if (link && link->lastFrameNs) {
        j["last_frame"] = IsoTime(FromNs(link->lastFrameNs));
        // nowNs must come from the same clock as lastFrameNs, counted from the Unix epoch. A
        // difference of 2500000000 ns gives 2500 ms.
        j["last_frame_age_ms"] = (nowNs - link->lastFrameNs) / 1000000;
    } else {
        j["last_frame"] = nullptr;
    }
    j["frames"] = link ? link->framesTaken : 0;
    const MqttFigures& m = MqttCounters();
    // The key is absent, not "disconnected", when MQTT is not in use.
    if (m.enabled.load()) j["mqtt"] = m.connected.load() ? "connected" : "disconnected";
    return j.dump() + "\n";
}

std::string MetricsText(const LinkFigures* l, const ViewFigures& view) {
    Text t;
    // Without link figures these metrics are missing rather than 0, so a reader cannot take an
    // unknown link for one that is down.
    if (l) {
        t.One("grindhmi_link_up", "gauge", "1 while the controller link is up", l->linkUp);
        t.One("grindhmi_link_known", "gauge",
              "1 once the link has had its first chance (a good frame or the watchdog's time)", l->settled);
        t.Head("grindhmi_link_transitions_total", "counter",
               "Changes of the link state, by the state it went to");
        t.Sample("grindhmi_link_transitions_total", "to=\"up\"", double(l->linkUps));
        t.Sample("grindhmi_link_transitions_total", "to=\"down\"", double(l->linkDowns));
        t.One("grindhmi_link_up_seconds_total", "counter", "Time the link has been up",
              double(l->upMs) / 1000);
        t.One("grindhmi_frames_taken_total", "counter", "Status blocks received whole and taken",
              double(l->framesTaken));
        t.Head("grindhmi_frames_refused_total", "counter",
               "Frames refused, by cause: check_byte (the sum was not 0), line_error (bytes with a parity, "
               "framing "
               "or overrun error: each spoils its frame), cut (a frame ended by a pause within it)");
        t.Sample("grindhmi_frames_refused_total", "cause=\"check_byte\"", double(l->badChecks));
        t.Sample("grindhmi_frames_refused_total", "cause=\"line_error\"", double(l->lineErrors));
        t.Sample("grindhmi_frames_refused_total", "cause=\"cut\"", double(l->cutFrames));
        t.One("grindhmi_received_bytes_total", "counter", "Bytes received on the controller line",
              double(l->rxBytes));
        t.One("grindhmi_reply_bytes_total", "counter", "Reply bytes sent to the controller",
              double(l->repliesSent));
        t.One("grindhmi_frame_gap_ticks", "gauge", "Silent ticks that end a frame, now", double(l->gapTicks));
        t.One("grindhmi_frame_gap_raises_total", "counter", "Times the automatic frame gap was raised",
              double(l->gapRaises));
        // Left out before the first good frame, because 0 would read as a frame from 1970.
        if (l->lastFrameNs)
            t.One("grindhmi_last_frame_timestamp_seconds", "gauge", "When the newest good frame arrived",
                  double(l->lastFrameNs) / 1e9);
        t.One("grindhmi_start_time_seconds", "gauge", "When the display started", double(l->startedNs) / 1e9);
    }
    const MqttFigures& m = MqttCounters();
    t.One("grindhmi_mqtt_enabled", "gauge", "1 with --mqtt", m.enabled.load());
    t.One("grindhmi_mqtt_connected", "gauge", "1 while connected to the broker", m.connected.load());
    t.One("grindhmi_mqtt_connects_total", "counter", "Connections the broker accepted",
          double(m.connects.load()));
    t.One("grindhmi_mqtt_states_published_total", "counter", "States published", double(m.states.load()));
    t.One("grindhmi_mqtt_events_published_total", "counter", "Message events published",
          double(m.events.load()));
    t.One("grindhmi_mqtt_messages_dropped_total", "counter",
          "Message events dropped: more came than could be held for the broker", double(m.dropped.load()));
    t.One("grindhmi_http_clients", "gauge", "Connections to the remote view open now", view.clients);
    t.One("grindhmi_pictures_encoded_total", "counter", "Pictures of the screen encoded for the remote view",
          double(view.pictures));
    // One Head serves both samples. The display's share comes with the link figures and is skipped
    // without them; the "net" share is measured on the process running this code.
    t.Head("grindhmi_process_cpu_seconds_total", "counter", "CPU time used, user and system, by process");
    if (l) t.Sample("grindhmi_process_cpu_seconds_total", "process=\"display\"", double(l->cpuUs) / 1e6);
    t.Sample("grindhmi_process_cpu_seconds_total", "process=\"net\"", OwnCpuSeconds());
    t.Head("grindhmi_process_resident_memory_bytes", "gauge", "Resident memory, by process");
    if (l)
        t.Sample("grindhmi_process_resident_memory_bytes", "process=\"display\"", double(l->rssKiB) * 1024);
    t.Sample("grindhmi_process_resident_memory_bytes", "process=\"net\"", OwnRssBytes());
    return t.out;
}

} // namespace hmi::http
