// SPDX-License-Identifier: MIT
// The simulated controller: a small model of the grinding machine's
// controller that keeps the status block as the real one would and answers
// the display's reply byte. The selector switch (reply bits 4 to 6) picks the
// operating mode, the soft keys (bits 0 to 3) act on what its screen offers,
// and a started cycle runs by itself. docs/scenarios.md lists the mapping.
#pragma once
#include <array>
#include <cstdint>
#include "core/status_block.h"

namespace hmi::sim {

inline constexpr int BLOCK = DBUF_SIZE;

// The kinds of grinding program the model knows, one per program slot 0 to 9.
enum class Cycle { P, A, TouchP, TouchA, W, PlainP, PlainA, Radius, Taper, Camber };

class ControllerModel {
  public:
    ControllerModel();

    void Reply(uint8_t r);           // one reply byte from the display, in order of arrival
    void Advance(int ms);            // machine time passes
    void Fill(uint8_t* block) const; // the status block as it stands now
    // The language byte it sends, 0 to 15 (0 unless set: the scenarios'
    // "base demo" block; the demo and grindsim choose English, 2).
    void SetLanguage(int n) { language_ = n & 15; }

    // Observable state, for the tests.
    bool Running() const { return step_ != 0; }
    int Message() const { return msg_; }

    // The cycle parameter area of program k (offsets 6 to 45 of the block)
    // and its other per-program fields live here.
    static constexpr int AREA_LO = 6, AREA_HI = 46;

    struct Row; // one row of a parameter screen (model.cpp)

  private:
    const Row* Rows(int* n) const; // parameter rows of the current parameter screen
    int RowValue(const Row& r) const;
    void SetRowValue(const Row& r, int v);
    void OnPress(int key);  // key 0 to 3 went down
    void OnRepeat(int key); // key held long enough to repeat
    void Change(int dir);   // the selected value one step up or down
    void StartCycle();
    void StopCycle();
    void RunCycle(int ms);
    void Show(int msg, int ms); // a notice or error for a while
    int ModeByte() const;
    uint8_t& P(int off) { return prm_[prog_][off]; }
    uint8_t P(int off) const { return prm_[prog_][off]; }

    // Per-program fields (the cycle area and the few cycle fields outside it).
    std::array<std::array<uint8_t, BLOCK>, 10> prm_{};

    int language_ = 0;
    int sw_ = 0;   // selector switch 0 to 7
    int keys_ = 0; // soft keys held, bits 0 to 3
    int heldMs_[4] = {};
    int prog_ = 0;         // program slot 0 to 9
    int page_ = 0;         // sub-page of switch positions 5 to 7
    int sel_ = 0;          // selected parameter row (index into Rows)
    bool machPrm_ = false; // program selection shows the machine parameters
    int machRow_ = 1;
    int wPos_ = 0; // selected W position
    bool wheelZ_ = false;
    int groupRun_ = 0; // program group: pieces left, 0 when not running

    // The machine.
    int64_t timeMs_ = 0;
    int x_ = 50000, z_ = 150000; // micrometres
    int zDir_ = 1;
    int zGoal_ = -1;    // manual "GO TO 0": Z on its way to the zero point
    int dwellMs_ = 0;   // dwell at a reversal point
    int dwellSide_ = 0; // 1 right, -1 left
    int step_ = 0;      // cycle step reported to the display, 0 none
    int stepIdx_ = 0;   // the running step's place in its cycle
    int stepMs_ = 0;
    int runValue_ = 0; // running value of the current step (TCH_STAV)
    int pieces_ = 0;
    int xRef_ = 0; // "SET A": the A field's reference
    int kor_ = 0;
    int count_ = 3;           // the SETUP / ADJ DIA / RESET ALL count
    int msg_ = 0, msgMs_ = 0; // message on the line and how long it stays
    bool prompt_ = false;     // message 100 waits for GO
    int64_t nextNoticeMs_ = 20000, nextErrorMs_ = 47000;
    int outputs_ = 0x000105;
    int aout_ = 0;
};

} // namespace hmi::sim
