// SPDX-License-Identifier: MIT
// The machine as the operator sees it, as plain values for the network: the
// mode, the program, the axis positions in the unit the screen shows them,
// the message line's message, the soft keys and the selector switch. Derived
// from the frame just drawn and the values it shows (view/shown.h), the same
// the screens drew, so that every value is the one on the screen. The axis
// column's values are there on every frame; the top-level position fields
// only where the current screen shows them.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "core/frame.h"
#include "view/shown.h"

namespace hmi {

struct StateMessage {
    int number;       // the text number the message line shows (the controller's message number)
    std::string text; // UTF-8, its one or two lines separated by "\n", escapes filled in
    bool error;       // red line (error) or yellow/green line (notice)
    bool operator==(const StateMessage&) const = default;
};

// The axis column's values on every frame, and which of them the screen shows.
struct AxisState {
    bool inch = false;      // inches, else millimetres
    double x = 0, z = 0;    // the X field's X (held or following) and Z, as the column's text shows them
    bool v = false;         // the A/V field holds V (else A)
    double av = 0;          // the A or V field
    double offset = 0;      // the offset, in the positions' unit
    int override = 0;       // per cent
    bool held = false;      // X is held (AxisSel bit 0)
    bool corrected = false; // the correction factor is applied (CorrSwitch)
    int shown = 0;          // the fields the screen draws: SHOWS_X ... SHOWS_Z of view/shown.h
    bool operator==(const AxisState&) const = default;
};

// A message the operator is being told about now, by where it comes from:
// the link being down, the alert (bit 0 of AlertFlags), the controller's
// message (MsgNo: an error, a notice or its LCD text) or the screen's own.
// The message line shows the first of them; the others are active too.
enum class MessageSource : uint8_t { Link, Alert, Controller, Screen };
inline constexpr int MESSAGE_SOURCES = 4;
const char* SourceName(MessageSource s); // "link", "alert", "controller", "screen"

struct ActiveMessage {
    MessageSource source;
    StateMessage message;
    std::chrono::system_clock::time_point since; // when it appeared (the hub keeps it)
    bool operator==(const ActiveMessage&) const = default;
};

struct MachineState {
    bool linkUp = false;
    int mode = 0;                     // DBUF[256]
    int program = 0;                  // DBUF[257]
    std::string modeName;             // as the mode's screen titles it; empty where it shows none
    std::string programName;          // the program list's name of the program; empty where none
    int step = 0;                     // DBUF[259], the cycle step
    int language = 0;                 // the language the texts are shown in, 0 to 15
    bool inch = false;                // positions in inches (DBUF[599] not 0), else millimetres
    std::optional<int> override;      // per cent, where the axis column shows it
    std::optional<double> x, a, v,
        z;          // the axis column's X, A or V, and Z fields, where the screen shows them
    AxisState axis; // the axis column on every frame
    std::optional<StateMessage> message;
    std::vector<ActiveMessage> active; // in the order of MessageSource; only the link's while it is down
    int selector = 1; // the selector switch in the last reply byte, 1 to 8
    int keys = 0;     // the soft keys held in the last reply byte, bit 0 F1 to bit 3 F4
    std::chrono::system_clock::time_point time;
};

// The language a block's texts are shown in, 0 to 15 (a byte above 16 reads as 0).
int LanguageOf(const uint8_t* block);

// The state of frame f just drawn, with the values v it showed; time is now.
MachineState DeriveState(const FrameInput& f, const ShownView& v, std::chrono::system_clock::time_point now);

// Equal in every field but time.
bool SameExceptTime(const MachineState& a, const MachineState& b);

// The state as one JSON object (docs/mqtt.md lists its fields).
std::string StateJson(const MachineState& s);
// A message event: number, text, kind and time (the event's own form is
// MessageEventJson of state_hub.h).
std::string MessageJson(const StateMessage& m, std::chrono::system_clock::time_point time);
// A message event's JSON: the message, "event" ("appeared" or "cleared"),
// "source", and of a cleared one "since" and "duration_ms".
std::string MessageEventText(const StateMessage& m, std::chrono::system_clock::time_point time, bool cleared,
                             const char* source, std::chrono::system_clock::time_point since);
// ISO 8601 UTC with milliseconds, "2024-05-01T12:34:56.789Z".
std::string IsoTime(std::chrono::system_clock::time_point t);

} // namespace hmi
