// SPDX-License-Identifier: MIT
// grindhmi's command line: the options and the one table that reads them
// (options.cpp; adding an option is a field here and a row there), and the
// part of it each module takes as its configuration.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "app/host.h"
#include "history/history.h"
#include "net/supervisor.h"
#include "platform/cmdline.h"
#include "platform/display_factory.h"
#include "sim/session.h"

namespace hmi {

struct Options {
    bool panel = false;                   // -p or -P as the first argument
    std::string port = "/dev/ttyS1";      // the controller line (COM2), or tcp:HOST:PORT
    std::string panelPort = "/dev/ttyS0"; // the button panel (COM1), or tcp:HOST:PORT
    std::string data;                     // empty: found by FindDataDir
    bool demo = false;
    std::string scenario;              // with demo: played instead of the model
    std::string record;                // capture of the controller line
    uint64_t recordMax = 256ULL << 20; // bytes of capture before it rotates
    std::string history;               // the history directory; empty: none
    uint64_t historyMax = 1ULL << 30;  // bytes the history may take
    int historyDays = 30;              // days the history keeps
    bool headless = false;
    bool fullscreen = false;
    bool stretch = false;            // full screen filled, not integer-scaled
    std::string snapshot;            // PNG written on SIGUSR1 and at exit
    std::string screenshotDir = "."; // where Print Screen writes its pictures
    int gapTicks = 0;                // silent ticks between frames, 1 to 1000; 0 is auto
    long exitAfterMs = -1;           // -1: no limit
    bool kiosk = false;              // Esc, F6 and closing the window do nothing
    int demoLanguage = 2;            // the simulated controller's language byte
    std::string mqtt;                // the MQTT broker, HOST[:PORT]; empty: no publisher
    std::string mqttName;            // topics grindhmi/NAME/...; empty: the host name
    std::string mqttTopic;           // the topics' prefix; empty: grindhmi/NAME
    std::string mqttUser, mqttPasswordFile, mqttCafile;
    bool mqttScreen = false;         // the picture on grindhmi/NAME/screen too
    std::string mqttScreenRate;      // its pictures a second at most, 0.1 to 10; empty: 2
    std::string mqttUrl;             // the remote view's address as the plant reaches it, in the state
    std::string http;                       // the remote view's [ADDR:]PORT; empty: none
    std::string httpUser, httpPasswordFile; // both: the remote view asks for a password
    std::string httpCert, httpKey;          // both: the remote view over HTTPS
    std::vector<std::string> httpAllowOrigins; // origins that may frame the view and read it cross-origin
    bool httpHealthOpen = false;               // /health answers without the password

    // Each module's part of it.
    LinkPortsConfig LinkPorts() const { return {port, panelPort, panel, demo, gapTicks}; }
    sim::Config Sim() const { return {demo, demoLanguage, scenario, record, recordMax, panel}; }
    history::Config History() const { return {history, historyMax, historyDays, panel ? 1u : 0u}; }
    DisplayConfig Display() const { return {headless, fullscreen, stretch}; }
    net::Config Net() const {
        return {{mqtt, mqttName, mqttTopic, mqttUser, mqttPasswordFile, mqttCafile, mqttScreen, mqttScreenRate, mqttUrl},
                {http, httpUser, httpPasswordFile, httpCert, httpKey, mqttName, httpAllowOrigins, httpHealthOpen, {}},
                history,
                data};
    }
};

// Reads grindhmi's command line into o. The result says whether to go on
// (exit -1, perhaps with warnings) or to end with its status after
// cli::Report has printed what it holds.
cli::Result ParseOptions(int argc, const char* const* argv, Options& o);

// An MQTT topic prefix: levels separated by "/", printable, no wildcard.
bool ValidTopicPrefix(const std::string& v);

} // namespace hmi
