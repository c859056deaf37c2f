// SPDX-License-Identifier: MIT
#include "history/journal.h"
#include <cstdlib>
#include <sqlite3.h>
#include <sys/stat.h>
#include <cmath>
#include <cstring>

namespace hmi::history {

namespace {

const char* SCHEMA = R"(
CREATE TABLE IF NOT EXISTS events(
  id INTEGER PRIMARY KEY,
  t_ms INTEGER NOT NULL,
  kind TEXT NOT NULL,
  number INTEGER,
  text TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT '',
  end_ms INTEGER,
  run INTEGER);
CREATE INDEX IF NOT EXISTS events_t ON events(t_ms);
CREATE TABLE IF NOT EXISTS trend(
  t_ms INTEGER PRIMARY KEY,
  x INTEGER, z INTEGER, a INTEGER, v INTEGER, override INTEGER);
CREATE TABLE IF NOT EXISTS runs(
  id INTEGER PRIMARY KEY,
  start_ms INTEGER NOT NULL,
  seen_ms INTEGER NOT NULL,
  stopped INTEGER NOT NULL DEFAULT 0);
)";

// Positions in the trend table are whole 1/100000 of the unit (millimetres
// show three decimals, inches five): a few bytes each where a REAL takes eight.
constexpr double SCALE = 100000;

void BindOpt(sqlite3_stmt* s, int i, const std::optional<double>& v) {
    if (v)
        sqlite3_bind_int64(s, i, std::llround(*v * SCALE));
    else
        sqlite3_bind_null(s, i);
}

std::optional<double> ColOpt(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return double(sqlite3_column_int64(s, i)) / SCALE;
}

std::string ColText(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? reinterpret_cast<const char*>(t) : "";
}

} // namespace

const std::vector<std::string>& EventKinds() {
    static const std::vector<std::string> k = {"message", "link", "mode",   "program", "step",
                                               "language", "keys", "switch", "start",   "stop"};
    return k;
}

Journal::~Journal() {
    Close();
}

bool Journal::Open(const std::string& dir, bool create, std::string& err) {
    Close();
    // Links among the directory's own components are the administrator's
    // (systemd's DynamicUser= keeps a service's state directory behind one,
    // /var/lib/NAME -> private/NAME), and SQLite's no-follow refuses a link
    // anywhere in the path: the directory is resolved first, so the
    // no-follow guards the journal's own name only.
    char* real = realpath(dir.c_str(), nullptr);
    const std::string path = (real ? std::string(real) : dir) + "/" + JOURNAL_FILE;
    std::free(real);
    path_ = path;
    const int flags = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        err = path + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot open");
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, 2000);
    if (create) {
        // WAL: a reader (grindhistory) never waits for the writer, and a
        // process killed mid-write leaves the database as its last commit.
        // FULL: every commit (one a second) is on the disk when it returns,
        // so a power cut loses at most the last second or two as well.
        // INCREMENTAL: the pages of pruned rows go back to the file system
        // (Compact), so that the journal's file shrinks with its bound. A new
        // database takes it before its first table; one made without it is
        // rewritten once. The log is checkpointed every 100 pages and kept
        // at 512 KiB at most, a small part of the smallest bound.
        const bool fresh = Pragma("PRAGMA page_count") == 0;
        if (fresh) Exec("PRAGMA auto_vacuum=INCREMENTAL");
        if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=FULL") || !Exec(SCHEMA) ||
            !Exec("PRAGMA wal_autocheckpoint=100") || !Exec("PRAGMA journal_size_limit=524288")) {
            err = path + ": " + Error();
            Close();
            return false;
        }
        if (!fresh && Pragma("PRAGMA auto_vacuum") != 2) {
            Exec("PRAGMA auto_vacuum=INCREMENTAL");
            Exec("VACUUM"); // on a full disk it fails and the journal stays as it was: its free pages are reused
        }
        sqlite3_prepare_v2(db_,
                           "INSERT INTO events(t_ms,kind,number,text,detail,end_ms,run) VALUES(?,?,?,?,?,?,?)", -1,
                           &addEvent_, nullptr);
        sqlite3_prepare_v2(db_, "UPDATE events SET end_ms=? WHERE id=?", -1, &setEnd_, nullptr);
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO trend(t_ms,x,z,a,v,override) VALUES(?,?,?,?,?,?)", -1,
                           &addTrend_, nullptr);
        sqlite3_prepare_v2(db_, "UPDATE runs SET seen_ms=? WHERE id=?", -1, &seen_, nullptr);
        if (!addEvent_ || !setEnd_ || !addTrend_ || !seen_) {
            err = path + ": " + Error();
            Close();
            return false;
        }
    } else {
        sqlite3_stmt* s = nullptr;
        // A database of another kind (or none: SQLite opens an empty file) is refused.
        if (sqlite3_prepare_v2(db_, "SELECT 1 FROM events LIMIT 1", -1, &s, nullptr) != SQLITE_OK) {
            err = path + ": not a history journal (" + Error() + ")";
            sqlite3_finalize(s);
            Close();
            return false;
        }
        sqlite3_finalize(s);
    }
    return true;
}

