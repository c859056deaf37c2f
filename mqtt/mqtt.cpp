// SPDX-License-Identifier: MIT
#include "mqtt/mqtt.h"
#include <mosquitto.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <algorithm>
#include <memory>
#include "platform/cmdline.h"
#include "platform/safe_file.h"

namespace hmi {

namespace {

// A refused value may still have overwritten port: "99999" passes the length test, is stored and
// only then fails the range. The five-digit limit also keeps std::stoi from throwing on a number
// too large for int.
bool Port(const std::string& s, int& port) {
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(s);
    return port >= 1 && port <= 65535;
}

// One level of a topic: printable, no separator, no wildcard.
bool TopicLevel(const std::string& n) {
    // The limit counts bytes, so a name with multi-byte characters reaches it with fewer than 64
    // characters.
    if (n.empty() || n.size() > 64) return false;
    for (unsigned char c : n)
        if (c < 0x21 || c == 0x7F || c == '/' || c == '+' || c == '#') return false;
    // Bytes from 0x80 up pass the loop above, so this call is what refuses broken multi-byte
    // sequences.
    return mosquitto_validate_utf8(n.c_str(), int(n.size())) == MOSQ_ERR_SUCCESS;
}

std::string HostName() {
    // Zeroed, and one byte larger than the length passed to gethostname, so the name ends in a
    // null even if it was cut.
    char h[HOST_NAME_MAX + 1] = {};
    if (gethostname(h, sizeof h - 1) != 0) return "";
    std::string s = h;
    return s.substr(0, s.find('.')); // the host's own name, not its domain
}

// The first line of a small file, or "".
std::string FirstLine(const std::string& path) {
    // The "e" flag closes the descriptor on exec, so a child program does not inherit it.
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return "";
    char buf[128] = {};
    const bool ok = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    std::string s = ok ? buf : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

} // namespace

// Letter case is ignored. The empty name counts as a default too, which sends a failed HostName on
// to the fallback in DefaultMqttName.
bool DefaultHostName(const std::string& h) {
    static const char* const kDefaults[] = {"",          "localhost", "debian", "ubuntu", "raspberrypi",
                                            "raspberry", "linux",     "kiosk",  "pc",     "default",
                                            "none",      "(none)"};
    std::string lower;
    for (char c : h) lower += char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* d : kDefaults)
        if (lower == d) return true;
    return false;
}

static std::string MachineSuffix(const std::string& machineIdFile) {
    // The machine id identifies the installation; six hex digits of it tell
    // two cloned PCs apart once each has its own (systemd makes one on a
    // first boot with an empty /etc/machine-id).
    const std::string id = FirstLine(machineIdFile);
    // The whole line must be lower-case hex, not just the six digits taken, so a placeholder word
    // in the file gives no suffix.
    if (id.size() < 6 || id.find_first_not_of("0123456789abcdef") != std::string::npos) return "";
    return id.substr(0, 6);
}

// An empty host with an id starting 3f9a1c gives "grindhmi-3f9a1c"; without a usable id it gives
// plain "grindhmi", which several displays could then share.
std::string DefaultMqttName(const std::string& host, const std::string& machineIdFile) {
    if (!DefaultHostName(host)) return host;
    const std::string suffix = MachineSuffix(machineIdFile);
    const std::string base = host.empty() ? "grindhmi" : host;
    return suffix.empty() ? base : base + "-" + suffix;
}

namespace {

// Null until PrepareMqtt accepts a broker, and again after StopMqtt; the functions below do
// nothing while it is null.
std::unique_ptr<MqttPublisher> g_publisher;

} // namespace

bool ParseBroker(const std::string& v, std::string& host, int& port) {
    port = 0;
    std::string rest;
    if (!v.empty() && v[0] == '[') {
        const size_t close = v.find(']');
        if (close == std::string::npos) return false;
        // For "[::1]:1884" close is 4, so host becomes "::1" and rest ":1884".
        host = v.substr(1, close - 1);
        rest = v.substr(close + 1);
    } else {
        // The first colon ends the host, so an IPv6 address without brackets is refused: "fe80::1"
        // leaves ":1" as the port, which is not all digits.
        const size_t colon = v.find(':');
        host = v.substr(0, colon);
        if (colon != std::string::npos) rest = v.substr(colon);
    }
    if (host.empty() || host.find_first_of(" \t/[]") != std::string::npos) return false;
    if (rest.empty()) return true;
    return rest[0] == ':' && Port(rest.substr(1), port);
}

// cfg is filled in as the checks proceed, so after false it may hold some of the new values and
// must not be used.
bool BrokerConfigFrom(const std::string& broker, const std::string& user, const std::string& passwordFile,
                      const std::string& cafile, MqttConfig& cfg, std::string& error) {
    int port = 0;
    if (!ParseBroker(broker, cfg.host, port)) {
        error = "--mqtt=" + broker + ": expected HOST or HOST:PORT";
        return false;
    }
    cfg.cafile = cafile;
    // ParseBroker refuses a written port of 0, so 0 here can only mean that none was given; the CA
    // file then decides between the plain and the TLS port.
    cfg.port = port ? port : cfg.cafile.empty() ? 1883 : 8883;
    cfg.user = user;
    if (!passwordFile.empty()) {
        if (cfg.user.empty()) {
            error = "--mqtt-password-file needs --mqtt-user";
            return false;
        }
        std::string why;
        if (!ReadPasswordFile(passwordFile, cfg.password, why)) {
            error = "--mqtt-password-file: " + why;
            return false;
        }
    }
    if (!cfg.cafile.empty() && access(cfg.cafile.c_str(), R_OK) != 0) {
        error = "--mqtt-cafile=" + cfg.cafile + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool TopicLevelName(const std::string& name) {
    return TopicLevel(name);
}

bool ValidViewUrl(const std::string& url) {
    const size_t scheme = url.rfind("https://", 0) == 0 ? 8 : url.rfind("http://", 0) == 0 ? 7 : 0;
    if (scheme == 0 || url.size() > 512) return false;
    // StateText puts the address into its JSON without escaping, so this set must keep refusing
    // quotes, backslashes and control characters.
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`') return false;
    const size_t hostEnd = std::min(url.find_first_of("/?#", scheme), url.size());
    return hostEnd > scheme && url[scheme] != '@' && url[scheme] != ':';
}

int MqttSetUp(mosquitto* m, const MqttConfig& cfg) {
    if (!cfg.user.empty())
        mosquitto_username_pw_set(m, cfg.user.c_str(), cfg.password.empty() ? nullptr : cfg.password.c_str());
    if (!cfg.cafile.empty()) return mosquitto_tls_set(m, cfg.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
    return MOSQ_ERR_SUCCESS;
}

bool MqttConfigFrom(const MqttOptions& o, MqttConfig& cfg, std::string& error) {
    if (!BrokerConfigFrom(o.broker, o.user, o.passwordFile, o.cafile, cfg, error)) return false;
    cfg.name = o.name.empty() ? DefaultMqttName(HostName(), "/etc/machine-id") : o.name;
    cfg.prefix = o.topic;
    cfg.screen = o.screen;
    if (!o.url.empty() && !ValidViewUrl(o.url)) {
        error = "--mqtt-url=" + o.url + ": not an http:// or https:// address";
        return false;
    }
    cfg.url = o.url;
    // Thousandths of a picture per second: the default 2000 gives 1000000 / 2000 = 500 ms between
    // pictures. The floor of 100 caps the interval at 10 s and prevents a division by zero.
    long milli = 2000;
    if (!o.screenRate.empty()) cli::ParseDecimalMs(o.screenRate, &milli);
    cfg.screenInterval = std::chrono::milliseconds(1000000 / std::max(milli, 100L));
    // Checked after the default is filled in, so a host name is held to the same rule as a given
    // one. It matters even with a prefix of its own, since the client id is built from the name.
    if (!TopicLevel(cfg.name)) {
        error = (o.name.empty() ? "the host name \"" + cfg.name + "\"" : "--mqtt-name=" + o.name) +
                " is not usable as a topic level (no spaces, \"/\", \"+\" or \"#\"); give --mqtt-name";
        return false;
    }
    return true;
}

bool PrepareMqtt(const MqttOptions& o, std::string* why) {
    if (o.broker.empty()) {
        if (!o.name.empty() || !o.user.empty() || !o.passwordFile.empty() ||
            !o.cafile.empty())
            std::fprintf(stderr, "grindhmi: the --mqtt-... options need --mqtt=HOST\n");
        return o.name.empty() && o.user.empty() && o.passwordFile.empty() && o.cafile.empty();
    }
    MqttConfig cfg;
    std::string error;
    if (!MqttConfigFrom(o, cfg, error)) {
        if (why)
            *why = error;
        else
            std::fprintf(stderr, "grindhmi: %s\n", error.c_str());
        return false;
    }
    WantMachineState();
    // Constructing the publisher starts no thread; that waits for StartMqtt.
    g_publisher = std::make_unique<MqttPublisher>(std::move(cfg), MachineStates());
    return true;
}

void StartMqtt() {
    if (g_publisher) g_publisher->Start();
}

// The picture is copied before this returns, so the caller may reuse its buffer at once. A newer
// picture replaces one not yet taken.
void OfferMqttScreen(const uint8_t* videobuf) {
    if (g_publisher) g_publisher->OfferScreen(videobuf);
}

void StopMqtt() {
    if (!g_publisher) return;
    // Stop gives the thread 3 s, then detaches it and returns false. The detached thread still
    // uses the publisher, so destroying it here would pull its members from under it.
    if (!g_publisher->Stop()) {
        (void)g_publisher.release(); // its thread still runs; the process ends soon
        return;
    }
    // The destructor calls Stop again, which returns true at once because the thread is already
    // joined, and then gives up its hold on the library.
    g_publisher.reset();
}

} // namespace hmi
