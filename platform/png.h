// SPDX-License-Identifier: MIT
// PNG files of the display's pictures (through libpng): palette-index images
// written as RGB in the palette's colours, and PNGs read back as RGB for
// comparisons with reviewed pictures. Failures return false with one line on
// standard error.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "graphics/graphics.h"

namespace hmi {

// width x height palette indices, row by row, as an RGB PNG; each 6-bit
// intensity v becomes v * 255 / 63 rounded.
bool WritePng(const std::string& path, const uint8_t* pixels, int width, int height,
              const RGB* palette = PALETTE);

// A presented 640x480 frame (as in VIDEORAM).
bool WriteFramePng(const std::string& path, const uint8_t* frame, const RGB* palette = PALETTE);

// A 320x240 frame buffer (as VIDEOBUF), every pixel doubled to 640x480 as Refresh does.
bool WriteDoubledPng(const std::string& path, const uint8_t* videobuf, const RGB* palette = PALETTE);

// The same pixels as WriteDoubledPng, as PNG bytes in memory: an indexed
// PNG with the palette's colours, which decodes to exactly the RGB of the
// file and is encoded in a fifth of the time than the RGB one (the remote
// view's 320x240 frame uses EncodeIndexedPng). False, with out emptied, on failure.
bool EncodeDoubledPng(const uint8_t* videobuf, std::vector<uint8_t>& out, const RGB* palette = PALETTE);
// A presented 640x480 frame (as in VIDEORAM) the same way.
bool EncodeFramePng(const uint8_t* frame, std::vector<uint8_t>& out, const RGB* palette = PALETTE);

// width x height palette indices as an indexed PNG in memory (the
// palette's 256 colours, no filter), compressed at zlib level `level`
// (0 stored to 9; 1, the fastest that compresses, by default): one pass
// over the pixels, for pictures sent many times a second (the remote view's
// 320x240 frame, which the browser doubles). False, with out emptied, on
// failure.
bool EncodeIndexedPng(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& out, int level = 1,
                      const RGB* palette = PALETTE);

// The same pictures from an encoder that keeps its compressor and its row
// buffer from one picture to the next (the remote view encodes up to 20 a
// second): the pixels go to zlib in one call, and no memory is taken or
// given back per picture. One picture at a time; not shared between threads
// without a lock.
class IndexedPngEncoder {
  public:
    explicit IndexedPngEncoder(int level = 1);
    ~IndexedPngEncoder();
    IndexedPngEncoder(const IndexedPngEncoder&) = delete;
    IndexedPngEncoder& operator=(const IndexedPngEncoder&) = delete;

    // As EncodeIndexedPng at this encoder's level.
    bool Encode(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& out,
                const RGB* palette = PALETTE);

  private:
    struct Stream;
    Stream* z_;
    std::vector<uint8_t> rows_; // the scanlines, each behind its filter byte
};

// The 320x240 frame buffer itself, undoubled, as an indexed PNG in memory
// (what the display publishes on MQTT). False, with out emptied, on failure.
bool EncodeScreenPng(const uint8_t* videobuf, std::vector<uint8_t>& out, const RGB* palette = PALETTE);

// An image read back: 3 bytes (r, g, b) per pixel, row by row.
struct PngImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};
bool ReadPng(const std::string& path, PngImage& image);

// PNG bytes from anywhere, decoded whole: false, silently, when they are no
// PNG, are damaged or truncated, or are wider or higher than the bounds.
bool DecodePng(const uint8_t* data, size_t size, int maxWidth, int maxHeight, PngImage& image);

// Whether the bytes are a whole, undamaged PNG within the bounds: every
// chunk's CRC, their order (IHDR first, PLTE before the image data, the
// IDATs in one run, IEND last, no critical chunk of an unknown type), the
// header's fields, and the image data inflated whole (its Adler-32 too) to
// exactly the rows' length, each with a valid filter type. The pixels are
// not kept.
bool ValidPng(const uint8_t* data, size_t size, int maxWidth, int maxHeight);

} // namespace hmi
