// SPDX-License-Identifier: MIT
// The event journal: one SQLite database (WAL) in the history directory,
// journal.db. Each row is one thing that happened, in UTC milliseconds: a
// message of the message line (number, text, kind, when it appeared and when
// it cleared), the link going up or down and why, a change of mode, program,
// step or language, the soft keys and the selector switch as the reply byte
// carried them, the display starting and stopping. The axis values for the
// trend go in a table of their own, at most one row a second.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace hmi::history {

inline constexpr const char* JOURNAL_FILE = "journal.db";

struct Event {
    int64_t id = 0;
    uint64_t timeMs = 0;
    std::string kind;     // message, link, mode, program, step, language, keys, switch, start, stop
    std::optional<int64_t> number; // message number, mode, program, step, language, keys, switch
    std::string text;     // message text, link-down reason, keys as "F1+F3"
    std::string detail;   // message: error or notice; link: up or down; stop: clean or unclean
    std::optional<uint64_t> endMs; // message: when it cleared
};

// The kinds, in the order the manual lists them.
const std::vector<std::string>& EventKinds();

struct TrendRow {
    uint64_t timeMs = 0;
    std::optional<double> x, z, a, v;
    std::optional<int64_t> override_;
    bool operator==(const TrendRow& o) const {
        return x == o.x && z == o.z && a == o.a && v == o.v && override_ == o.override_;
    }
};

class Journal {
  public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    // Opens (creating when `create`) DIR/journal.db. False with err.
    bool Open(const std::string& dir, bool create, std::string& err);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }

    // Writing (the history thread). Every call returns false once the
    // database failed; Error says why.
    bool Begin();
    bool Commit();
    int64_t Add(const Event& e); // the new row's id, 0 on failure
    bool SetEnd(int64_t id, uint64_t endMs);
    bool AddTrend(const TrendRow& r);
    // The run of this start: earlier runs that never said they stopped get
    // their unclean stop at the last moment they were seen.
    bool BeginRun(uint64_t nowMs);
    bool SeenAt(uint64_t nowMs); // the run was alive then
    bool EndRun(uint64_t nowMs); // a clean stop: its row, and the run marked stopped
    // Rows older than beforeMs removed.
    bool Prune(uint64_t beforeMs);
    // The bytes the journal takes in its directory: its pages in use, the
    // write-ahead log and its index (0 when not open).
    uint64_t Bytes();
    // The time of its oldest event or trend row; false when it holds none.
    bool OldestMs(uint64_t& ms);
    // Pages freed by Prune given back to the file system (outside a transaction).
    void Compact();
    std::string Error() const;

    // Reading (grindhistory).
    // The events of [fromMs, toMs] of the kinds (all when none), oldest
    // first; with `keep` only those it keeps, with `limit` at most that many
    // (the rest are not read).
    bool Events(uint64_t fromMs, uint64_t toMs, const std::vector<std::string>& kinds, std::vector<Event>& out,
                std::string& err, size_t limit = 0, const std::function<bool(const Event&)>& keep = nullptr);
    bool Trend(uint64_t fromMs, uint64_t toMs, std::vector<TrendRow>& out, std::string& err);

  private:
    bool Exec(const char* sql);
    int64_t Pragma(const char* sql);
    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* addEvent_ = nullptr;
    sqlite3_stmt* setEnd_ = nullptr;
    sqlite3_stmt* addTrend_ = nullptr;
    sqlite3_stmt* seen_ = nullptr;
    int64_t run_ = 0;
    bool inTx_ = false;
};

} // namespace hmi::history
