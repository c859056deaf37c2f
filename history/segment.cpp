// SPDX-License-Identifier: MIT
#include "history/segment.h"
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include "sim/capture.h"
#include "sim/line.h"

namespace hmi::history {

namespace {

// Writes the recorded line as compressed segment files, finds them again and joins their records
// into one capture in memory. Writing goes Open, Sync, Add, with Flush in between and Close at the
// end; Sync puts an uncompressed marker before each frame, so decoding can start there. Reading
// goes the other way: ListSegments names the files, ReadWhole loads one, ReadSyncPoints walks its
// frames, DecodeRange unpacks a stretch, and BuildCapture strings the stretches together by tick.
// The record walkers at the end measure and trim what was decoded. A failed write stays failed
// until the next Open.
constexpr uint32_t SKIP_MAGIC = 0x184D2A5A; // a zstd skippable frame (0x184D2A50 to 0x184D2A5F)
// A sync point's frame: prevTick, originMs, flags; then (from the version
// that keeps the bar graphs' phases) the animation: clockNs, at, upper, lower,
// moves and a byte that says whether they are known. A reader takes both
// sizes, and a larger one's first 40 bytes.
constexpr uint32_t SKIP_SIZE_OLD = 20;
// The old 8 + 8 + 4 bytes, then 8 + 8 for clockNs and at and four single bytes.
constexpr uint32_t SKIP_SIZE = 40;
// The line repeats itself block after block; level 12 takes some 7 % off
// level 6 at a fraction of a millisecond a second of this line, and a 1 MiB
// window holds a hundred blocks while keeping the compressor's memory small.
constexpr int LEVEL = 12;
constexpr int WINDOW_LOG = 20;

// Big-endian, filled from the last byte back; bits of v beyond n bytes are dropped. 0x1234 in 2
// bytes becomes 12 34.
void Be(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
uint64_t Be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}
// The zstd frame headers are little-endian, unlike the fields inside a sync point, which are read
// with Be.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool AllDigits(const std::string& s, size_t at, size_t n) {
    if (s.size() < at + n) return false;
    for (size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

} // namespace

// The zero padding gives names of 35 characters, which ParseSegmentFile relies on for its fixed
// positions. A number with more digits would make a name it rejects.
std::string SegmentFile(const SegmentName& s) {
    char b[64];
    std::snprintf(b, sizeof b, "line-%013llu-%012llu.zst", static_cast<unsigned long long>(s.originMs),
                  static_cast<unsigned long long>(s.startTick));
    return b;
}

bool ParseSegmentFile(const std::string& name, SegmentName& s) {
    // line-ORIGIN-TICK.zst
    if (name.size() != 5 + 13 + 1 + 12 + 4 || name.compare(0, 5, "line-") != 0 || name[18] != '-' ||
        name.compare(31, 4, ".zst") != 0 || !AllDigits(name, 5, 13) || !AllDigits(name, 19, 12))
        return false;
    // AllDigits has passed both fields, and 13 digits fit 64 bits, so stoull cannot throw here.
    s.originMs = std::stoull(name.substr(5, 13));
    s.startTick = std::stoull(name.substr(19, 12));
    return true;
}

// The product is taken in 128 bits because it could overflow 64 for a large tick. This and
// MsToTick both round down, so a tick taken to milliseconds and back can come out earlier.
uint64_t TickToMs(uint64_t originMs, uint64_t tick) {
    return originMs + uint64_t((unsigned __int128)tick * 1000 * sim::TICK_HZ_DEN / sim::TICK_HZ_NUM);
}

// Counts whole steps of 16666666 ns since the clock started: 50000000 ns after the start is step
// 3. A negative clockNs lengthens the elapsed time.
uint64_t AnimationStepAt(int64_t clockNs, uint64_t tick) {
    const int64_t ns = int64_t((unsigned __int128)tick * 1000000000 * sim::TICK_HZ_DEN / sim::TICK_HZ_NUM) - clockNs;
    return ns > 0 ? uint64_t(ns / ANIMATION_STEP_NS) : 0;
}

uint64_t MsToTick(uint64_t originMs, uint64_t ms) {
    // Also keeps the unsigned subtraction below from wrapping.
    if (ms <= originMs) return 0;
    return uint64_t((unsigned __int128)(ms - originMs) * sim::TICK_HZ_NUM / (1000 * sim::TICK_HZ_DEN));
}

// The parameters are set once; the later resets are session-only and leave them in force.
SegmentWriter::SegmentWriter() : cctx_(ZSTD_createCCtx()) {
    ZSTD_CCtx_setParameter(static_cast<ZSTD_CCtx*>(cctx_), ZSTD_c_compressionLevel, LEVEL);
    ZSTD_CCtx_setParameter(static_cast<ZSTD_CCtx*>(cctx_), ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(static_cast<ZSTD_CCtx*>(cctx_), ZSTD_c_windowLog, WINDOW_LOG);
    out_.resize(ZSTD_CStreamOutSize());
}

SegmentWriter::~SegmentWriter() {
    // Close may still have to end a frame, so it has to run before the context is freed.
    Close();
    ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(cctx_));
}

// Leaves the writer outside a frame, so Sync must come before the first Add. After a failure f_ is
// null, and the write calls return false.
bool SegmentWriter::Open(const std::string& dir, const SegmentName& name, uint32_t flags, std::string& err) {
    Close();
    path_ = dir + "/" + SegmentFile(name);
    // A new file: O_EXCL and O_NOFOLLOW, so nothing that stands at the name
    // already (a symlink, a file of a run before) is written through.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        errno_ = errno;
        err = path_ + ": " + std::strerror(errno);
        return false;
    }
    // The new name on the disk too, or a power cut could lose the whole
    // file however often its data was synced.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: a directory that cannot be opened or synced does not stop the recording.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    f_ = fdopen(fd, "w");
    if (!f_) {
        // Saved before close, which may change errno.
        errno_ = errno;
        close(fd);
        err = path_ + ": " + std::strerror(errno_);
        return false;
    }
    flags_ = flags;
    originMs_ = name.originMs;
    bytes_ = 0;
    inFrame_ = failed_ = false;
    errno_ = 0;
    // Drops what a failed segment may have left in the compressor, so it cannot leak into this
    // file.
    ZSTD_CCtx_reset(static_cast<ZSTD_CCtx*>(cctx_), ZSTD_reset_session_only);
    return true;
}

// The one way bytes reach the file. bytes_ grows only by complete writes, and the first failure
// makes every later call return false until Open.
bool SegmentWriter::Put(const void* p, size_t n) {
    if (failed_ || !f_) return false;
    if (n && std::fwrite(p, 1, n, f_) != n) {
        errno_ = errno;
        failed_ = true;
        return false;
    }
    bytes_ += n;
    return true;
}

// Gives no new input, only pushes out what the compressor holds: ZSTD_e_flush leaves the frame
// open, ZSTD_e_end finishes it with its checksum. One output buffer may not be enough, so it
// repeats until zstd reports nothing left.
bool SegmentWriter::Out(int mode) {
    auto* c = static_cast<ZSTD_CCtx*>(cctx_);
    ZSTD_inBuffer in{nullptr, 0, 0};
    for (;;) {
        ZSTD_outBuffer o{out_.data(), out_.size(), 0};
        const size_t left = ZSTD_compressStream2(c, &o, &in, ZSTD_EndDirective(mode));
        if (ZSTD_isError(left)) {
            errno_ = EIO;
            failed_ = true;
            return false;
        }
        if (!Put(out_.data(), o.pos)) return false;
        if (left == 0) return true;
    }
}

// The old frame is ended first, as a skippable frame can only stand between frames. The marker
// goes through Put uncompressed, so ReadSyncPoints can find it without decoding.
bool SegmentWriter::Sync(uint64_t prevTick, const SyncPhases& p) {
    if (inFrame_ && !Out(ZSTD_e_end)) return false;
    inFrame_ = false;
    uint8_t h[8 + SKIP_SIZE];
    // 48 bytes in all: magic and length in zstd's little-endian order, then the 40 bytes of
    // fields, big-endian. ReadSyncPoints reads them at the same positions, so both must change
    // together.
    h[0] = uint8_t(SKIP_MAGIC), h[1] = uint8_t(SKIP_MAGIC >> 8), h[2] = uint8_t(SKIP_MAGIC >> 16),
    h[3] = uint8_t(SKIP_MAGIC >> 24);
    h[4] = uint8_t(SKIP_SIZE), h[5] = h[6] = h[7] = 0;
    Be(h + 8, prevTick, 8);
    Be(h + 16, originMs_, 8);
    Be(h + 24, flags_, 4);
    Be(h + 28, uint64_t(p.clockNs), 8);
    Be(h + 36, p.at, 8);
    h[44] = p.upper, h[45] = p.lower, h[46] = p.moves, h[47] = p.known ? 1 : 0;
    if (!Put(h, sizeof h)) return false;
    ZSTD_CCtx_reset(static_cast<ZSTD_CCtx*>(cctx_), ZSTD_reset_session_only);
    // The next Add starts a new frame that refers to no earlier data, which is what lets a reader
    // begin at this point.
    inFrame_ = true;
    return true;
}

// Refuses records before the first Sync, since no tick would be known for them. The compressor may
// hold input back without giving output, so Bytes() can lag behind until a Flush.
bool SegmentWriter::Add(const uint8_t* p, size_t n) {
    if (failed_ || !f_ || !inFrame_) return false;
    auto* c = static_cast<ZSTD_CCtx*>(cctx_);
    ZSTD_inBuffer in{p, n, 0};
    while (in.pos < in.size) {
        ZSTD_outBuffer o{out_.data(), out_.size(), 0};
        const size_t r = ZSTD_compressStream2(c, &o, &in, ZSTD_e_continue);
        if (ZSTD_isError(r)) {
            errno_ = EIO;
            failed_ = true;
            return false;
        }
        if (!Put(out_.data(), o.pos)) return false;
    }
    return true;
}

// Data passes from the compressor to the stdio buffer, to the kernel and, with sync, to the disk;
// each step needs the one before it. The frame stays open, so more records can follow.
bool SegmentWriter::Flush(bool sync) {
    if (failed_ || !f_) return false;
    if (inFrame_ && !Out(ZSTD_e_flush)) return false;
    if (std::fflush(f_) != 0 || (sync && fdatasync(fileno(f_)) != 0)) {
        errno_ = errno;
        failed_ = true;
        return false;
    }
    return true;
}

// True when nothing is open. After an earlier failure the frame is left unfinished, but the file
// is still closed and the result is false. Otherwise the data is synced to the disk even if no
// Flush asked for it.
bool SegmentWriter::Close() {
    if (!f_) return true;
    bool ok = !failed_;
    if (ok && inFrame_) ok = Out(ZSTD_e_end);
    inFrame_ = false;
    if (ok && (std::fflush(f_) != 0 || fdatasync(fileno(f_)) != 0)) {
        errno_ = errno;
        ok = false;
    }
    if (std::fclose(f_) != 0 && ok) {
        errno_ = errno;
        ok = false;
    }
    f_ = nullptr;
    return ok;
}

// Compares device and inode of the open file with what stands at the path now; a new file put at
// the same name counts as gone too.
bool SegmentWriter::StillThere() const {
    if (!f_) return false;
    struct stat a, b;
    return fstat(fileno(f_), &a) == 0 && stat(path_.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
           a.st_dev == b.st_dev;
}

bool ListSegments(const std::string& dir, std::vector<SegmentInfo>& out, std::string& err) {
    out.clear();
    DIR* d = opendir(dir.c_str());
    if (!d) {
        err = dir + ": " + std::strerror(errno);
        return false;
    }
    while (dirent* e = readdir(d)) {
        SegmentInfo s;
        if (!ParseSegmentFile(e->d_name, s.name)) continue;
        s.path = dir + "/" + e->d_name;
        struct stat st;
        // lstat looks at the entry itself, so a symlink with a fitting name is passed over, as is
        // a file removed since readdir.
        if (lstat(s.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        s.bytes = uint64_t(st.st_size);
        out.push_back(std::move(s));
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const SegmentInfo& a, const SegmentInfo& b) {
        return a.name.originMs != b.name.originMs ? a.name.originMs < b.name.originMs
                                                  : a.name.startTick < b.name.startTick;
    });
    return true;
}

// Hops from frame to frame by their sizes without decompressing. flags is written only when a
// first sync point is found, so the caller's value stands otherwise.
bool ReadSyncPoints(const std::vector<uint8_t>& file, std::vector<SyncPoint>& out, uint32_t& flags) {
    out.clear();
    size_t at = 0;
    bool first = true;
    while (at + 8 <= file.size()) {
        const uint32_t magic = Le32(&file[at]);
        if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
            const uint32_t n = Le32(&file[at + 4]);
            if (at + 8 + n > file.size()) break;
            // Other skippable frames, or one too short to hold the first three fields, are stepped
            // over by their length.
            if (magic == SKIP_MAGIC && n >= SKIP_SIZE_OLD) {
                SyncPoint s{at, Be(&file[at + 8], 8)};
                // Byte 47 is the last of the 40, the known flag. Without it, or with the shorter
                // layout, the phases keep their defaults.
                if (n >= SKIP_SIZE && (file[at + 47] & 1)) {
                    s.phases.known = true;
                    s.phases.clockNs = int64_t(Be(&file[at + 28], 8));
                    s.phases.at = Be(&file[at + 36], 8);
                    s.phases.upper = file[at + 44], s.phases.lower = file[at + 45], s.phases.moves = file[at + 46];
                }
                out.push_back(s);
                if (first) flags = uint32_t(Be(&file[at + 24], 4));
                first = false;
            }
            at += 8 + n;
            continue;
        }
        // Takes the size from the block headers and fails when the frame is incomplete; the sync
        // point before such a frame is already in the list.
        const size_t n = ZSTD_findFrameCompressedSize(&file[at], file.size() - at);
        if (ZSTD_isError(n)) break; // the frame being written, or cut short
        at += n;
    }
    return !out.empty();
}

// Appends to out and leaves what is there. offset has to be the start of a frame; the range may
// span several, and the decoder passes over the sync points between them by itself.
bool DecodeRange(const std::vector<uint8_t>& file, uint64_t offset, uint64_t end, std::vector<uint8_t>& out,
                 bool& cut) {
    cut = false;
    if (end > file.size()) end = file.size();
    if (offset >= end) return true;
    ZSTD_DCtx* d = ZSTD_createDCtx();
    ZSTD_inBuffer in{file.data() + offset, size_t(end - offset), 0};
    std::vector<uint8_t> buf(ZSTD_DStreamOutSize());
    // zstd's last return value: 0 once a frame is complete and fully given out, anything else
    // while more is expected.
    size_t last = 1;
    bool ok = true;
    while (in.pos < in.size) {
        ZSTD_outBuffer o{buf.data(), buf.size(), 0};
        last = ZSTD_decompressStream(d, &o, &in);
        if (ZSTD_isError(last)) {
            // A damaged block: what came before it stands.
            cut = true;
            ok = true;
            break;
        }
        out.insert(out.end(), buf.data(), buf.data() + o.pos);
        if (o.pos == 0 && in.pos == in.size) break;
    }
    // Input used up with a frame still open: the file ends inside it. Drain
    // what the decoder still holds.
    if (!cut && last != 0) {
        // With the input used up, further calls can only give out decoded bytes still buffered; a
        // call that yields none ends it.
        for (;;) {
            ZSTD_outBuffer o{buf.data(), buf.size(), 0};
            const size_t r = ZSTD_decompressStream(d, &o, &in);
            if (ZSTD_isError(r) || o.pos == 0) break;
            out.insert(out.end(), buf.data(), buf.data() + o.pos);
        }
        cut = true;
    }
    ZSTD_freeDCtx(d);
    return ok;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& out, std::string& err) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a symlink. The type
    // is then checked on the descriptor, so it is that of the file actually read.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = path + ": not a regular file";
        close(fd);
        return false;
    }
    out.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    out.resize(got); // a file being written may have grown or is read as far as it was
    close(fd);
    return true;
}

