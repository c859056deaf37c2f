// SPDX-License-Identifier: MIT
// grindrender: what the display shows for one status block, as a PNG.
//
// The block goes through the live program's own path: it arrives as one good
// status frame in the receiver, then every frame runs RecvSts and Screen, and
// the last frame's presented 640x480 picture is written out.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>
#include "core/frame.h"
#include "core/status_block.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "link/link.h"
#include "link/uart.h"
#include "platform/cmdline.h"
#include "platform/png.h"
#include "platform/safe_file.h"
#include "screens/dispatch.h"
#include "sim/fields.h"
#include "sim/scenario.h"
#include "tools/render.h"
#include "texts/lang.h"
#include "widgets/frames.h"

#ifndef GRIND_DATA_INSTALL_DIR
#define GRIND_DATA_INSTALL_DIR "/usr/local/share/grindhmi"
#endif

namespace fs = std::filesystem;

namespace {

const char USAGE[] = "grindrender [--data=DIR] [--set NAME=VAL|OFF=VAL]... [--set24 OFF=VAL]...\n"
                     "            [--buttons=N] [--bflag=0|1] [--frames=N] [--lcd] [--link-down]\n"
                     "            [--indices=FILE] BLOCK OUT.png\n"
                     "grindrender [options] --scenario=FILE --step=N OUT.png\n"
                     "grindrender [options] --capture=FILE --at=TICK OUT.png";

const char INTRO[] = "Draws what the display shows for one status block, through the display's own\n"
                     "receive and frame path, as a 640x480 PNG. BLOCK is a 1024-byte status block\n"
                     "file, or - for all zero bytes. Fields are named as in scenario files (the\n"
                     "field map of core/fields.inc, case does not matter); offsets are decimal;\n"
                     "values decimal, or hexadecimal with 0x.\n";

const char EPILOGUE[] = "Exit status: 0 the picture is written; 1 a file cannot be read or written;\n"
                        "2 a bad command line.\n";

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "grindrender: %s\n", why.c_str());
    std::exit(1);
}

