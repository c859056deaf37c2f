// SPDX-License-Identifier: MIT
// The Linux side of grindhmi's start-up and shut-down: the data directory,
// the standard descriptors, signals, the serial ports and the tick thread.
// The command line is options.h, the services started and stopped services.h.
#pragma once
#include <string>
#include "net/channel.h"

namespace hmi {

// --data if given; else "." when it holds TEXTS/ and LOGO/; else the build
// tree's share/grindhmi beside the executable when that holds them; else installDir.
std::string FindDataDir(const std::string& given, const char* installDir);

// What to do about a start-up failure, one line for standard error: a data
// file missing from the directory FindDataDir chose, or no display.
std::string ExplainData(const std::string& dir, const std::string& given, const char* file);
std::string ExplainNoDisplay();

void GuardStdFds();         // descriptors 0 to 2 open (on /dev/null if they were closed)
void InstallSignals();      // SIGTERM, SIGINT: quit like Esc; SIGUSR1: snapshot; SIGPIPE ignored
bool TakeSnapshotRequest(); // true once after each SIGUSR1

// The link's ports from grindhmi's command line.
struct LinkPortsConfig {
    std::string port = "/dev/ttyS1";      // --port: the controller line, or tcp:HOST:PORT
    std::string panelPort = "/dev/ttyS0"; // --panel-port: the button panel's line
    bool panel = false;                   // -p: the panel gives the keys
    bool demo = false;                    // --demo: the simulated controller in the line's place
    int gapTicks = 0;                     // --gap-ticks: silent ticks that end a frame; 0 is auto
};

// The controller line (none in demo mode), in panel mode the panel line and the
// tone; attached to the link before InitInt.
void OpenLinkPorts(const LinkPortsConfig& o);
void CloseLinkPorts(); // both ports closed, the tone off
void StartTicks();     // the tick thread runs TmrTicks from here on
void StopTicks();      // no tick runs after it returns

// Called once per main-loop pass (never on the tick): one line on standard
// error for each change worth a service log: at the first call what the tick
// thread was granted; the link coming up (the first good frame) and going
// down (and why); an automatic gap raised. Nothing per frame.
void ReportLinkChanges();

// Whether the link has had its first chance: a good frame came, or the
// watchdog's time has passed since the start. Before it, the network side
// is told no link state (the link is not yet known to be down).
bool LinkSettled();

// The link's figures for the network side (counted by ReportLinkChanges).
LinkFigures LinkFiguresNow();

long ElapsedMs(); // since the first call

} // namespace hmi
