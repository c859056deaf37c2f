// STAND-IN until the frame-buffer change lands: a frame buffer without output.
#include "graphics/graphics.h"
#include "graphics/display.h"

namespace hmi {

uint8_t VIDEOBUF[SCR_W * SCR_H];
uint8_t VIDEORAM[DISP_W * DISP_H];
const RGB PALETTE[256] = {};
static Display* g_display = nullptr;
void SetDisplay(Display* d) { g_display = d; }
Display* GetDisplay() { return g_display; }
int InitGraph() { return 0; }
void CloseGraph() {}
void Refresh() {}

} // namespace hmi
