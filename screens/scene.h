// SPDX-License-Identifier: MIT
// What a display keeps between frames (ScreenMemory), and the scene a frame
// is drawn in: the frame's block as the screens work on it, the frame's link
// state and soft keys, and the display's memory. DrawScreen (dispatch.h)
// binds a scene, a canvas, a text store and the widgets' frame to the
// calling thread for the one frame it draws, so two displays draw
// independently, on two threads or one after the other. While nothing is
// bound, the screen functions draw the program's own display: its frame
// LiveFrame() (DBUF its block) and LiveScreen().
#pragma once
#include <cstdint>
#include "core/frame.h"
#include "graphics/graphics.h"
#include "texts/lang.h"
#include "view/shown.h"
#include "widgets/softkeys.h"
#include "widgets/widget_frame.h"

namespace hmi {

// The scroll positions the screens remember, one per list.
enum ListPos : uint8_t {
    POS_PGMLIST, // the program list
    POS_P,       // the machine parameters
    POS_B10A,    // the group's slots
    POS_B10B,    // the group's program codes
    POS_B1,      // the P cycle's parameters
    POS_B2,      // the A cycle's parameters
    POS_B5,      // the W cycle's positions
    POS_D1,      // the P cycle run
    POS_D2,      // the A and W cycle runs (shared)
    POS_J6C,     // the outputs of the offsets screen
    POS_COUNT,
    POS_NONE = 255, // a list that does not scroll
};

inline constexpr int PGM_LIST_ROWS = 33;

// One display's state between frames. Not copyable: keys, bars and texts
// point at its own members, or for the live display at the live ones.
struct ScreenMemory {
    ScreenMemory();
    ScreenMemory(const ScreenMemory&) = delete;
    ScreenMemory& operator=(const ScreenMemory&) = delete;

    int heldX = 0;           // the X shown; bit 0 of AxisSel keeps it from following XPos
    int pos[POS_COUNT] = {}; // list scroll positions
    int lcdOn = 0;           // the debug display (F6)
    uint8_t lang = 255;      // the language loaded into texts; 255: none yet
    // The program list as shown, built from the language's texts.
    const char* pgmList[PGM_LIST_ROWS] = {};
    char pgmListTxt[18][PGM_LIST_ROWS] = {};
    int pgmListDim[PGM_LIST_ROWS] = {};
    char fshbuf[2048] = {}; // the full-screen help text
    int fshelp = 0;         // 1 when full-screen help covered this frame
    // The values the frame drawn last shows (the axis column on every
    // frame; which fields it drew and its message line as drawn).
    ShownView view;

    // Whether the next frame is due (FrameDue): the frame drawn last as
    // taken, before the screens worked on its block.
    FrameInput drawn;
    int drawnLcd = 0;
    // drawnAnimates: every next frame is due (an unclocked bar graph, the
    // debug line); drawnMoves: a clocked bar graph's moving part is on
    // screen, so the frame of the clock's next step is due.
    bool drawnValid = false, drawnAnimates = false, drawnMoves = false;

    SoftKeyBar* keys;
    BarGraphPhases* bars;
    TextStore* texts;

    struct LiveTag {};
    explicit ScreenMemory(LiveTag); // the live display's: the live key bar, phases and texts

  private:
    SoftKeyBar ownKeys_;
    BarGraphPhases ownBars_;
    TextStore ownTexts_;
};

// The program's own display's memory.
ScreenMemory& LiveScreen();
// Replaces it with a newly made one (FreshLiveDisplay).
void FreshLiveScreen();

// The scene of the frame being drawn on this thread.
struct Scene {
    uint8_t* block;          // the frame's block as the screens work on it (1024 bytes)
    const FrameInput* frame; // the frame's link state, blink phase and keys
    ScreenMemory* mem;
};
const Scene& CurrentScene();
bool InFrame(); // a frame is being drawn on this thread (DrawScene); else the live display's scene

// Shorthands of the screen functions.
inline uint8_t* Blk() {
    return CurrentScene().block;
}
inline ScreenMemory& Mem() {
    return *CurrentScene().mem;
}
inline const char* (&Bar())[4][2] {
    return CurrentScene().mem->keys->line;
}
inline int* ListPosOf(ListPos p) {
    return p < POS_COUNT ? &Mem().pos[p] : nullptr;
}
bool LinkDown();     // the frame's link is down
uint8_t HeldKeys();  // the frame's soft keys, bit 0 F1 to bit 3 F4
int BlinkNow();      // the frame's blink phase

// The drawing of one frame that DrawScreen and the live display share: frame
// f with its block worked on at work (f.block itself for the live display,
// whose DBUF keeps what the screens wrote, as it always has), noted in m as
// the frame drawn last.
void DrawScene(const FrameInput& f, uint8_t* work, Canvas& c, ScreenMemory& m);
// f has the inputs besides the block (link, blink, keys, debug display, and
// the clock's step while a moving part is on screen) of the frame m drew last.
bool SameInputs(const FrameInput& f, const ScreenMemory& m);

// Binds a scene and, with it, the memory's texts and the widgets' frame.
class SceneScope {
  public:
    explicit SceneScope(const Scene& s);
    ~SceneScope();
    SceneScope(const SceneScope&) = delete;
    SceneScope& operator=(const SceneScope&) = delete;

  private:
    const Scene* prev_;
    Scene own_;
    TextsFrom texts_;
    WidgetsFrom widgets_;
};

} // namespace hmi
