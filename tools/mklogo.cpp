// SPDX-License-Identifier: MIT
// mklogo: builds the logo file LOGO/LOGO.BIN from a picture.
//
//   mklogo COLOUR PICTURE OUTPUT
//
// COLOUR is the palette index (0 to 255) in which the display draws the set
// pixels. PICTURE is a PNG or a PBM (plain "P1" or raw "P4"):
//   - PBM: the black pixels (1) are set, the white ones (0) are background;
//   - PNG: the background is the colour of the top-left pixel, and fully
//     transparent pixels are background too; every other pixel is set.
// The picture may be at most 256 by 190 pixels; its width is rounded up to
// whole bytes of 8 pixels. The file holds the bytes per row, the number of
// rows, the colour, then the rows, bit 7 of each byte the leftmost pixel.
//
// A bad picture stops with a message and exit status 1; so does a picture
// file that is not a regular file or larger than 4 MiB. The output is written
// to a new temporary file and renamed into place, so it is never half written.
// Exit status 2: wrong command line.
#include <png.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "platform/cmdline.h"
#include "platform/safe_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int MAX_W = 256, MAX_H = 190, MAX_FILE = 8192;
// The largest picture file read: a plain PBM of the largest logo takes about
// 100 KiB, so anything near this bound is not a logo.
constexpr uint64_t MAX_PICTURE_FILE = uint64_t(4) << 20;

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> set; // w * h, 1 for a set pixel
};

struct Fail {
    std::string why;
};

[[noreturn]] void Error(const std::string& why) {
    throw Fail{why};
}

// Moves i past white space and comments of a PBM.
void PbmSkip(const std::string& d, size_t& i) {
    for (;;) {
        while (i < d.size() && std::isspace(static_cast<unsigned char>(d[i]))) i++;
        if (i < d.size() && d[i] == '#') {
            while (i < d.size() && d[i] != '\n') i++;
            continue;
        }
        break;
    }
}

// Reads the next header token of a PBM, skipping white space and comments.
std::string PbmToken(const std::string& d, size_t& i) {
    PbmSkip(d, i);
    size_t a = i;
    while (i < d.size() && !std::isspace(static_cast<unsigned char>(d[i])) && d[i] != '#') i++;
    return d.substr(a, i - a);
}

int PbmNumber(const std::string& d, size_t& i, const char* what) {
    std::string t = PbmToken(d, i);
    if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos)
        Error(std::string("PBM header: bad ") + what + " \"" + t + "\"");
    return std::atoi(t.c_str());
}

void CheckSize(int w, int h) {
    if (w <= 0 || h <= 0) Error("the picture is empty");
    if (w > MAX_W || h > MAX_H)
        Error("the picture is " + std::to_string(w) + " by " + std::to_string(h) +
              " pixels; the logo holds at most 256 by 190");
}

Picture ReadPbm(const std::string& d) {
    size_t i = 0;
    std::string magic = PbmToken(d, i);
    Picture p;
    p.w = PbmNumber(d, i, "width");
    p.h = PbmNumber(d, i, "height");
    CheckSize(p.w, p.h);
    p.set.assign(size_t(p.w) * p.h, 0);
    if (magic == "P1") {
        for (size_t k = 0; k < p.set.size(); k++) {
            PbmSkip(d, i);
            if (i >= d.size())
                Error("PBM data ends after " + std::to_string(k) + " of " + std::to_string(p.set.size()) +
                      " pixels");
            if (d[i] != '0' && d[i] != '1')
                Error(std::string("PBM data: unexpected character '") + d[i] + "'");
            p.set[k] = d[i] == '1';
            i++;
        }
    } else if (magic == "P4") {
        i++; // the single white-space character after the height
        size_t row = (size_t(p.w) + 7) / 8;
        if (d.size() < i + row * p.h)
            Error("PBM data is shorter than " + std::to_string(p.w) + " by " + std::to_string(p.h) +
                  " pixels");
        for (int y = 0; y < p.h; y++)
            for (int x = 0; x < p.w; x++)
                p.set[size_t(y) * p.w + x] = (uint8_t(d[i + y * row + x / 8]) >> (7 - x % 8)) & 1;
    } else {
        Error("not a PBM picture (P1 or P4)");
    }
    return p;
}

