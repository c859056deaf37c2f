// The machine as the operator sees it, as plain values for the network: the
// mode, the program, the axis positions in the unit the screen shows them,
// the message line's message, the soft keys and the selector switch. Derived
// from DBUF after the frame was drawn, through the screens' own decoders, so
// that every value is the one on the screen; a value the current screen does
// not show is left out.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace hmi {

struct StateMessage {
    int number;       // the text number the message line shows (the controller's message number)
    std::string text; // UTF-8, its one or two lines separated by "\n", escapes filled in
    bool error;       // red line (error) or yellow/green line (notice)
    bool operator==(const StateMessage&) const = default;
};

struct MachineState {
    bool linkUp = false;
    int mode = 0;                     // DBUF[256]
    int program = 0;                  // DBUF[257]
    int step = 0;                     // DBUF[259], the cycle step
    int language = 0;                 // the language the texts are shown in, 0 to 15
    bool inch = false;                // positions in inches (DBUF[599] not 0), else millimetres
    std::optional<int> override;      // per cent, where the axis column shows it
    std::optional<double> x, a, v, z; // the axis column's X, A or V, and Z fields
    std::optional<StateMessage> message;
    int selector = 1; // the selector switch in the last reply byte, 1 to 8
    int keys = 0;     // the soft keys held in the last reply byte, bit 0 F1 to bit 3 F4
    std::chrono::system_clock::time_point time;
};

// The state of the frame just drawn by Screen: DBUF, the link, the last
// reply byte, what the axis column and the message line showed; time is now.
MachineState DeriveState(std::chrono::system_clock::time_point now);

// Equal in every field but time.
bool SameExceptTime(const MachineState& a, const MachineState& b);

// The state as one JSON object (docs/mqtt.md lists its fields).
std::string StateJson(const MachineState& s);
// A message event: number, text, kind and time.
std::string MessageJson(const StateMessage& m, std::chrono::system_clock::time_point time);
// ISO 8601 UTC with milliseconds, "2024-05-01T12:34:56.789Z".
std::string IsoTime(std::chrono::system_clock::time_point t);

// The text of a position field as the screen draws it (i2s with the column's
// format, the half-unit character included) as a number: "0.6172" followed by
// the small 5 is 0.61725.
double PositionValue(const char* drawn);

} // namespace hmi
