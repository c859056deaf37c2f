// SPDX-License-Identifier: MIT
// Field decoders and number formatting.
#include "format/util.h"

namespace hmi {

static const char HEX[] = "0123456789ABCDEF";

int ldt(const uint8_t* t) {
    int32_t v = (int32_t(t[0]) << 16) | (int32_t(t[1]) << 8) | int32_t(t[2]);
    if (v & 0x800000) v -= 0x1000000;
    return v;
}

void b2s(char* s, const uint8_t* b, int mode) {
    i2s(s, b[0], mode);
}
void b20s(char* s, const uint8_t* b, int mode) {
    i2s(s, b[0] * 10, mode);
}
void b200s(char* s, const uint8_t* b, int mode) {
    i2s(s, b[0] * 100, mode);
}
void c2s(char* s, const uint8_t* c, int mode) {
    i2s(s, int8_t(c[0]), mode);
}
void d2s(char* s, const uint8_t* d, int mode) {
    i2s(s, (d[0] << 8) | d[1], mode);
}
void t2s(char* s, const uint8_t* t, int mode) {
    i2s(s, ldt(t), mode);
}

void tt2s(char* s, const uint8_t* t, const uint8_t* r, int mode) {
    // Two 24-bit values differ by at most 2^24 - 1, which fits an int; the
    // subtraction is still done in 64 bits so no operand order can overflow.
    int64_t d = int64_t(ldt(t)) - int64_t(ldt(r));
    i2s(s, int(d), mode);
}

void i2s(char* s, int v, int mode) {
    mode &= 0xFF;
    int bit0 = 0;
    if ((mode & 0xC0) == 0xC0)
        bit0 = (v & 1) ? '5' : '0';
    else if ((mode & 0xE0) == 0xA0)
        bit0 = (v & 1) ? 126 : 127;

    int k = 0;
    // The magnitude is taken unsigned so that the most negative int has one
    // too (2147483648, of which the last seven digits show).
    uint32_t u = uint32_t(v);
    if (v < 0) {
        s[k++] = '-';
        u = 0u - u;
    }
    if (mode & 0x80) u >>= 1;

    int n[7];
    for (int i = 0; i < 7; i++) {
        n[i] = int(u % 10);
        u /= 10;
    }
    int dec = mode & 7; // 7 never meets a digit position: no point, like 0
    bool written = false;
    for (int i = 6; i >= 0; i--) {
        if (n[i] != 0 || written || i == dec || i == 0) {
            s[k++] = char('0' + n[i]);
            written = true;
            if (i == dec && dec != 0) s[k++] = '.';
        }
    }
    if (bit0) s[k++] = char(bit0);
    s[k] = 0;
}

int lmul(int x, int c) {
    // The steps of the 16-bit split multiply, carried in 64 bits: in 32 bits
    // the middle sum wraps for factors above 22769.
    int64_t cc = c & 0x7FFF;
    int64_t xl = int64_t(x & 0xFFFF) * cc;
    int64_t xh = int64_t(x >> 16) * cc;
    int64_t hq = xh / 10000, hr = xh % 10000;
    int64_t lq = (xl + hr * 65536) / 10000;
    int64_t r = hq * 65536 + lq;
    if (r > INT32_MAX) return INT32_MAX;
    if (r < INT32_MIN) return INT32_MIN;
    return int(r);
}

int ftxt(char* d, size_t size, const char* s, const uint8_t* val) {
    size_t k = 0;
    auto put = [&](char ch) {
        if (k + 1 < size) d[k++] = ch;
    };
    uint8_t v0 = val ? val[0] : 0, v1 = val ? val[1] : 0;
    int i = 0;
    int next = 0;
    if (s) {
        for (;;) {
            char ch = s[i];
            if (ch == 0) break;
            if (ch == 13) {
                next = i + 1;
                break;
            }
            i++;
            if (ch != '%') {
                put(ch);
                continue;
            }
            char e = s[i];
            if (e == 0) break;
            i++;
            if (e == '%') {
                put('%');
            } else if (e == 'b') {
                put(HEX[v1 >> 4]);
                put(HEX[v1 & 15]);
            } else if (e == 'w') {
                put(HEX[v0 >> 4]);
                put(HEX[v0 & 15]);
                put(HEX[v1 >> 4]);
                put(HEX[v1 & 15]);
            }
        }
    }
    if (size > 0) d[k] = 0;
    return next;
}

int strccpy(char* d, const char* s, char c) {
    int k = 0;
    while (s[k] != 0 && s[k] != c) {
        d[k] = s[k];
        k++;
    }
    d[k] = 0;
    return k;
}

int strccpy(char* d, size_t size, const char* s, char c) {
    if (size == 0) return 0;
    size_t k = 0;
    while (k + 1 < size && s[k] != 0 && s[k] != c) {
        d[k] = s[k];
        k++;
    }
    d[k] = 0;
    return int(k);
}

} // namespace hmi
