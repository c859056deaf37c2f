// SPDX-License-Identifier: MIT
// Written with libpng's simplified interface, which reports errors through
// the image structure instead of a long jump (the in-memory indexed encoder
// puts its few chunks around one zlib stream itself, for its compression
// level, its filter and a compressor kept between pictures). The check of
// PNGs from elsewhere walks the chunks itself and inflates the image data
// with libdeflate, in one call, several times faster than zlib row by row. Files are written through a
// temporary beside them (safe_file.h) and read only when they are regular
// files of a sane size.
#include "platform/png.h"
#include "platform/palette32.h"
#include "platform/safe_file.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace hmi {

// Takes tightly packed RGB, 3 bytes a pixel. Each failure is reported on stderr and returns before
// Commit, so an incomplete picture is never committed under the final name.
static bool Write(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
    png_image img;
    // libpng requires the structure to be zeroed and its version set before use.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(width);
    img.height = static_cast<png_uint_32>(height);
    img.format = PNG_FORMAT_RGB;
    AtomicFile out;
    std::string err;
    if (!out.Create(path, err)) {
        std::fprintf(stderr, "grindhmi: %s\n", err.c_str());
        return false;
    }
    if (!png_image_write_to_stdio(&img, out.Stream(), 0, rgb.data(), width * 3, nullptr)) {
        std::fprintf(stderr, "grindhmi: cannot write %s: %s\n", path.c_str(), img.message);
        return false;
    }
    if (!out.Commit(err)) {
        std::fprintf(stderr, "grindhmi: %s\n", err.c_str());
        return false;
    }
    return true;
}

// A picture file is at most this large (the display's pictures take a few KiB).
constexpr uint64_t MAX_PNG_FILE = uint64_t(64) << 20;

// Scales the palette once, so that a pixel costs only a lookup later.
static void Colours(const RGB* palette, uint8_t out[256][3]) {
    for (int i = 0; i < 256; ++i) {
        out[i][0] = Intensity8(palette[i].r);
        out[i][1] = Intensity8(palette[i].g);
        out[i][2] = Intensity8(palette[i].b);
    }
}

bool WritePng(const std::string& path, const uint8_t* pixels, int width, int height, const RGB* palette) {
    // With sides of at most 32768, a row is at most 98304 bytes and the whole RGB buffer
    // 3221225472, which a 64-bit size_t holds.
    if (!pixels || !palette || width <= 0 || height <= 0 || width > 1 << 15 || height > 1 << 15) {
        std::fprintf(stderr, "grindhmi: cannot write %s: no picture of %dx%d\n", path.c_str(), width, height);
        return false;
    }
    uint8_t col[256][3];
    Colours(palette, col);
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> rgb(n * 3);
    for (size_t i = 0; i < n; ++i) std::memcpy(&rgb[3 * i], col[pixels[i]], 3);
    return Write(path, rgb, width, height);
}

bool WriteFramePng(const std::string& path, const uint8_t* frame, const RGB* palette) {
    return WritePng(path, frame, DISP_W, DISP_H, palette);
}

bool WriteDoubledPng(const std::string& path, const uint8_t* videobuf, const RGB* palette) {
    // Passes the null on so that WritePng prints its usual message and returns false.
    if (!videobuf) return WritePng(path, nullptr, DISP_W, DISP_H, palette);
    std::vector<uint8_t> frame(DISP_W * DISP_H);
    for (int y = 0; y < DISP_H; ++y)
        for (int x = 0; x < DISP_W; ++x) frame[y * DISP_W + x] = videobuf[(y / 2) * SCR_W + x / 2];
    return WritePng(path, frame.data(), DISP_W, DISP_H, palette);
}

// width x height palette indices as an indexed PNG in memory.
static bool EncodeIndexed(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& out,
                          const RGB* palette) {
    uint8_t col[256][3];
    Colours(palette, col);
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(width);
    img.height = png_uint_32(height);
    img.format = PNG_FORMAT_RGB_COLORMAP;
    img.colormap_entries = 256;
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(img); // room for the worst case: compressed once
    out.resize(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels, width, col)) {
        out.clear();
        return false;
    }
    out.resize(size);
    return true;
}

