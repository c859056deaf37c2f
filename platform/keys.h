// The console key queue that the main loop reads, as the DOS console gave it:
// plain characters, and extended keys as 0 followed by the scan code.
// Filled by the window's key events or by the lines on standard input;
// safe to fill from any thread.
#pragma once
#include <cstdint>

namespace hmi {

void PushConsoleKey(uint8_t code);      // one code (push 0 then the scan code for an extended key)
void PushExtendedKey(uint8_t scancode); // 0 and the scan code, atomically
bool KeyWaiting();                      // non-blocking test
int ReadKey();                          // next code; only after KeyWaiting() returned true
void RequestQuit();                     // SIGTERM, SIGINT, window closed: the loop sees Esc (27)
void WindowClosed();                    // the window's close button: RequestQuit, except in kiosk mode
// Kiosk mode (--kiosk): Esc and F6 never reach the queue and closing the
// window does nothing, so that only a signal ends the display.
void SetKiosk(bool on);
// Panel mode (-p): the button panel's keys are the soft keys, and the
// window's pointer and touch tabs hold none.
void SetPanelKeys(bool on);
bool PanelKeys();
void RequestScreenshot();     // Print Screen (headless: "press Print")
bool TakeScreenshotRequest(); // true once after each request
// The keyboard hook's events: make and break codes (scan code set 1) of the
// soft keys F1 to F4, posted by the window, the touch tabs and standard input
// from any thread, in order; the main loop hands each to the link's
// KbdHandler. A full queue drops the newest event.
void PostHookKey(uint8_t code);
int NextHookKey(); // the oldest posted code, or -1 when none waits
// Every push, post and request wakes the main loop (WakeMain).

} // namespace hmi
