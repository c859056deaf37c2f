// SPDX-License-Identifier: MIT
// A cycle's parameters written once, as rows by the controller's parameter
// number, and the tables the screens draw from made from them at compile time:
// the prm table for prm2s, the list labels and the words of soft key 2. A
// variant list is made from the main rows, not written again.
#pragma once
#include "core/status_block.h"
#include "screens/prm.h"
#include "screens/cycle.h"

namespace hmi {

// One parameter: its list label (null: no entry in this list), the format
// code of prm2s, the hand-wheel badge, the field, and the first line of soft
// key 2 while it is selected (null: the key stays empty).
struct ParamRow {
    const char* label = nullptr;
    int format = F_NONE;
    int badge = 0;
    Field field{0, 0};
    const char* key2 = nullptr;
};

// The words of soft key 2.
inline constexpr char KEY_RES[] = "RES";  // reset the value
inline constexpr char KEY_100[] = "100%"; // set an override to 100 per cent

// How a variant list differs from its main list: the entry labelled drop is
// left out, and the label from is shown as to.
struct ParamVariant {
    const char* drop = nullptr;
    const char* from = nullptr;
    const char* to = nullptr;
};

constexpr bool SameLabel(const char* a, const char* b) {
    if (!a || !b) return a == b;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Not constexpr on purpose: a constant table that names a label its list does
// not have fails to compile.
inline int NoSuchEntry() {
    return 255;
}

// The tables of R rows: entries are numbered in row order, rows without a
// label get no entry (n 255) and format nothing.
template <int R> struct ParamTable {
    prm tbl[R]{};
    const char* labels[R]{};
    const char* key2[R]{};
    int entries = 0;

    constexpr CycleList List() const { return CycleList{tbl, R, labels, entries, key2}; }
    // The entry labelled label; in a constant table, a label the list does not have is an error.
    constexpr int Entry(const char* label) const {
        for (int e = 0; e < entries; ++e)
            if (SameLabel(labels[e], label)) return e;
        return NoSuchEntry();
    }
};

template <int R> constexpr ParamTable<R> MakeParamTable(const ParamRow (&rows)[R], ParamVariant v = {}) {
    ParamTable<R> t;
    for (int r = 0; r < R; ++r) {
        const ParamRow& row = rows[r];
        if (!row.label || (v.drop && SameLabel(row.label, v.drop))) {
            t.tbl[r] = prm{255, F_NONE, 0, {}};
            continue;
        }
        const int e = t.entries++;
        t.tbl[r] = prm{e, row.format, row.badge, row.field};
        t.labels[e] = v.from && SameLabel(row.label, v.from) ? v.to : row.label;
        t.key2[e] = row.key2;
    }
    return t;
}

} // namespace hmi
