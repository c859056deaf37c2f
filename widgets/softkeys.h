// The soft-key bar.
#pragma once

namespace hmi {

// The soft-key bar: Btns[k][0] and Btns[k][1] are the two lines of key k.
extern const char* Btns[4][2];
void BtnLabel(int b, const char* const btxt[4][2]);

} // namespace hmi
