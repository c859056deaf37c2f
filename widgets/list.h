// SPDX-License-Identifier: MIT
// The parameter list: labels and values in rows, the selection highlighted.
#pragma once

namespace hmi {

// pos is the caller's scroll position.
void List(int x, int y, int w, int h, const char* const* ltxt, const char* const* rtxt, const int* df, int n,
          int sel, int* pos, int hlt);

} // namespace hmi