// Writes the header with the flags left open, then an advance to prevTick, then each segment's
// records. reached is the tick the output stands at; comparing it with each segment's own tick
// shows gaps and overlaps. Failures after the header leave a partial capture in out.
bool BuildCapture(const std::vector<SegmentInfo>& run, size_t firstSeg, uint64_t firstOffset,
                  uint64_t prevTick, uint64_t untilTick, RunCapture& out, std::string& err) {
    out = RunCapture{};
    out.fromTick = prevTick;
    std::vector<uint8_t>& b = out.bytes;
    b.resize(sim::CAP_HEADER);
    std::memcpy(b.data(), sim::CAP_MAGIC, 8);
    Be(&b[8], sim::CAP_VERSION, 2);
    Be(&b[10], sim::CAP_HEADER, 2);
    Be(&b[12], uint64_t(sim::TICK_HZ_NUM), 4);
    Be(&b[16], uint64_t(sim::TICK_HZ_DEN), 4);
    if (run.empty() || firstSeg >= run.size()) {
        err = "no segment";
        return false;
    }
    Be(&b[24], run[firstSeg].name.originMs / 1000, 8);
    if (prevTick) {
        b.push_back(sim::CAP_ADVANCE);
        // Seven bits a byte, lowest first, the top bit set while more follow: 300 becomes AC 02.
        for (uint64_t v = prevTick;;) {
            const uint8_t g = uint8_t(v & 0x7F);
            v >>= 7;
            b.push_back(v ? g | 0x80 : g);
            if (!v) break;
        }
    }
    std::vector<uint8_t> file;
    std::vector<SyncPoint> sync;
    uint64_t reached = prevTick; // the tick the records so far end at
    bool first = true;
    for (size_t i = firstSeg; i < run.size(); ++i) {
        if (!ReadWhole(run[i].path, file, err)) return false;
        uint32_t flags = 0;
        // A segment begun when the disk could take no more may hold nothing.
        if (!ReadSyncPoints(file, sync, flags)) continue;
        const uint64_t from = first ? firstOffset : 0;
        // Segments come in tick order, so once one starts past untilTick the rest do too.
        if (!first && sync.front().prevTick > untilTick) break;
        // Each segment continues from its first sync point's tick: after one
        // that was cut short (the disk failed it) the line goes on there.
        uint64_t anchor = sync.front().prevTick;
        // Sync points are in file order, so the last match is the one at or just before the
        // starting offset.
        if (first)
            for (const SyncPoint& s : sync)
                if (s.offset <= from) anchor = s.prevTick;
        if (anchor < reached) break; // not a continuation: never written so
        // Fills a gap so later records keep their ticks: reached 1000 and anchor 1300 add an
        // advance of 300.
        if (anchor > reached) {
            b.push_back(sim::CAP_ADVANCE);
            for (uint64_t v = anchor - reached;;) {
                const uint8_t g = uint8_t(v & 0x7F);
                v >>= 7;
                b.push_back(v ? g | 0x80 : g);
                if (!v) break;
            }
        }
        if (first) out.flags = flags;
        first = false;
        uint64_t end = file.size();
        // Cuts only at a sync point, so the capture can run past untilTick: with points at 0, 5000
        // and 10000 and untilTick 6000, records up to the one at 10000 are included.
        for (const SyncPoint& s : sync)
            if (s.offset > from && s.prevTick > untilTick) {
                end = s.offset;
                break;
            }
        bool cut = false;
        const size_t before = b.size();
        if (!DecodeRange(file, from, end, b, cut)) {
            err = run[i].path + ": cannot be read";
            return false;
        }
        out.cut = cut;
        // A file that ends inside a block: the records up to the last whole one stand.
        if (cut) b.resize(before + WholeRecords(b.data() + before, b.size() - before));
        // Counted from the records kept, not from the next file's name, so a shortened segment
        // shows up as a gap.
        reached = anchor + TicksIn(b.data() + before, b.size() - before);
        if (end < file.size()) break;
    }
    if (first) {
        err = run[firstSeg].path + ": no recorded data in it";
        return false;
    }
    const uint32_t f = (out.flags & sim::CAP_PANEL) | (prevTick ? sim::CAP_CONTINUES : 0);
    // Written last, because the flags come from the first segment that has a sync point.
    Be(&b[20], f, 4);
    return true;
}

} // namespace hmi::history