// The eight bytes every PNG begins with.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The chunks of an indexed PNG around a zlib stream of its scanlines
// (each behind filter byte 0). The CRCs are zlib's; libpng reads the result
// back in the tests at every level.
struct IndexedPngEncoder::Stream {
    z_stream z{};
    bool ok = false;
};

IndexedPngEncoder::IndexedPngEncoder(int level) : z_(new Stream) {
    if (level >= 0 && level <= 9)
        z_->ok = deflateInit2(&z_->z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

IndexedPngEncoder::~IndexedPngEncoder() {
    if (z_->ok) deflateEnd(&z_->z);
    delete z_;
}

namespace {

void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A chunk's length and type at `at`, its data already after them: the CRC appended.
void Chunk(std::vector<uint8_t>& out, size_t at, const char* type, size_t length) {
    Put32(&out[at], uint32_t(length));
    std::memcpy(&out[at + 4], type, 4);
    const uLong crc = crc32(crc32(0, nullptr, 0), &out[at + 4], uInt(length + 4));
    Put32(&out[at + 8 + length], uint32_t(crc));
}

} // namespace

bool IndexedPngEncoder::Encode(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& out,
                               const RGB* palette) {
    out.clear();
    if (!z_->ok || !pixels || !palette || width <= 0 || height <= 0 || width > 1 << 15 || height > 1 << 15)
        return false;
    const size_t stride = size_t(width) + 1;
    rows_.resize(stride * size_t(height));
    for (size_t y = 0; y < size_t(height); ++y) {
        rows_[y * stride] = 0; // no filter
        std::memcpy(&rows_[y * stride + 1], pixels + y * size_t(width), size_t(width));
    }
    if (deflateReset(&z_->z) != Z_OK) return false;
    constexpr size_t kHead = 8 + (12 + 13) + (12 + 768); // signature, IHDR, PLTE
    const size_t bound = deflateBound(&z_->z, uLong(rows_.size()));
    out.resize(kHead + 12 + bound + 12);
    std::memcpy(out.data(), kPngSignature, 8);
    uint8_t* ihdr = &out[8 + 8];
    Put32(ihdr, uint32_t(width));
    Put32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;  // bits a pixel
    ihdr[9] = 3;  // indexed colour
    ihdr[10] = 0; // deflate
    ihdr[11] = 0; // the one filter method
    ihdr[12] = 0; // not interlaced
    Chunk(out, 8, "IHDR", 13);
    uint8_t col[256][3];
    Colours(palette, col);
    std::memcpy(&out[8 + 25 + 8], col, 768);
    Chunk(out, 8 + 25, "PLTE", 768);
    z_->z.next_in = rows_.data();
    z_->z.avail_in = uInt(rows_.size());
    z_->z.next_out = &out[kHead + 8];
    z_->z.avail_out = uInt(bound);
    if (deflate(&z_->z, Z_FINISH) != Z_STREAM_END) {
        out.clear();
        return false;
    }
    const size_t idat = bound - z_->z.avail_out;
    Chunk(out, kHead, "IDAT", idat);
    const size_t end = kHead + 12 + idat;
    Chunk(out, end, "IEND", 0);
    out.resize(end + 12);
    return true;
}

bool EncodeIndexedPng(const uint8_t* pixels, int width, int height, std::vector<uint8_t>& out, int level,
                      const RGB* palette) {
    out.clear();
    if (level < 0 || level > 9) return false;
    IndexedPngEncoder encoder(level);
    return encoder.Encode(pixels, width, height, out, palette);
}

bool EncodeDoubledPng(const uint8_t* videobuf, std::vector<uint8_t>& out, const RGB* palette) {
    out.clear();
    if (!videobuf || !palette) return false;
    std::vector<uint8_t> frame(size_t(DISP_W) * DISP_H);
    for (int y = 0; y < DISP_H; ++y)
        for (int x = 0; x < DISP_W; ++x) frame[size_t(y) * DISP_W + x] = videobuf[(y / 2) * SCR_W + x / 2];
    return EncodeIndexed(frame.data(), DISP_W, DISP_H, out, palette);
}

bool EncodeFramePng(const uint8_t* frame, std::vector<uint8_t>& out, const RGB* palette) {
    out.clear();
    if (!frame) return false;
    return EncodeIndexed(frame, DISP_W, DISP_H, out, palette);
}

bool EncodeScreenPng(const uint8_t* videobuf, std::vector<uint8_t>& out, const RGB* palette) {
    out.clear();
    if (!videobuf || !palette) return false;
    return EncodeIndexed(videobuf, SCR_W, SCR_H, out, palette);
}

namespace {

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool Is(const uint8_t* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

// The channels of a colour type with a bit depth it allows, or 0.
int Channels(int colour, int depth) {
    switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 ? 1 : 0; // grey
    case 2: return depth == 8 || depth == 16 ? 3 : 0;                                          // RGB
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8 ? 1 : 0;               // palette
    case 4: return depth == 8 || depth == 16 ? 2 : 0;                                          // grey, alpha
    case 6: return depth == 8 || depth == 16 ? 4 : 0;                                          // RGBA
    default: return 0;
    }
}

// The rows of every pass (one, or Adam7's seven): f(bytes of a row without its filter byte, rows).
template <class F>
void Passes(uint32_t width, uint32_t height, bool adam7, int bitsPerPixel, F f) {
    static const uint32_t x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
    static const uint32_t dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < (adam7 ? 7 : 1); ++pass) {
        const uint32_t w = adam7 ? (width > x0[pass] ? (width - x0[pass] + dx[pass] - 1) / dx[pass] : 0) : width;
        const uint32_t h = adam7 ? (height > y0[pass] ? (height - y0[pass] + dy[pass] - 1) / dy[pass] : 0) : height;
        if (w && h) f((size_t(w) * size_t(bitsPerPixel) + 7) / 8, size_t(h));
    }
}

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

} // namespace

bool ValidPng(const uint8_t* data, size_t size, int maxWidth, int maxHeight) {
    if (!data || size < 8 || std::memcmp(data, kPngSignature, 8) != 0 || maxWidth <= 0 || maxHeight <= 0) return false;
    thread_local std::vector<uint8_t> compressed, rows;
    compressed.clear();
    uint32_t width = 0, height = 0;
    int channels = 0, depth = 0, colour = 0;
    bool adam7 = false, palette = false, inData = false, dataDone = false;
    // The chunks: each one's CRC, IHDR first, PLTE where it belongs, the IDATs
    // in one run, no critical chunk of another type, IEND last.
    for (size_t at = 8, n = 0;; ++n) {
        if (size - at < 12) return false;
        const uint32_t len = Be32(data + at);
        if (len > 0x7FFFFFFFu || len > size - at - 12) return false;
        const uint8_t* type = data + at + 4;
        const uint8_t* body = type + 4;
        for (int k = 0; k < 4; ++k)
            if (!((type[k] | 0x20) >= 'a' && (type[k] | 0x20) <= 'z')) return false;
        if (libdeflate_crc32(0, type, size_t(len) + 4) != Be32(body + len)) return false;
        const bool ihdr = Is(type, "IHDR"), idat = Is(type, "IDAT");
        if ((n == 0) != ihdr) return false;
        if (inData && !idat) dataDone = true;
        if (ihdr) {
            if (len != 13) return false;
            width = Be32(body);
            height = Be32(body + 4);
            depth = body[8];
            colour = body[9];
            channels = Channels(colour, depth);
            if (width == 0 || height == 0 || width > uint32_t(maxWidth) || height > uint32_t(maxHeight) ||
                channels == 0 || body[10] != 0 || body[11] != 0 || body[12] > 1)
                return false;
            adam7 = body[12] == 1;
        } else if (Is(type, "PLTE")) {
            if (palette || inData || len == 0 || len % 3 != 0 || len > 768 || colour == 0 || colour == 4) return false;
            palette = true;
        } else if (idat) {
            if (dataDone) return false;
            inData = true;
            compressed.insert(compressed.end(), body, body + len);
        } else if (Is(type, "IEND")) {
            if (len != 0) return false;
            break;
        } else if (!(type[0] & 0x20)) {
            return false; // a critical chunk this check does not know
        }
        at += 12 + size_t(len);
    }
    if (!inData || (colour == 3 && !palette)) return false;
    // The image data: one zlib stream of exactly the rows' bytes, a valid filter before each row.
    size_t total = 0;
    Passes(width, height, adam7, channels * depth, [&](size_t bytes, size_t count) { total += (bytes + 1) * count; });
    rows.resize(total);
    thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> inflater(libdeflate_alloc_decompressor());
    if (!inflater || libdeflate_zlib_decompress(inflater.get(), compressed.data(), compressed.size(), rows.data(),
                                                total, nullptr) != LIBDEFLATE_SUCCESS)
        return false;
    bool filters = true;
    size_t at = 0;
    Passes(width, height, adam7, channels * depth, [&](size_t bytes, size_t count) {
        for (size_t r = 0; r < count; ++r, at += bytes + 1) filters = filters && rows[at] <= 4;
    });
    return filters;
}

// Reads the head of a PNG in memory into img: false (and nothing held) for
// one that is no PNG, or is empty or larger than maxWidth x maxHeight.
static bool BeginPng(const uint8_t* data, size_t size, int maxWidth, int maxHeight, png_image& img) {
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!data || size < 8 || !png_image_begin_read_from_memory(&img, data, size)) return false;
    if (img.width == 0 || img.height == 0 || img.width > png_uint_32(maxWidth) ||
        img.height > png_uint_32(maxHeight)) {
        png_image_free(&img);
        return false;
    }
    return true;
}