// A whole decimal (or 0x hexadecimal) number in [lo, hi]. A leading zero
// does not make it octal: "010" is ten.
bool ParseInt(const std::string& text, long lo, long hi, long* out) {
    if (text.empty()) return false;
    const char* digits = text.c_str() + (text[0] == '-' || text[0] == '+');
    const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

struct Set {
    bool wide; // --set24
    long off;  // -1: a field by name
    long val;
    std::string name, value; // the field and its value as written, for a field by name
};

// The name of a field as scenario files write it: a letter first, then
// letters, digits, an index in brackets and a .flag or .mark.
bool IsFieldName(const std::string& s) {
    return !s.empty() && std::isalpha(uint8_t(s[0])) &&
           s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789[].") ==
               std::string::npos;
}

// OFF=VAL: a decimal offset where the field fits in the block, and a value
// that fits the field. NAME=VALUE (--set only): a field of the field map by
// its name, checked once the whole command line is read.
bool ParseSet(const std::string& arg, bool wide, std::vector<Set>& sets) {
    const size_t eq = arg.find('=');
    Set s{wide, 0, 0, {}, {}};
    if (eq == std::string::npos) return false;
    const std::string off = arg.substr(0, eq);
    if (!wide && IsFieldName(off)) {
        s.off = -1, s.name = off, s.value = arg.substr(eq + 1);
        sets.push_back(s);
        return true;
    }
    const bool decimal = !off.empty() && off.find_first_not_of("0123456789") == std::string::npos;
    if (!decimal || !ParseInt(off, 0, wide ? hmi::DBUF_SIZE - 3 : hmi::DBUF_SIZE - 1, &s.off)) return false;
    if (!ParseInt(arg.substr(eq + 1), wide ? -8388608 : 0, wide ? 8388607 : 255, &s.val)) return false;
    sets.push_back(s);
    return true;
}

// Writes a field by name as a scenario's `raw` assignment does: any value
// that fits the field's bytes, so that blocks outside the controller's ranges
// can be drawn too. A text field's value may be given without its quotes.
bool SetByName(uint8_t* block, const Set& s, std::string& err) {
    std::string value = s.value;
    const std::string base = s.name.substr(0, s.name.find_first_of("[."));
    const hmi::sim::NamedField* f = hmi::sim::FindField(base);
    if (f && f->kind == hmi::sim::Kind::Chars && base == s.name && (value.empty() || value[0] != '"'))
        value = '"' + value + '"';
    return hmi::sim::AssignField(block, s.name, value, true, err);
}

struct Options {
    std::string data;
    std::vector<Set> sets;
    long buttons = 0;
    long bflag = 0;
    long frames = 1;
    bool lcd = false;
    bool linkDown = false;
    std::string indices;
    std::string block;
    std::string out;
    std::string scenario, capture; // the other sources of a picture
    long step = 0, at = -1;
    bool buttonsGiven = false, bflagGiven = false;
};

bool NonEmpty(const std::string& v, std::string& out) {
    out = v;
    return !v.empty();
}

Options ParseArgs(int argc, char** argv) {
    Options o;
    using S = const std::string&;
    const hmi::cli::Program p{
        "grindrender",
        USAGE,
        INTRO,
        {
            {"data", "DIR", "where TEXTS/ and LOGO/ are (default as grindhmi's)",
             [&](S v) { return NonEmpty(v, o.data); }, "a directory"},
            {"set", "NAME=VAL",
             "set a field of the field map by name in its own width (Mode=27, XPos=12.5mm,\n"
             "LcdLine1=TEXT, GroupSlots[2]=4, Prum.flag=1), or the byte at offset\n"
             "OFF (0-1023) to VAL (0-255) with OFF=VAL; repeats",
             [&](S v) { return ParseSet(v, false, o.sets); },
             "NAME=VAL with a field's name, or OFF=VAL, an offset 0 to 1023 and a value 0 to 255"},
            {"set24", "OFF=VAL", "set the signed 24-bit big-endian field at OFF (0-1021) to VAL; repeats",
             [&](S v) { return ParseSet(v, true, o.sets); },
             "OFF=VAL, an offset 0 to 1021 and a value -8388608 to 8388607"},
            {"buttons", "N", "soft-key state the screens see (0-15; 8 is soft key 4 held)",
             [&](S v) { return o.buttonsGiven = ParseInt(v, 0, 15, &o.buttons); }, "0 to 15"},
            {"bflag", "0|1", "blink phase (default 0)",
             [&](S v) {
                 o.bflag = v == "1";
                 return o.bflagGiven = v == "0" || v == "1";
             },
             "0 or 1"},
            {"frames", "N", "frames drawn in a row, the last one written (default 1)",
             [&](S v) { return ParseInt(v, 1, 100000, &o.frames); }, "1 to 100000"},
            {"lcd", nullptr, "debug display on", [&](S) { return o.lcd = true; }},
            {"link-down", nullptr, "the link goes down after the block has been taken in",
             [&](S) { return o.linkDown = true; }},
            {"indices", "FILE", "also write the 320x240 palette indices (76800 bytes)",
             [&](S v) { return NonEmpty(v, o.indices); }, "a file name"},
            {"scenario", "FILE", "the block of step N of a scenario instead of BLOCK",
             [&](S v) { return NonEmpty(v, o.scenario); }, "a scenario file"},
            {"step", "N", "with --scenario: the step, from 1",
             [&](S v) { return ParseInt(v, 1, 1000000, &o.step); }, "a step number from 1"},
            {"capture", "FILE",
             "what the display showed at tick TICK of a capture (keys and blink as recorded)",
             [&](S v) { return NonEmpty(v, o.capture); }, "a capture file"},
            {"at", "TICK", "with --capture: the tick",
             [&](S v) { return ParseInt(v, 0, 0x7FFFFFFFL, &o.at); }, "a tick number from 0"},
        },
        EPILOGUE,
        nullptr,
    };
    hmi::cli::Result r = hmi::cli::Parse(p, argc, argv);
    const std::vector<std::string>& pos = r.words;
    uint8_t scratch[hmi::DBUF_SIZE] = {};
    std::string why;
    for (const Set& s : o.sets)
        if (r.exit < 0 && s.off < 0 && !SetByName(scratch, s, why))
            r.Refuse("--set " + s.name + "=" + s.value + ": " + why);
    if (r.exit < 0 && (!o.scenario.empty() || !o.capture.empty())) {
        if (!o.scenario.empty() && !o.capture.empty())
            r.Refuse("--scenario and --capture exclude each other");
        else if (!o.scenario.empty() && o.step < 1)
            r.Refuse("--scenario wants --step=N");
        else if (!o.capture.empty() && o.at < 0)
            r.Refuse("--capture wants --at=TICK");
        else if (!o.capture.empty() && (!o.sets.empty() || o.linkDown))
            r.Refuse("--set, --set24 and --link-down do not apply to a capture");
        else if (pos.size() != 1)
            r.Refuse(pos.empty() ? "OUT.png is needed" : "no BLOCK with --scenario or --capture");
        else
            o.block = "-", o.out = pos[0];
    } else if (r.exit < 0) {
        if (pos.size() != 2)
            r.Refuse(pos.size() < 2 ? "BLOCK and OUT.png are needed" : "too many arguments");
        else
            o.block = pos[0], o.out = pos[1];
    }
    const int status = hmi::cli::Report(r);
    if (status >= 0) std::exit(status);
    return o;
}

// The controller line as the receiver sees it: bytes queued by hand, taken
// one by one by the receive step; the reply bytes are dropped.
class BlockUart : public hmi::Uart {
  public:
    std::deque<uint8_t> rx;
    uint8_t LineStatus() override { return rx.empty() ? 0 : hmi::LSR_DATA_READY; }
    uint8_t ReadByte() override {
        if (rx.empty()) return 0;
        const uint8_t b = rx.front();
        rx.pop_front();
        return b;
    }
    void WriteByte(uint8_t) override {}
    void ClearQueues() override { rx.clear(); }
};

// One good frame: the two sync bytes, the block and the check byte that
// makes the sum of all bytes 0 modulo 256.
void QueueFrame(BlockUart& uart, const uint8_t* block) {
    uint8_t sum = 0xAA + 0x55;
    uart.rx.push_back(0xAA);
    uart.rx.push_back(0x55);
    for (int i = 0; i < hmi::DBUF_SIZE; i++) {
        uart.rx.push_back(block[i]);
        sum = uint8_t(sum + block[i]);
    }
    uart.rx.push_back(uint8_t(-sum));
}

} // namespace