namespace hmi::history {

// No tick can exceed UINT64_MAX, so only the record structure decides where to cut.
size_t WholeRecords(const uint8_t* p, size_t n) {
    return RecordsTo(p, n, 0, UINT64_MAX);
}

// Expects whole records, as WholeRecords leaves them. Payloads are stepped over by length, so a
// data byte equal to a record type is not counted.
uint64_t TicksIn(const uint8_t* p, size_t n) {
    uint64_t ticks = 0;
    for (size_t at = 0; at < n;) {
        size_t i = at + 1;
        switch (p[at]) {
        case sim::CAP_ADVANCE: {
            uint64_t v = 0;
            for (int shift = 0; i < n; shift += 7) {
                // The shift is held at 63, as shifting a 64-bit value further is undefined. AC 02
                // gives 44 + 2 * 128 = 300.
                v |= uint64_t(p[i] & 0x7F) << (shift < 63 ? shift : 63);
                if (!(p[i++] & 0x80)) break;
            }
            ticks += v;
            break;
        }
        case sim::CAP_LATE:
            while (i < n && (p[i] & 0x80)) ++i;
            ++i;
            break;
        // A length byte and that many data bytes: length 8 makes a record of 10 bytes with its
        // type.
        case sim::CAP_RX: i += 1 + (i < n ? p[i] : 0); break;
        case sim::CAP_RXERR: i += 2; break;
        case sim::CAP_TX: i += 1; break;
        default: break;
        }
        at = i;
    }
    return ticks;
}

// good moves only past a record that is complete, so each early return keeps the whole records
// before it. Starting at tick 100 with last 150, advances of 30 and 40 reach 130 and 170, and the
// cut falls before the second.
size_t RecordsTo(const uint8_t* p, size_t n, uint64_t tick, uint64_t last) {
    size_t at = 0, good = 0;
    auto varint = [&](size_t& i) {
        while (i < n && (p[i] & 0x80)) ++i;
        if (i >= n) return false;
        ++i;
        return true;
    };
    while (at < n) {
        size_t i = at + 1;
        switch (p[at]) {
        case sim::CAP_ADVANCE: {
            uint64_t v = 0;
            // At most nine bytes, 63 bits; a ninth that still announces another is refused by the
            // check after the loop.
            for (int shift = 0; i < n && shift < 63; shift += 7) {
                v |= uint64_t(p[i] & 0x7F) << shift;
                if (!(p[i++] & 0x80)) break;
                if (i >= n) return good;
            }
            if (i > n || (p[i - 1] & 0x80)) return good;
            tick += v;
            // An advance that lands exactly on last is kept, with the records that follow it at
            // that tick.
            if (tick > last) return good;
            break;
        }
        case sim::CAP_LATE:
            if (!varint(i)) return good;
            break;
        case sim::CAP_RX:
            if (i >= n) return good;
            i += 1 + p[i];
            break;
        case sim::CAP_RXERR: i += 2; break;
        case sim::CAP_TX: i += 1; break;
        case sim::CAP_CLEAR: break;
        default: return good; // not a record: what follows cannot be trusted
        }
        // The fixed and counted lengths above may point beyond the data; this one check catches
        // them before good moves.
        if (i > n) return good;
        at = good = i;
    }
    return good;
}

} // namespace hmi::history