Picture ReadPngData(const std::vector<uint8_t>& data) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size()))
        Error(std::string("cannot read the PNG: ") + img.message);
    int w = int(img.width), h = int(img.height);
    if (w <= 0 || h <= 0 || w > MAX_W || h > MAX_H) {
        png_image_free(&img);
        CheckSize(w, h);
    }
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr))
        Error(std::string("cannot read the PNG: ") + img.message);
    Picture p;
    p.w = w, p.h = h;
    p.set.assign(size_t(w) * h, 0);
    const uint8_t* bg = rgba.data();
    for (size_t k = 0; k < p.set.size(); k++) {
        const uint8_t* px = &rgba[4 * k];
        bool background = px[3] == 0 || std::memcmp(px, bg, 4) == 0;
        p.set[k] = !background;
    }
    return p;
}

std::vector<uint8_t> Encode(const Picture& p, int colour) {
    int b = (p.w + 7) / 8;
    if (3 + b * p.h > MAX_FILE) Error("the logo would take more than 8192 bytes");
    std::vector<uint8_t> out(3 + size_t(b) * p.h, 0);
    out[0] = uint8_t(b), out[1] = uint8_t(p.h), out[2] = uint8_t(colour);
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++)
            if (p.set[size_t(y) * p.w + x]) out[3 + y * b + x / 8] |= uint8_t(0x80 >> (x % 8));
    return out;
}

void WriteAtomically(const std::string& path, const std::vector<uint8_t>& data) {
    fs::path dir = fs::path(path).parent_path();
    std::error_code ec;
    if (!dir.empty()) fs::create_directories(dir, ec);
    if (ec) Error("cannot create " + dir.string() + ": " + ec.message());
    std::string err;
    if (!hmi::WriteFileAtomically(path, data.data(), data.size(), err)) Error(err);
}

const char INTRO[] = "Builds the display's logo file from a picture.\n"
                     "  COLOUR   palette index 0 to 255 of the set pixels\n"
                     "  PICTURE  PNG (background: the top-left pixel's colour or transparent)\n"
                     "           or PBM P1/P4 (black pixels set), at most 256 by 190 pixels\n"
                     "  OUTPUT   the logo file, e.g. LOGO/LOGO.BIN\n";

const char EPILOGUE[] = "Exit status: 0 done; 1 a bad picture (nothing written); 2 a bad command line.\n";

} // namespace

int main(int argc, char** argv) {
    const hmi::cli::Program prog{"mklogo", "mklogo COLOUR PICTURE OUTPUT", INTRO, {}, EPILOGUE, nullptr};
    hmi::cli::Result r = hmi::cli::Parse(prog, argc, argv);
    if (r.exit < 0 && r.words.size() != 3) r.Refuse("COLOUR, PICTURE and OUTPUT are needed, no more");
    if (r.exit < 0) {
        const std::string& c = r.words[0];
        if (c.empty() || c.size() > 3 || c.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(c.c_str()) > 255)
            r.Refuse("colour \"" + c + "\" is not a palette index 0 to 255");
    }
    if (const int status = hmi::cli::Report(r); status >= 0) return status;
    const std::string c = r.words[0];
    std::string in = r.words[1];
    try {
        std::vector<uint8_t> data;
        std::string err;
        if (!hmi::ReadDataFile(in, MAX_PICTURE_FILE, data, err))
            Error(err.compare(0, in.size() + 2, in + ": ") == 0 ? err.substr(in.size() + 2) : err);
        Picture p;
        if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
            p = ReadPngData(data);
        else
            p = ReadPbm(std::string(data.begin(), data.end()));
        WriteAtomically(r.words[2], Encode(p, std::atoi(c.c_str())));
    } catch (const Fail& e) {
        std::fprintf(stderr, "%s: error: %s\n", in.c_str(), e.why.c_str());
        return 1;
    }
    return 0;
}
