// The Linux side of grindhmi's start-up and shut-down: the command line, the
// data directory, the standard descriptors, signals, the serial ports and
// the tick thread.
#pragma once
#include <string>

namespace hmi {

struct Options {
    bool panel = false;                   // -p or -P as the first argument
    std::string port = "/dev/ttyS1";      // the controller line (COM2)
    std::string panelPort = "/dev/ttyS0"; // the button panel (COM1)
    std::string data;                     // empty: found by FindDataDir
    bool demo = false;
    bool headless = false;
    bool fullscreen = false;
    std::string snapshot; // PNG written on SIGUSR1 and at exit
    int gapTicks = 1;
    long exitAfterMs = -1; // -1: no limit
    std::string http;      // the remote view's [ADDR:]PORT; empty: none
    std::string httpUser, httpPasswordFile, httpCert, httpKey;
};

// Anything that is not one of the options is ignored without a message.
Options ParseOptions(int argc, const char* const* argv);

// --data if given; else "." when it holds TEXTS/ and LOGO/; else the build
// tree's share/grindhmi beside the executable when that holds them; else installDir.
std::string FindDataDir(const std::string& given, const char* installDir);

void GuardStdFds();         // descriptors 0 to 2 open (on /dev/null if they were closed)
void InstallSignals();      // SIGTERM, SIGINT: quit like Esc; SIGUSR1: snapshot; SIGPIPE ignored
bool TakeSnapshotRequest(); // true once after each SIGUSR1

// The controller line (none in demo mode), in panel mode the panel line and the
// tone; attached to the link before InitInt.
void OpenLinkPorts(const Options& o);
void CloseLinkPorts(); // both ports closed, the tone off
void StartTicks();     // the tick thread runs TmrTicks from here on
void StopTicks();      // no tick runs after it returns

long ElapsedMs(); // since the first call

} // namespace hmi