bool DecodePng(const uint8_t* data, size_t size, int maxWidth, int maxHeight, PngImage& image) {
    png_image img;
    if (!BeginPng(data, size, maxWidth, maxHeight, img)) return false;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    image.width = int(img.width);
    image.height = int(img.height);
    image.rgb = std::move(rgb);
    return true;
}

// image is changed only after a complete read; on failure it keeps its earlier contents.
bool ReadPng(const std::string& path, PngImage& image) {
    std::string err;
    FILE* f = OpenDataStream(path, MAX_PNG_FILE, err);
    if (!f) {
        std::fprintf(stderr, "grindhmi: cannot read %s\n", err.c_str());
        return false;
    }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&img, f)) {
        std::fprintf(stderr, "grindhmi: cannot read %s: %s\n", path.c_str(), img.message);
        std::fclose(f);
        return false;
    }
    // Tested on the header's dimensions before the pixel buffer is allocated. At the limit of
    // 16384 a side, that buffer takes 805306368 bytes.
    if (img.width > 1u << 14 || img.height > 1u << 14) {
        std::fprintf(stderr, "grindhmi: cannot read %s: picture too large\n", path.c_str());
        // After a successful begin, libpng holds state that must be freed when the read is given
        // up.
        png_image_free(&img);
        std::fclose(f);
        return false;
    }
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it. Whatever the file holds is converted to 8-bit RGB.
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    // A row stride of 0 means rows without padding. With no background given, transparent pixels
    // are blended onto the buffer, whose zeros make them black.
    const bool ok = png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr);
    std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "grindhmi: cannot read %s: %s\n", path.c_str(), img.message);
        png_image_free(&img);
        return false;
    }
    image.width = static_cast<int>(img.width);
    image.height = static_cast<int>(img.height);
    image.rgb = std::move(rgb);
    return true;
}

} // namespace hmi