int main(int argc, char** argv) {
    Options o = ParseArgs(argc, argv);

    uint8_t block[hmi::DBUF_SIZE] = {};
    if (o.block != "-") {
        std::vector<uint8_t> b;
        std::string err;
        if (!hmi::ReadDataFile(o.block, size_t(1) << 26, b, err)) Fail("cannot read " + err);
        if (b.size() != size_t(hmi::DBUF_SIZE))
            Fail(o.block + " has " + std::to_string(b.size()) + " bytes; a status block has " +
                 std::to_string(hmi::DBUF_SIZE));
        std::memcpy(block, b.data(), sizeof block);
    }
    if (!o.scenario.empty()) {
        int keys;
        bool down;
        std::string err;
        if (!hmi::sim::ScenarioStepBlock(o.scenario, o.step, block, &keys, &down, err)) Fail(err);
        if (!o.buttonsGiven && keys >= 0) o.buttons = keys;
        if (down) o.linkDown = true;
    }
    for (const Set& s : o.sets) {
        std::string err;
        if (s.off < 0) {
            if (!SetByName(block, s, err)) Fail(err); // checked with the command line
        } else if (s.wide) {
            const uint32_t v = uint32_t(s.val) & 0xFFFFFF;
            block[s.off] = uint8_t(v >> 16);
            block[s.off + 1] = uint8_t(v >> 8);
            block[s.off + 2] = uint8_t(v);
        } else {
            block[s.off] = uint8_t(s.val);
        }
    }

    {
        std::string err, note;
        if (!hmi::sim::LoadDisplayData(hmi::sim::ToolDataDir(o.data, GRIND_DATA_INSTALL_DIR), err, note))
            Fail(err);
        if (!note.empty()) std::fprintf(stderr, "grindrender: %s\n", note.c_str());
    }

    BlockUart uart;
    hmi::SetPanelMode(false);

    std::string capErr;
    if (!o.capture.empty()) {
        // The capture runs the link and the screens itself, up to the tick asked for.
        if (!hmi::sim::RunCaptureTo(o.capture, uint64_t(o.at), capErr)) Fail(capErr);
        hmi::LiveScreen().lcdOn = o.lcd;
    } else {
        hmi::AttachLink(&uart, nullptr, nullptr);
        hmi::InitInt();
        hmi::InitScr();
        hmi::LiveScreen().lcdOn = o.lcd;

        // A silent tick, then the whole frame in one receive step.
        hmi::TmrHandler();
        QueueFrame(uart, block);
        hmi::TmrHandler();
        if (hmi::LinkNow().comerr.load() != 0) Fail("the receiver did not take the block");
        if (o.linkDown) {
            // Take the block in, then let the watchdog run out.
            hmi::RecvSts();
            for (int i = 0; i < 20000 && hmi::LinkNow().comerr.load() == 0; i++) hmi::TmrHandler();
            if (hmi::LinkNow().comerr.load() == 0) Fail("the link did not go down");
        }
    }

    for (long f = 0; f < o.frames; f++) {
        // A capture keeps the keys and the blink phase it had unless they are given.
        hmi::RecvSts();
        hmi::FrameInput& live = hmi::LiveFrame();
        if (o.capture.empty() || o.buttonsGiven) live.buttons = uint8_t(o.buttons);
        if (o.capture.empty() || o.bflagGiven) live.blink = int(o.bflag);
        hmi::Screen();
    }
    hmi::CloseInt();

    if (!hmi::WriteFramePng(o.out, hmi::VIDEORAM)) std::exit(1); // the reason is said
    std::string err;
    if (!o.indices.empty() && !hmi::WriteFileAtomically(o.indices, hmi::VIDEOBUF, sizeof hmi::VIDEOBUF, err))
        Fail(err);
    return 0;
}
