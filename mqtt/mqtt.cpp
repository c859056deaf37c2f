#include "mqtt/mqtt.h"
#include <mosquitto.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include "platform/safe_file.h"

namespace hmi {

namespace {

bool Port(const std::string& s, int& port) {
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(s);
    return port >= 1 && port <= 65535;
}

// One level of a topic: printable, no separator, no wildcard.
bool TopicLevel(const std::string& n) {
    if (n.empty() || n.size() > 64) return false;
    for (unsigned char c : n)
        if (c < 0x21 || c == 0x7F || c == '/' || c == '+' || c == '#') return false;
    return mosquitto_validate_utf8(n.c_str(), int(n.size())) == MOSQ_ERR_SUCCESS;
}

std::string HostName() {
    char h[HOST_NAME_MAX + 1] = {};
    if (gethostname(h, sizeof h - 1) != 0) return "";
    return h;
}

std::unique_ptr<MqttPublisher> g_publisher;

} // namespace

bool ParseBroker(const std::string& v, std::string& host, int& port) {
    port = 0;
    std::string rest;
    if (!v.empty() && v[0] == '[') {
        const size_t close = v.find(']');
        if (close == std::string::npos) return false;
        host = v.substr(1, close - 1);
        rest = v.substr(close + 1);
    } else {
        const size_t colon = v.find(':');
        host = v.substr(0, colon);
        if (colon != std::string::npos) rest = v.substr(colon);
    }
    if (host.empty() || host.find_first_of(" \t/[]") != std::string::npos) return false;
    if (rest.empty()) return true;
    return rest[0] == ':' && Port(rest.substr(1), port);
}

bool MqttConfigFrom(const MqttOptions& o, MqttConfig& cfg, std::string& error) {
    int port = 0;
    if (!ParseBroker(o.broker, cfg.host, port)) {
        error = "--mqtt=" + o.broker + ": expected HOST or HOST:PORT";
        return false;
    }
    cfg.cafile = o.cafile;
    cfg.port = port ? port : cfg.cafile.empty() ? 1883 : 8883;
    cfg.name = o.name.empty() ? HostName() : o.name;
    if (!TopicLevel(cfg.name)) {
        error = (o.name.empty() ? "the host name \"" + cfg.name + "\"" : "--mqtt-name=" + o.name) +
                " is not usable as a topic level (no spaces, \"/\", \"+\" or \"#\"); give --mqtt-name";
        return false;
    }
    cfg.user = o.user;
    if (!o.passwordFile.empty()) {
        if (cfg.user.empty()) {
            error = "--mqtt-password-file needs --mqtt-user";
            return false;
        }
        std::string why;
        if (!ReadPasswordFile(o.passwordFile, cfg.password, why)) {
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

bool PrepareMqtt(const MqttOptions& o) {
    if (o.broker.empty()) {
        if (!o.name.empty() || !o.user.empty() || !o.passwordFile.empty() ||
            !o.cafile.empty())
            std::fprintf(stderr, "grindhmi: the --mqtt-... options need --mqtt=HOST\n");
        return o.name.empty() && o.user.empty() && o.passwordFile.empty() && o.cafile.empty();
    }
    MqttConfig cfg;
    std::string error;
    if (!MqttConfigFrom(o, cfg, error)) {
        std::fprintf(stderr, "grindhmi: %s\n", error.c_str());
        return false;
    }
    WantMachineState();
    g_publisher = std::make_unique<MqttPublisher>(std::move(cfg), MachineStates());
    return true;
}

void StartMqtt() {
    if (g_publisher) g_publisher->Start();
}

void StopMqtt() {
    if (!g_publisher) return;
    if (!g_publisher->Stop()) {
        (void)g_publisher.release(); // its thread still runs; the process ends soon
        return;
    }
    g_publisher.reset();
}

} // namespace hmi
