// SPDX-License-Identifier: MIT
#include "sim/model.h"
#include <cstdio>
#include <cstring>
#include "core/status_block.h"
#include "sim/fields.h"

namespace hmi::sim {

// One row of a parameter screen: the row number the controller reports as the
// selected parameter, and the field the hand wheel (here F2 and F3) changes.
struct ControllerModel::Row {
    int row;
    int off;
    int width; // 1, 2 or 3
    bool sgn;
    int lo, hi, step;
};

namespace {

using Row = ControllerModel::Row;
constexpr int I24 = 8388607;

// The rows of each parameter screen that have a list entry, in list order.
const Row kRowsP[] = {
    {0, 15, 1, false, 0, 1, 1},       {1, 11, 3, false, 0, 99999, 100}, {2, 6, 3, true, -I24, I24, 100},
    {3, 24, 3, true, -I24, I24, 100}, {4, 27, 3, true, -I24, I24, 100}, {6, 16, 2, false, 0, 9999, 10},
    {7, 18, 2, false, 0, 9999, 10},   {8, 20, 2, false, 0, 9999, 10},   {10, 9, 1, false, 0, 99, 1},
    {11, 10, 1, false, 0, 99, 1},     {12, 14, 1, false, 0, 99, 1},     {16, 37, 1, false, 0, 99, 1},
    {17, 38, 1, false, 0, 99, 1},     {18, 39, 1, false, 0, 99, 1},     {19, 40, 1, false, 0, 99, 1},
    {20, 41, 1, false, 0, 99, 1},     {21, 42, 1, false, 0, 99, 1},     {22, 43, 3, true, -99999, 99999, 10}};
const Row kRowsA[] = {
    {0, 15, 1, false, 0, 1, 1},       {1, 11, 3, false, 0, 99999, 100}, {2, 6, 3, true, -I24, I24, 100},
    {3, 24, 3, true, -I24, I24, 100}, {4, 27, 3, true, -I24, I24, 100}, {6, 16, 2, false, 0, 9999, 10},
    {7, 18, 2, false, 0, 9999, 10},   {8, 20, 2, false, 0, 9999, 10},   {9, 22, 2, false, 0, 9999, 1},
    {10, 9, 1, false, 0, 99, 1},      {11, 10, 1, false, 0, 99, 1},     {12, 14, 1, false, 0, 99, 1},
    {14, 35, 1, false, 0, 99, 1},     {16, 37, 1, false, 0, 99, 1},     {17, 38, 1, false, 0, 99, 1},
    {18, 39, 1, false, 0, 99, 1}};
const Row kRowsTouch[] = {{1, 11, 3, false, 0, 99999, 100}};
const Row kRowsW[] = {{1, 11, 3, false, 0, 99999, 100}};
const Row kRowsPlainP[] = {{3, 16, 2, false, 0, 9999, 10}, {4, 9, 1, false, 0, 99, 1}};
const Row kRowsPlainA[] = {
    {3, 17, 1, true, -99, 99, 1}, {4, 19, 1, true, -99, 99, 1}, {5, 9, 1, false, 0, 99, 1}};
const Row kRowsRadius[] = {{0, 250, 1, false, 0, 3, 1},
                           {1, 201, 3, true, 0, 999999, 100},
                           {2, 251, 2, false, 0, 9999, 10},
                           {3, 368, 3, true, 0, 99999, 100}};
const Row kRowsTaper[] = {{0, 201, 3, true, -99999, 99999, 10}, {1, 17, 1, true, -99, 99, 1},
                          {2, 19, 1, true, -99, 99, 1},         {3, 9, 1, false, 0, 99, 1},
                          {4, 250, 1, false, 0, 3, 1},          {5, 164, 3, true, -99999, 99999, 10}};
const Row kRowsCamber[] = {{0, 167, 1, true, -99, 99, 1},       {1, 9, 1, false, 0, 99, 1},
                           {2, 160, 3, true, 0, 999999, 100},   {3, 168, 3, true, 0, 999999, 100},
                           {4, 36, 1, false, 1, 100, 0}, // 1, 10, 100
                           {5, 164, 3, true, -99999, 99999, 10}};
const Row kRowsGroup[] = {
    {0, 344, 1, false, 0, 9, 1}, {1, 345, 1, false, 0, 9, 1},       {2, 346, 1, false, 0, 9, 1},
    {3, 347, 1, false, 0, 9, 1}, {4, 348, 1, false, 0, 9, 1},       {5, 349, 1, false, 0, 9, 1},
    {6, 350, 1, false, 0, 9, 1}, {7, 351, 1, false, 0, 9, 1},       {8, 352, 1, false, 0, 9, 1},
    {9, 353, 1, false, 0, 9, 1}, {10, 354, 3, true, 0, 99999, 100}, {11, 188, 1, false, 0, 1, 1}};
const Row kRowsDia[] = {{0, 110, 1, false, 0, 1, 1},
                        {1, 223, 1, true, -99, 99, 1},
                        {2, 224, 1, true, -99, 99, 1},
                        {3, 225, 1, false, 0, 99, 1},
                        {4, 227, 3, true, 0, 99999, 100}};

template <size_t N> const Row* Tbl(const Row (&t)[N], int* n) {
    *n = int(N);
    return t;
}

constexpr Cycle kPrograms[10] = {Cycle::P,      Cycle::A,      Cycle::TouchP, Cycle::TouchA, Cycle::W,
                                 Cycle::PlainP, Cycle::PlainA, Cycle::Radius, Cycle::Taper,  Cycle::Camber};
// The cycle type byte of each kind in the program table.
int TypeCode(Cycle c) {
    switch (c) {
    case Cycle::P: return 4;
    case Cycle::A: return 9;
    case Cycle::TouchP: return 18;
    case Cycle::TouchA: return 19;
    case Cycle::W: return 65;
    case Cycle::PlainP: return 36;
    default: return 0;
    }
}

// Parameter and run screens of each kind.
int ParamMode(Cycle c) {
    constexpr int m[] = {26, 33, 4, 10, 35, 28, 31, 40, 15, 15};
    return m[int(c)];
}
int RunMode(Cycle c) {
    constexpr int m[] = {27, 32, 2, 9, 34, 21, 6, 39, 13, 13};
    return m[int(c)];
}

// Sub-pages of switch positions 5 (diagnostics), 6 (special functions) and 7 (setup and prompts).
constexpr int kDiagPages = 3;
constexpr int kSpecialModes[] = {1, 38, 20, 30};
constexpr int kSetupModes[] = {8, 5, 11, 29, 12, 7};
constexpr int PageCount(int sw) {
    return sw == 5 ? kDiagPages : sw == 6 ? 4 : sw == 7 ? 6 : 1;
}

// Cycle steps. Each kind of cycle runs through the step numbers its run
// screen knows (the number decides which list row is highlighted and which
// time row shows the running value). A step runs for `ms`, or, when it times
// one of the program's dwells (`dwell`: the offset of T1/DW1, T2/DW2 or
// T3/DW3), for that many seconds, counted down in the running value. X feeds
// to `x` per mille of the way from X1 to X2 by the end of the step (-1: back
// to X0).
struct StepPlan {
    int no; // the cycle step reported to the display
    int ms;
    bool grind; // Z traverses between its reversal points
    int dwell;  // offset of the dwell being timed, 0 for none
    int x;
};
constexpr int kT1 = 9, kT2 = 10, kT3 = 14; // T1 to T3, DW1 to DW3
// P: rapid approach (FV), the feeds F1 to F3 each followed by its dwell,
// spark-out with the gauge's chevrons, then back with ZOFF.
constexpr StepPlan kPlanP[] = {{12, 1200, false, 0, 0}, {2, 4000, true, 0, 600},   {3, 0, true, kT1, 600},
                               {4, 3000, true, 0, 900}, {6, 0, true, kT2, 900},    {7, 3000, true, 0, 1000},
                               {8, 0, true, kT3, 1000}, {13, 2000, true, 0, 1000}, {10, 1200, false, 0, -1}};
// A: rough (RIN), medium (MIN) and fine (FIN) grinding, each followed by its
// dwell, spark-out with the chevrons, then back.
constexpr StepPlan kPlanA[] = {{3, 4000, true, 0, 600},   {6, 0, true, kT1, 600},   {20, 3000, true, 0, 900},
                               {22, 0, true, kT2, 900},   {9, 3000, true, 0, 1000}, {13, 0, true, kT3, 1000},
                               {15, 2000, true, 0, 1000}, {1, 1200, false, 0, -1}};
// The other cycles: approach, rough and fine grinding, the spark-out dwell
// (step 4 on their run screens), retraction.
constexpr StepPlan kPlanBasic[] = {{1, 1200, false, 0, 0},
                                   {2, 5000, true, 0, 500},
                                   {3, 3000, true, 0, 1000},
                                   {4, 0, true, kT1, 1000},
                                   {5, 1200, false, 0, -1}};
// The plain A cycle ends its dwell with a spark-out its run screen marks with the chevrons.
constexpr StepPlan kPlanPlainA[] = {{1, 1200, false, 0, 0},    {2, 5000, true, 0, 500},
                                    {3, 3000, true, 0, 1000},  {4, 0, true, kT1, 1000},
                                    {15, 2000, true, 0, 1000}, {5, 1200, false, 0, -1}};
// W: the approach at FV, then the positions (steps 4 and 5 walk the list).
constexpr StepPlan kPlanW[] = {{16, 1200, false, 0, 0},
                               {3, 3000, true, 0, 500},
                               {4, 4000, true, 0, 1000},
                               {5, 3000, true, 0, 1000},
                               {1, 1200, false, 0, -1}};

struct Plan {
    const StepPlan* steps;
    int n;
};
template <size_t N> constexpr Plan MakePlan(const StepPlan (&t)[N]) {
    return {t, int(N)};
}
Plan PlanOf(Cycle c) {
    switch (c) {
    case Cycle::P: return MakePlan(kPlanP);
    case Cycle::A: return MakePlan(kPlanA);
    case Cycle::PlainA: return MakePlan(kPlanPlainA);
    case Cycle::W: return MakePlan(kPlanW);
    default: return MakePlan(kPlanBasic);
    }
}

constexpr int kMachRows = 59; // P1 to P59
constexpr int kKorShown = 8;  // KOR state: the value shown, no alert

constexpr int kZLeft = 60000, kZRight = 240000, kZSpeed = 40; // micrometres, per ms
constexpr int kDwellMs = 1200;
constexpr int kZZero = 20000; // the zero point of the Z gauge

int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// How long a step runs with the program's parameters p.
int StepMs(const StepPlan& s, const uint8_t* p) {
    return s.dwell ? 1000 * Clamp(p[s.dwell], 0, 99) : s.ms;
}

// Where X stands at the end of a step whose target is x.
int XAt(int x, const uint8_t* p) {
    const int x0 = Get24(p, fld::X0.off), x1 = Get24(p, fld::X1.off), x2 = Get24(p, fld::X2.off);
    return x < 0 ? x0 : x1 + int(int64_t(x2 - x1) * x / 1000);
}

void Put(uint8_t* b, Field f, int64_t v) {
    PutBE(b, f.off, f.width > 3 ? 3 : f.width, v);
}

void PutText(uint8_t* b, Field f, const char* s) {
    size_t n = std::strlen(s);
    for (int i = 0; i < f.width; ++i) b[f.off + i] = i < int(n) ? uint8_t(s[i]) : ' ';
}

} // namespace

ControllerModel::ControllerModel() {
    for (int k = 0; k < 10; ++k) {
        uint8_t* p = prm_[k].data();
        Put(p, fld::X0, 50000);
        Put(p, fld::X1, 45000);
        Put(p, fld::X2, 40000);
        Put(p, fld::Fv, 1500);
        Put(p, fld::F1Rin, 120);
        Put(p, fld::F2Min, 60);
        Put(p, fld::F3Fin, 20);
        Put(p, fld::Finc, 5);
        p[fld::T1Dw1.off] = 3;
        p[fld::T2Dw2.off] = 2;
        p[fld::T3Dw3.off] = 1;
        p[fld::Uvr.off] = 2;
        p[fld::IncMult.off] = 10;
        for (int i = 0; i < 3; ++i) {
            p[fld::Oz(i).off] = uint8_t(10 + i);
            p[fld::Oo(i).off] = uint8_t(20 + i);
        }
        Put(p, fld::ZOff, 250);
        if (kPrograms[k] == Cycle::PlainA || kPrograms[k] == Cycle::Taper) {
            p[fld::IncR.off] = 5;
            p[fld::IncL.off] = uint8_t(-3);
        }
        Put(p, fld::Prum, 250000);
        Put(p, fld::DiaPr, 40000);
        Put(p, fld::E, 120);
        p[fld::Inc.off] = 4;
        Put(p, fld::Rad, kPrograms[k] == Cycle::Taper ? 1500 : 12500);
        p[fld::TypeSel.off] = kPrograms[k] == Cycle::Radius ? 2 : 0;
        Put(p, fld::RadFeed, 80);
        Put(p, fld::Dwsp, 2000);
        // W positions: eight steps down to the end marker.
        for (int i = 0; i < 8; ++i) {
            Put(p, fld::WPos(i), 50000 - 1000 * i);
            p[fld::WPos(i).off + 3] = i == 7 ? fld::WEndMark : 0;
        }
    }
}

const ControllerModel::Row* ControllerModel::Rows(int* n) const {
    *n = 0;
    if (sw_ == 4) return Tbl(kRowsGroup, n);
    if (sw_ == 6 && page_ == 1) return Tbl(kRowsDia, n);
    if (sw_ != 2) return nullptr;
    switch (kPrograms[prog_]) {
    case Cycle::P: return Tbl(kRowsP, n);
    case Cycle::A: return Tbl(kRowsA, n);
    case Cycle::TouchP:
    case Cycle::TouchA: return Tbl(kRowsTouch, n);
    case Cycle::W: return Tbl(kRowsW, n);
    case Cycle::PlainP: return Tbl(kRowsPlainP, n);
    case Cycle::PlainA: return Tbl(kRowsPlainA, n);
    case Cycle::Radius: return Tbl(kRowsRadius, n);
    case Cycle::Taper: return Tbl(kRowsTaper, n);
    case Cycle::Camber: return Tbl(kRowsCamber, n);
    }
    return nullptr;
}

// Per-program fields live in prm_; the program group and the diameter
// function's values are the machine's, kept in program slot 0's array.
int ControllerModel::RowValue(const Row& r) const {
    const uint8_t* p = (sw_ == 2 ? prm_[prog_] : prm_[0]).data();
    if (r.width == 3) return Get24(p, r.off);
    if (r.width == 2) return Get16(p, r.off);
    return r.sgn ? int(int8_t(p[r.off])) : p[r.off];
}

void ControllerModel::SetRowValue(const Row& r, int v) {
    uint8_t* p = (sw_ == 2 ? prm_[prog_] : prm_[0]).data();
    PutBE(p, r.off, r.width, Clamp(v, r.lo, r.hi));
}

int ControllerModel::ModeByte() const {
    if (prompt_) return 12;
    switch (sw_) {
    case 0: return 0;
    case 1: return 3;
    case 2: return ParamMode(kPrograms[prog_]);
    case 3: return RunMode(kPrograms[prog_]);
    case 4: return groupRun_ ? 16 : 14;
    case 5: return page_ == 0 ? 6 : 22;
    case 6: return kSpecialModes[page_ % 4];
    default: return kSetupModes[page_ % 6];
    }
}

void ControllerModel::Show(int msg, int ms) {
    msg_ = msg;
    msgMs_ = ms;
}

void ControllerModel::Change(int dir) {
    int n;
    const Row* rows = Rows(&n);
    if (sw_ == 2 && kPrograms[prog_] == Cycle::W && sel_ == 1) {
        uint8_t* p = prm_[prog_].data();
        Field f = fld::WPos(wPos_);
        PutBE(p, f.off, 3, Clamp(Get24(p, f.off) + 100 * dir, -I24, I24));
        return;
    }
    if (!rows || sel_ >= n) return;
    const Row& r = rows[sel_];
    int v = RowValue(r);
    if (r.step == 0) { // the increment multiplier: 1, 10, 100
        v = dir > 0 ? (v < 10 ? 10 : 100) : (v > 10 ? 10 : 1);
    } else {
        v += r.step * dir;
    }
    SetRowValue(r, v);
    if (r.off == fld::TypeSel.off) {
        // The radius list has DWSP only for types 2 and 3.
        int m;
        Rows(&m);
        if (sel_ >= m) sel_ = 0;
    }
}

void ControllerModel::StartCycle() {
    stepIdx_ = 0;
    step_ = PlanOf(kPrograms[prog_]).steps[0].no;
    stepMs_ = 0;
    runValue_ = 0;
    Show(105, 3000);
}

void ControllerModel::StopCycle() {
    step_ = 0;
    stepIdx_ = 0;
    stepMs_ = 0;
    runValue_ = 0;
    dwellMs_ = 0;
    dwellSide_ = 0;
    x_ = Get24(prm_[prog_].data(), fld::X0.off);
}

void ControllerModel::OnPress(int key) {
    // A prompt on the line takes the keys first: F2 is "GO", F1 cancels.
    if (prompt_) {
        if (key == 1) {
            prompt_ = false;
            msg_ = 0;
            StartCycle();
        } else if (key == 0) {
            prompt_ = false;
            msg_ = 0;
        }
        return;
    }
    int n = 0;
    switch (sw_) {
    case 0: // manual: F1 GO TO 0, F2 RES X, F3 SET A, F4 the hand wheel on X or Z
        if (key == 0) {
            zGoal_ = kZZero;
        } else if (key == 1) {
            x_ = 0;
        } else if (key == 2) {
            xRef_ = x_;
            Show(111, 2000);
        } else {
            wheelZ_ = !wheelZ_;
            Show(wheelZ_ ? 119 : 118, 2000);
        }
        break;
    case 1: // program selection, or the machine parameters
        if (key == 2) {
            machPrm_ = !machPrm_;
            if (machPrm_) Show(131, 2000);
        } else if (machPrm_ && key < 2) {
            machRow_ = Clamp(machRow_ + (key == 0 ? 1 : -1), 1, kMachRows);
        } else if (key < 2) {
            prog_ = (prog_ + (key == 0 ? 1 : 9)) % 10;
            sel_ = 0;
            wPos_ = 0;
        }
        break;
    case 2: // parameter setting: F1 next parameter, F2 down, F3 up
    case 4: // program group: the same on its list; F4 starts or stops the group
        if (key == 0) {
            const Row* rows = Rows(&n);
            if (sw_ == 2 && kPrograms[prog_] == Cycle::W) {
                // FV, then the positions down to the end marker.
                const uint8_t* p = prm_[prog_].data();
                if (sel_ == 0) {
                    sel_ = 1;
                    wPos_ = 0;
                } else if (p[fld::WPos(wPos_).off + 3] == fld::WEndMark || wPos_ + 1 >= fld::WPosCount) {
                    sel_ = 0;
                } else {
                    ++wPos_;
                }
            } else if (rows && n > 0) {
                sel_ = (sel_ + 1) % n;
            }
        } else if (key == 1 || key == 2) {
            Change(key == 2 ? 1 : -1);
        } else if (key == 3 && sw_ == 2) {
            wheelZ_ = !wheelZ_;
        } else if (key == 3 && sw_ == 4) {
            groupRun_ = groupRun_ ? 0 : 10;
            if (groupRun_) {
                StartCycle();
                Show(125, 3000);
            } else {
                StopCycle();
            }
        }
        break;
    case 3: // automatic cycle: F1 start (after GO) or stop, F2 next step
        if (key == 0) {
            if (step_) {
                StopCycle();
            } else {
                prompt_ = true;
                msg_ = 100;
            }
        } else if (key == 1 && step_) {
            stepMs_ = StepMs(PlanOf(kPrograms[prog_]).steps[stepIdx_], prm_[prog_].data());
        }
        break;
    case 5: // diagnostics: F1 next page, F2 previous, F3 acts on the page
    case 6: // special functions
    case 7: // setup and prompts
        if (sw_ == 6 && page_ == 1 && key == 0 && sel_ + 1 < int(sizeof kRowsDia / sizeof kRowsDia[0])) {
            ++sel_; // the diameter parameters, then on to the next page
        } else if (key == 0 || (key == 1 && sw_ != 7 && !(sw_ == 6 && page_ == 1))) {
            int c = PageCount(sw_);
            page_ = (page_ + (key == 0 ? 1 : c - 1)) % c;
            sel_ = 0;
        } else if (sw_ == 5 && key == 2) {
            outputs_ ^= 1 << ((timeMs_ / 100) % 24);
            aout_ = (aout_ + 25) % 256;
        } else if (sw_ == 6 && page_ == 1) {
            if (key == 1 || key == 2) Change(key == 2 ? 1 : -1);
        } else if (sw_ == 6 && key == 1) {
            kor_ = 0;
            count_ = 0;
        } else if (sw_ == 6 && key == 2) {
            kor_ = Clamp(kor_ + 1, -99, 99);
        } else if (sw_ == 7 && key == 1) {
            count_ = 0; // RES on the counts, GO on the logo page
            Show(111, 1500);
        }
        break;
    default: break;
    }
}

void ControllerModel::OnRepeat(int key) {
    if ((sw_ == 2 || sw_ == 4 || (sw_ == 6 && page_ == 1)) && (key == 1 || key == 2))
        Change(key == 2 ? 1 : -1);
}

void ControllerModel::Reply(uint8_t r) {
    const int sw = (r >> 4) & 7, keys = r & 0x0F;
    if (sw != sw_) {
        sw_ = sw;
        page_ = 0;
        sel_ = 0;
        prompt_ = false;
        if (msg_ == 100) msg_ = 0;
        // Leaving the automatic modes stops a running cycle or group.
        if (sw_ != 3 && sw_ != 4 && step_) StopCycle();
        if (sw_ != 4) groupRun_ = 0;
    }
    for (int k = 0; k < 4; ++k) {
        const bool now = keys & (1 << k), before = keys_ & (1 << k);
        if (now && !before) {
            heldMs_[k] = 0;
            OnPress(k);
        }
    }
    keys_ = keys;
}

void ControllerModel::RunCycle(int ms) {
    const uint8_t* p = prm_[prog_].data();
    const Plan plan = PlanOf(kPrograms[prog_]);
    const StepPlan& s = plan.steps[stepIdx_];
    const int len = StepMs(s, p);
    stepMs_ += ms;
    const int t = stepMs_ < len ? stepMs_ : len;
    const int from = stepIdx_ == 0 ? Get24(p, fld::X0.off) : XAt(plan.steps[stepIdx_ - 1].x, p);
    const int to = XAt(s.x, p);
    x_ = len > 0 ? from + int(int64_t(to - from) * t / len) : to;
    if (s.dwell) {
        runValue_ = Clamp((len - t + 999) / 1000, 0, 255); // whole seconds left
    } else {
        runValue_ = (stepMs_ / 250) % 50;
    }
    if (s.grind) {
        if (dwellMs_ > 0) {
            dwellMs_ -= ms;
            if (dwellMs_ <= 0) {
                dwellMs_ = 0;
                dwellSide_ = 0;
            }
        } else {
            z_ += zDir_ * kZSpeed * ms;
            if (z_ >= kZRight || z_ <= kZLeft) {
                z_ = Clamp(z_, kZLeft, kZRight);
                dwellSide_ = zDir_;
                zDir_ = -zDir_;
                dwellMs_ = kDwellMs;
            }
        }
    }
    if (stepMs_ < len) return;
    stepMs_ = 0;
    if (++stepIdx_ >= plan.n) {
        ++pieces_;
        step_ = 0;
        stepIdx_ = 0;
        runValue_ = 0;
        x_ = Get24(p, fld::X0.off);
        if (groupRun_ > 0 && --groupRun_ > 0)
            StartCycle();
        else
            Show(groupRun_ == 0 && sw_ == 4 ? 134 : 111, 2500);
        return;
    }
    const StepPlan& next = plan.steps[stepIdx_];
    step_ = next.no;
    if (next.dwell) {
        runValue_ = Clamp(p[next.dwell], 0, 255);
        Show(136, 2000);
    }
}

void ControllerModel::Advance(int ms) {
    if (ms <= 0) return;
    timeMs_ += ms;
    for (int k = 0; k < 4; ++k) {
        if (!(keys_ & (1 << k))) continue;
        int before = heldMs_[k];
        heldMs_[k] += ms;
        // Held keys repeat after half a second, five times a second.
        if (heldMs_[k] >= 500 && (before < 500 || heldMs_[k] / 200 != before / 200)) OnRepeat(k);
    }
    if (step_) RunCycle(ms);
    if (zGoal_ >= 0 && !step_) {
        const int d = kZSpeed * ms;
        z_ = z_ > zGoal_ + d ? z_ - d : z_ < zGoal_ - d ? z_ + d : zGoal_;
        if (z_ == zGoal_ || sw_ != 0) zGoal_ = -1;
    }
    if (msgMs_ > 0) {
        msgMs_ -= ms;
        if (msgMs_ <= 0 && !prompt_) {
            msgMs_ = 0;
            msg_ = 0;
        }
    }
    // Now and then, in a running cycle, a notice or an error.
    if (step_ && timeMs_ >= nextNoticeMs_) {
        constexpr int notices[] = {126, 107, 124, 137};
        Show(notices[(timeMs_ / 1000) % 4], 3000);
        nextNoticeMs_ = timeMs_ + 23000;
    }
    if (step_ && timeMs_ >= nextErrorMs_) {
        Show(7, 3500);
        nextErrorMs_ = timeMs_ + 61000;
    }
}

void ControllerModel::Fill(uint8_t* b) const {
    std::memset(b, 0, BLOCK);
    const uint8_t* p = prm_[prog_].data();
    const Cycle cyc = kPrograms[prog_];
    const int mode = ModeByte();
    // Per-program fields.
    auto copy = [&](int lo, int hi) { std::memcpy(b + lo, p + lo, size_t(hi - lo)); };
    copy(AREA_LO, AREA_HI);
    copy(160, 176);
    copy(201, 205);
    copy(250, 253);
    copy(368, 371);
    copy(fld::WPos(0).off, fld::WPos(fld::WPosCount - 1).off + 4);
    // The machine's own values (program group, diameter function) from slot 0.
    const uint8_t* m = prm_[0].data();
    std::memcpy(b + 344, m + 344, 13); // group slots and TP
    b[188] = m[188];
    std::memcpy(b + 110, m + 110, 1);
    std::memcpy(b + 223, m + 223, 7);

    // Axis values.
    Put(b, fld::XPos, x_);
    Put(b, fld::ZPos, z_);
    Put(b, fld::GaugeRef, z_);
    Put(b, fld::AVMinuend, x_);
    Put(b, fld::ASubtrahend, xRef_);
    Put(b, fld::VSubtrahend, Get24(p, fld::X2.off));
    Put(b, fld::XField4, x_ - xRef_);
    Put(b, fld::Offset, 12);
    b[fld::FeedOverride.off] = 100;
    b[fld::AxisSel.off] = 2;
    Put(b, fld::RadX, x_);
    Put(b, fld::RadZ, z_);

    // The Z gauge: range, reversal points, zero points, the blue marker.
    Put(b, fld::ZUpper, 400000);
    Put(b, fld::ZLower, 0);
    Put(b, fld::RevRight0, kZRight);
    Put(b, fld::RevLeft0, kZLeft);
    Put(b, fld::RevRight1, kZRight);
    Put(b, fld::RevLeft1, kZLeft);
    Put(b, fld::Zero0, kZZero);
    Put(b, fld::Zero1, kZZero);
    Put(b, fld::BluePos, (kZLeft + kZRight) / 2);
    b[fld::DwellEnable.off] = 1;
    int rev = 0;
    if (dwellSide_ > 0) {
        rev |= fld::REV_RIGHT_DWELL;
        b[fld::DwellRight.off] = uint8_t((dwellMs_ + 999) / 1000);
    } else if (dwellSide_ < 0) {
        rev |= fld::REV_LEFT_DWELL;
        b[fld::DwellLeft.off] = uint8_t((dwellMs_ + 999) / 1000);
    }
    b[fld::RevFlags.off] = uint8_t(rev);

    // State bytes.
    b[fld::Mode.off] = uint8_t(mode);
    int pgm = prog_;
    if (cyc == Cycle::Camber && (mode == 13 || mode == 15)) pgm = 12;
    if (sw_ == 5) pgm = page_ == 2 ? 30 : page_ == 1 ? 9 + int((timeMs_ / 2000) % 16) : 0;
    // The machine parameter list is the program screen's entry 32; the
    // current program comes back when the list is switched off.
    if (sw_ == 1 && machPrm_) pgm = 32;
    b[fld::Program.off] = uint8_t(pgm);
    b[fld::CycleStep.off] = uint8_t(step_);
    b[fld::RunValue.off] = uint8_t(runValue_);
    b[fld::ZState.off] = uint8_t(step_ ? (zDir_ > 0 ? 1 : 2) : 0);
    int selRow = 0, n = 0;
    const Row* rows = Rows(&n);
    if (rows && sel_ < n) selRow = rows[sel_].row;
    if (sw_ == 1 && machPrm_) selRow = machRow_;
    if (sw_ == 2 && cyc == Cycle::W) {
        selRow = sel_ == 0 ? 1 : 3;
        b[fld::RunValue.off] = uint8_t(sel_ == 0 ? 50 : wPos_);
    }
    if (sw_ == 2 && (cyc == Cycle::TouchP || cyc == Cycle::TouchA)) b[fld::RunValue.off] = 0;
    if (cyc == Cycle::W && (step_ == 4 || step_ == 5))
        b[fld::WHighlight.off] = uint8_t(4 * ((stepMs_ / 400) % 8));
    b[fld::SelParam.off] = uint8_t(selRow);
    int op = 0;
    if (sw_ == 2 || sw_ == 4 || (sw_ == 6 && page_ == 1)) op |= fld::OP_WHEEL_ON_VALUE | fld::OP_BADGE_X;
    if (sw_ == 5 && page_ == 0) op |= fld::OP_WHEEL_ON_VALUE; // the diagnostics screen in mode 6
    if (wheelZ_) op |= fld::OP_WHEEL_ON_Z;
    if (sw_ == 0 || sw_ == 3) op |= fld::OP_SET_KEY;
    b[fld::OpFlags.off] = uint8_t(op);
    if (step_) {
        b[fld::RunMarks.off] = 0x04;
        b[fld::StepFlags.off] = 0x10;
    }
    b[fld::PgmCycle.off] = uint8_t(TypeCode(cyc));
    b[fld::CountNibble.off] = uint8_t((count_ & 15) << 4);
    b[fld::Kor.off] = uint8_t(int8_t(kor_));
    // The KOR page: a state in which the screen shows the value (not a dash
    // pattern) and that leaves bit 0, the alert text, clear.
    if (sw_ == 6 && kSpecialModes[page_ % 4] == 20) b[fld::AlertFlags.off] = kKorShown;

    // Messages, the LCD text, language and options.
    b[fld::MsgNo.off] = uint8_t(msg_);
    Put(b, fld::MsgParam, pieces_);
    PutText(b, fld::LcdLine1, "GRINDSIM DEMO");
    char line[17];
    std::snprintf(line, sizeof line, "PRG %d STEP %d", prog_, step_);
    PutText(b, fld::LcdLine2, line);
    b[fld::Language.off] = uint8_t(language_);
    b[fld::DiagAvail.off] = 1;
    b[fld::DiaList.off] = 1;
    b[fld::HandWheels.off] = 2;
    b[fld::UnitFlag.off] = 0;
    Put(b, fld::CorrFactor, 10000);
    Put(b, fld::Sd, 400000);
    b[fld::Sp.off] = 35;
    Put(b, fld::BValue, 12000);
    Put(b, fld::ParamInfoValue, 1234);
    Put(b, fld::Dec, 500);

    // Machine parameters, the program table and the options.
    for (int i = 0; i < 64; ++i) b[512 + i] = uint8_t((i * 7 + 3) % 100);
    for (int k = 0; k < 10; ++k) b[fld::PgmType(k).off] = uint8_t(TypeCode(kPrograms[k]));
    b[fld::CorrSwitch.off] = 0;
    b[fld::OptAdjust.off] = 1;
    b[fld::OptDiag.off] = 1;
    b[fld::OverOff.off] = 0;
    b[fld::OptKor.off] = 1;
    b[fld::OptKK.off] = 1;

    // Inputs and outputs: a few inputs follow the machine, outputs follow the keys.
    const int t = int(timeMs_ / 500);
    b[fld::InputByte(0).off] = uint8_t(0x81 | (step_ ? 0x02 : 0) | ((t & 1) << 2));
    b[fld::InputByte(1).off] = uint8_t(1 << (t % 8));
    b[fld::InputByte(2).off] = uint8_t(keys_ | (sw_ << 4));
    b[fld::OutputByte(0).off] = uint8_t(outputs_ | (step_ ? 0x40 : 0));
    const Plan plan = PlanOf(cyc);
    const StepPlan& st = plan.steps[stepIdx_ < plan.n ? stepIdx_ : 0];
    b[fld::Xd.off] = uint8_t(int8_t(step_ ? (st.x < 0 ? 40 : -20) : 0));
    b[fld::Zd.off] = uint8_t(int8_t(step_ && dwellMs_ == 0 && st.grind ? 60 * zDir_ : 0));
    b[fld::AOut0.off] = uint8_t(aout_);
    b[fld::AOut1.off] = uint8_t(step_ ? 128 : 0);
    b[fld::DiagOverride.off] = 100;
    b[fld::Working.off] = step_ ? 1 : 0;
}

} // namespace hmi::sim
