// SPDX-License-Identifier: MIT
// The three installed data files as the display reads them: TEXTS/INDEX.BIN
// and TEXTS/TEXT.BIN through InitLang, SetLang and ldtx, LOGO/LOGO.BIN
// through Logo, and then one frame of the screen that the block asks for, so
// that the texts also pass through the message line, the help and the lists.
//
// Input: two bytes each for the lengths of the index and the text file (the
// text file's in units of 4 bytes), the index bytes, the text bytes, then
// the logo file (at most 8192 bytes are read, as at start), and finally the
// three bytes language, mode, message number are taken from the last three
// bytes of the input.
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include "core/status_block.h"
#include "fuzz/fuzz_common.h"
#include "link/link.h"
#include "screens/dispatch.h"
#include "texts/lang.h"
#include "widgets/frames.h"

using namespace hmi;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& d = fuzz::ScratchDir();
    mkdir((d + "/TEXTS").c_str(), 0700);
    mkdir((d + "/LOGO").c_str(), 0700);
    InitGraph();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    const std::string& d = fuzz::ScratchDir();
    fuzz::Reader in{data, size};
    uint8_t tail[3] = {0, 0, 0};
    if (in.n >= 3) {
        std::memcpy(tail, data + size - 3, 3);
        in.n -= 3;
    }
    size_t ni = in.u16();
    size_t nt = size_t(in.u16()) * 4;
    ni = ni < in.n ? ni : in.n;
    fuzz::WriteFile(d + "/TEXTS/INDEX.BIN", in.p, ni);
    in.p += ni, in.n -= ni;
    nt = nt < in.n ? nt : in.n;
    fuzz::WriteFile(d + "/TEXTS/TEXT.BIN", in.p, nt);
    in.p += nt, in.n -= nt;
    fuzz::WriteFile(d + "/LOGO/LOGO.BIN", in.p, in.n);

    SetDataDir(d.c_str());
    if (InitLang() != 0) std::abort(); // both files are there
    // As at start: the logo file is read whole into its buffer, the rest 0.
    SetLogo(reinterpret_cast<const uint8_t*>(in.p), in.n);

    char txt[300];
    for (int lang : {int(tail[0]), int(tail[0]) + 1}) {
        SetLang(lang);
        for (int n = -1; n <= 512; ++n) {
            const int maxlen = (n * 37) % 260 + 1;
            ldtx(txt, n, maxlen);
            if (std::strlen(txt) > size_t(maxlen)) std::abort();
        }
    }
    Background();
    Logo(8, 8);
    Logo(300, 230); // past the right and bottom edges: clipped
    Logo(-40, -3);

    // One frame through the dispatcher with these texts.
    InitInt();
    InitScr();
    uint8_t block[DBUF_SIZE] = {};
    block[fld::Language.off] = tail[0];
    block[fld::Mode.off] = tail[1];
    block[fld::MsgNo.off] = tail[2];
    PutBlock(block);
    RecvSts();
    Screen();
    LiveFrame().buttons = 8; // soft key 4 held: the full-screen help
    Screen();
    LiveFrame().buttons = 0;
    return 0;
}
