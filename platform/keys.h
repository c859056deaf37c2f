// SPDX-License-Identifier: MIT
// The operator's key events: one type for every source (the window's
// keyboard, the pointer and touch tabs of the soft keys, standard input),
// queued in order for the main loop, which alone decodes them (the
// operator's inputs, app/operator_inputs.h). Safe to post from any thread.
#pragma once
#include <cstdint>

namespace hmi {

enum class Key : uint8_t {
    None,
    F1,
    F2,
    F3,
    F4, // the soft keys
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Esc,
    Enter,
    Space,
    Tab,
    Backspace,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PgUp,
    PgDn,
    Ins,
    Del,
    Print,
    Char, // a printable character, in KeyEvent::ch (digits 1 to 8 set the switch)
};

struct KeyEvent {
    Key key = Key::None;
    bool down = true; // pressed (repeats included), else released
    char ch = 0;      // the character of Key::Char
    bool operator==(const KeyEvent&) const = default;
};

// The soft key (0 for F1 to 3 for F4) of a key, else -1.
int SoftKeyOf(Key k);
// A key by its name (F1 to F12, Esc, Enter, Space, Tab, Backspace, Up, Down,
// Left, Right, Home, End, PgUp, PgDn, Ins, Del, Print, any case) or one
// printable character; Key::None for anything else.
KeyEvent KeyNamed(const char* name);
const char* KeyName(Key k); // "F1", "Esc", ...; "char" for Key::Char

// Posts one event; every post wakes the main loop (WakeMain). A full queue
// drops the newest event, as a console's type-ahead buffer did.
void PostKey(const KeyEvent& e);
bool NextKey(KeyEvent& e); // the oldest event, false when none waits
bool KeyWaiting();         // an event waits

void RequestQuit();   // SIGTERM, SIGINT, window closed: the loop ends as on Esc
bool QuitRequested(); // a quit was requested
void WindowClosed();  // the window's close button: RequestQuit, except in kiosk mode
// Kiosk mode (--kiosk): Esc and F6 never reach the queue and closing the
// window does nothing, so that only a signal ends the display.
void SetKiosk(bool on);
// Panel mode (-p): the button panel's keys are the soft keys, and the
// window's pointer and touch tabs hold none.
void SetPanelKeys(bool on);
bool PanelKeys();

} // namespace hmi
