// SPDX-License-Identifier: MIT
// The 320x240 frame buffer of palette indices, its five drawing primitives,
// the palette, and presentation of the frame doubled to 640x480.
#pragma once
#include <cstdint>

namespace hmi {

inline constexpr int SCR_W = 320;
inline constexpr int SCR_H = 240;
inline constexpr int DISP_W = 640;
inline constexpr int DISP_H = 480;

// A 320x240 picture of palette indices: pixel (x, y) is px[y * 320 + x].
struct Canvas {
    uint8_t px[SCR_W * SCR_H] = {};
};

// The canvas the program's own display is drawn into and Refresh presents.
Canvas& LiveCanvas();
// Its pixels, under the name the drawing code has always used: read-only
// here; the primitives write them (through CanvasPixels) while no other
// canvas is bound, and a test that sets pixels by hand writes LiveCanvas().
extern const uint8_t (&VIDEOBUF)[SCR_W * SCR_H];

// The primitives and the text calls draw into the canvas bound to the calling
// thread, the live canvas while none is bound. DrawInto binds one for its
// lifetime (and puts back the one before), so that a second display (a past
// frame, another machine) draws on its own thread, or on the same one, while
// the live display keeps its picture.
class DrawInto {
  public:
    explicit DrawInto(Canvas& c);
    ~DrawInto();
    DrawInto(const DrawInto&) = delete;
    DrawInto& operator=(const DrawInto&) = delete;

  private:
    Canvas* prev_;
};
// The pixels of the canvas drawn into now.
uint8_t* CanvasPixels();

struct RGB {
    uint8_t r, g, b; // 6-bit intensities, 0 to 63
};
extern const RGB PALETTE[256];

// The doubled 640x480 picture that Refresh writes, its one writer, and the
// display shows; read-only here.
extern const uint8_t (&VIDEORAM)[DISP_W * DISP_H];

int InitGraph();   // open the display set by SetDisplay: 0, or its failure 1 to 4; 0 with none
void CloseGraph(); // leave graphics mode
void Refresh();    // double VIDEOBUF into VIDEORAM and present it, unless it equals the frame presented last
uint32_t FrameSeq(); // bumped on every present of a changed frame (any thread may read it)

// The primitives take colours of which only the low 8 bits count, swap their
// ends when given in the other order, include both ends, and clip to the frame.
void ClrScr(int color);
void PutPixel(int x, int y, int color);
uint8_t GetPixel(int x, int y);
void HLine(int xs, int xe, int y, int color);
void VLine(int x, int ys, int ye, int color);
void FillWin(int left, int top, int right, int bottom, int color);

} // namespace hmi