void Journal::Close() {
    for (sqlite3_stmt** s : {&addEvent_, &setEnd_, &addTrend_, &seen_}) {
        sqlite3_finalize(*s);
        *s = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    inTx_ = false;
}

std::string Journal::Error() const {
    return db_ ? sqlite3_errmsg(db_) : "not open";
}

bool Journal::Exec(const char* sql) {
    return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The one number a pragma or query answers, -1 when it answers none.
int64_t Journal::Pragma(const char* sql) {
    sqlite3_stmt* s = nullptr;
    int64_t v = -1;
    if (db_ && sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
        sqlite3_column_type(s, 0) != SQLITE_NULL)
        v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
}

uint64_t Journal::Bytes() {
    if (!db_) return 0;
    const int64_t pages = Pragma("PRAGMA page_count"), free = Pragma("PRAGMA freelist_count"),
                  size = Pragma("PRAGMA page_size");
    uint64_t n = pages > 0 && size > 0 ? uint64_t(pages - (free > 0 ? free : 0)) * uint64_t(size) : 0;
    for (const char* tail : {"-wal", "-shm"}) {
        struct stat st;
        if (stat((path_ + tail).c_str(), &st) == 0) n += uint64_t(st.st_size);
    }
    return n;
}

bool Journal::OldestMs(uint64_t& ms) {
    const int64_t v = Pragma("SELECT min(m) FROM (SELECT min(t_ms) AS m FROM events UNION ALL "
                             "SELECT min(t_ms) FROM trend)");
    if (v < 0) return false;
    ms = uint64_t(v);
    return true;
}

void Journal::Compact() {
    if (!db_ || inTx_) return;
    Exec("PRAGMA incremental_vacuum");
    // The file shrinks when its log is written back; a reader in the way
    // leaves that to the next time.
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

bool Journal::Begin() {
    if (inTx_) return true;
    inTx_ = Exec("BEGIN");
    return inTx_;
}

bool Journal::Commit() {
    if (!inTx_) return true;
    inTx_ = false;
    if (Exec("COMMIT")) return true;
    Exec("ROLLBACK");
    return false;
}

int64_t Journal::Add(const Event& e) {
    if (!db_) return 0;
    sqlite3_stmt* s = addEvent_;
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, int64_t(e.timeMs));
    sqlite3_bind_text(s, 2, e.kind.c_str(), -1, SQLITE_TRANSIENT);
    if (e.number)
        sqlite3_bind_int64(s, 3, *e.number);
    else
        sqlite3_bind_null(s, 3);
    sqlite3_bind_text(s, 4, e.text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 5, e.detail.c_str(), -1, SQLITE_TRANSIENT);
    if (e.endMs)
        sqlite3_bind_int64(s, 6, int64_t(*e.endMs));
    else
        sqlite3_bind_null(s, 6);
    sqlite3_bind_int64(s, 7, run_);
    if (sqlite3_step(s) != SQLITE_DONE) return 0;
    return sqlite3_last_insert_rowid(db_);
}

bool Journal::SetEnd(int64_t id, uint64_t endMs) {
    if (!db_) return false;
    sqlite3_reset(setEnd_);
    sqlite3_bind_int64(setEnd_, 1, int64_t(endMs));
    sqlite3_bind_int64(setEnd_, 2, id);
    return sqlite3_step(setEnd_) == SQLITE_DONE;
}

bool Journal::AddTrend(const TrendRow& r) {
    if (!db_) return false;
    sqlite3_stmt* s = addTrend_;
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, int64_t(r.timeMs));
    BindOpt(s, 2, r.x);
    BindOpt(s, 3, r.z);
    BindOpt(s, 4, r.a);
    BindOpt(s, 5, r.v);
    if (r.override_)
        sqlite3_bind_int64(s, 6, *r.override_);
    else
        sqlite3_bind_null(s, 6);
    return sqlite3_step(s) == SQLITE_DONE;
}

bool Journal::BeginRun(uint64_t nowMs) {
    if (!db_) return false;
    sqlite3_stmt* q = nullptr;
    std::vector<std::pair<int64_t, int64_t>> unclean;
    sqlite3_prepare_v2(db_, "SELECT id, seen_ms FROM runs WHERE stopped=0", -1, &q, nullptr);
    while (q && sqlite3_step(q) == SQLITE_ROW) unclean.push_back({sqlite3_column_int64(q, 0), sqlite3_column_int64(q, 1)});
    sqlite3_finalize(q);
    for (const auto& [id, seen] : unclean) {
        Event e;
        e.timeMs = uint64_t(seen);
        e.kind = "stop";
        e.detail = "unclean";
        e.text = "the display ended without stopping (killed, crashed or the power went); last seen then";
        const int64_t keep = run_;
        run_ = id;
        Add(e);
        run_ = keep;
        // Its messages stood until then, as far as anyone can tell.
        sqlite3_stmt* m = nullptr;
        sqlite3_prepare_v2(db_, "UPDATE events SET end_ms=? WHERE run=? AND kind='message' AND end_ms IS NULL", -1,
                           &m, nullptr);
        sqlite3_bind_int64(m, 1, seen);
        sqlite3_bind_int64(m, 2, id);
        sqlite3_step(m);
        sqlite3_finalize(m);
        sqlite3_stmt* u = nullptr;
        sqlite3_prepare_v2(db_, "UPDATE runs SET stopped=2 WHERE id=?", -1, &u, nullptr);
        sqlite3_bind_int64(u, 1, id);
        sqlite3_step(u);
        sqlite3_finalize(u);
    }
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO runs(start_ms, seen_ms) VALUES(?, ?)", -1, &ins, nullptr);
    sqlite3_bind_int64(ins, 1, int64_t(nowMs));
    sqlite3_bind_int64(ins, 2, int64_t(nowMs));
    const bool ok = ins && sqlite3_step(ins) == SQLITE_DONE;
    sqlite3_finalize(ins);
    run_ = sqlite3_last_insert_rowid(db_);
    return ok;
}

bool Journal::SeenAt(uint64_t nowMs) {
    if (!db_ || !run_) return false;
    sqlite3_reset(seen_);
    sqlite3_bind_int64(seen_, 1, int64_t(nowMs));
    sqlite3_bind_int64(seen_, 2, run_);
    return sqlite3_step(seen_) == SQLITE_DONE;
}

bool Journal::EndRun(uint64_t nowMs) {
    if (!db_ || !run_) return false;
    Event e;
    e.timeMs = nowMs;
    e.kind = "stop";
    e.detail = "clean";
    const bool added = Add(e) != 0;
    sqlite3_stmt* u = nullptr;
    sqlite3_prepare_v2(db_, "UPDATE runs SET stopped=1, seen_ms=? WHERE id=?", -1, &u, nullptr);
    sqlite3_bind_int64(u, 1, int64_t(nowMs));
    sqlite3_bind_int64(u, 2, run_);
    const bool ok = u && sqlite3_step(u) == SQLITE_DONE;
    sqlite3_finalize(u);
    return added && ok;
}

bool Journal::Prune(uint64_t beforeMs) {
    if (!db_) return false;
    sqlite3_stmt* s = nullptr;
    bool ok = true;
    for (const char* sql : {"DELETE FROM events WHERE t_ms < ?", "DELETE FROM trend WHERE t_ms < ?",
                            "DELETE FROM runs WHERE seen_ms < ? AND stopped != 0"}) {
        sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
        sqlite3_bind_int64(s, 1, int64_t(beforeMs));
        ok = s && sqlite3_step(s) == SQLITE_DONE && ok;
        sqlite3_finalize(s);
    }
    return ok;
}

bool Journal::Events(uint64_t fromMs, uint64_t toMs, const std::vector<std::string>& kinds,
                     std::vector<Event>& out, std::string& err, size_t limit,
                     const std::function<bool(const Event&)>& keep) {
    out.clear();
    std::string sql = "SELECT id,t_ms,kind,number,text,detail,end_ms FROM events WHERE t_ms >= ? AND t_ms <= ?";
    if (!kinds.empty()) {
        sql += " AND kind IN (";
        for (size_t i = 0; i < kinds.size(); ++i) sql += i ? ",?" : "?";
        sql += ")";
    }
    sql += " ORDER BY t_ms, id";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        err = Error();
        return false;
    }
    sqlite3_bind_int64(s, 1, int64_t(fromMs));
    sqlite3_bind_int64(s, 2, int64_t(toMs));
    for (size_t i = 0; i < kinds.size(); ++i) sqlite3_bind_text(s, int(3 + i), kinds[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        Event e;
        e.id = sqlite3_column_int64(s, 0);
        e.timeMs = uint64_t(sqlite3_column_int64(s, 1));
        e.kind = ColText(s, 2);
        if (sqlite3_column_type(s, 3) != SQLITE_NULL) e.number = sqlite3_column_int64(s, 3);
        e.text = ColText(s, 4);
        e.detail = ColText(s, 5);
        if (sqlite3_column_type(s, 6) != SQLITE_NULL) e.endMs = uint64_t(sqlite3_column_int64(s, 6));
        if (keep && !keep(e)) continue;
        out.push_back(std::move(e));
        if (limit && out.size() >= limit) {
            rc = SQLITE_DONE;
            break;
        }
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) {
        err = Error();
        return false;
    }
    return true;
}

bool Journal::Trend(uint64_t fromMs, uint64_t toMs, std::vector<TrendRow>& out, std::string& err) {
    out.clear();
    sqlite3_stmt* s = nullptr;
    // The row in force at fromMs comes first, then every change up to toMs.
    const char* sql = "SELECT t_ms,x,z,a,v,override FROM trend WHERE t_ms >= "
                      "coalesce((SELECT max(t_ms) FROM trend WHERE t_ms <= ?), ?) AND t_ms <= ? ORDER BY t_ms";
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
        err = Error();
        return false;
    }
    sqlite3_bind_int64(s, 1, int64_t(fromMs));
    sqlite3_bind_int64(s, 2, int64_t(fromMs));
    sqlite3_bind_int64(s, 3, int64_t(toMs));
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        TrendRow r;
        r.timeMs = uint64_t(sqlite3_column_int64(s, 0));
        r.x = ColOpt(s, 1);
        r.z = ColOpt(s, 2);
        r.a = ColOpt(s, 3);
        r.v = ColOpt(s, 4);
        if (sqlite3_column_type(s, 5) != SQLITE_NULL) r.override_ = sqlite3_column_int64(s, 5);
        out.push_back(r);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) {
        err = Error();
        return false;
    }
    return true;
}

} // namespace hmi::history
