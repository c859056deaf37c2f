#include "sim/fields.h"
#include <cctype>
#include "core/status_block.h"

namespace hmi::sim {

namespace {

constexpr int B = 255;
constexpr int I24LO = -8388608, I24HI = 8388607;

#define F1(n, lo, hi)                                                                                        \
    { #n, fld::n.off, fld::n.width, Kind::Byte, lo, hi }
#define FS(n)                                                                                                \
    { #n, fld::n.off, fld::n.width, Kind::SByte, -128, 127 }
#define FW(n)                                                                                                \
    { #n, fld::n.off, fld::n.width, Kind::Word, 0, 65535 }
#define F3(n)                                                                                                \
    { #n, fld::n.off, fld::n.width, Kind::Int24, I24LO, I24HI }
#define F4(n)                                                                                                \
    { #n, fld::n.off, fld::n.width, Kind::Int24F, I24LO, I24HI }
#define FB(n)                                                                                                \
    { #n, fld::n.off, fld::n.width, Kind::Bytes, 0, B }

const NamedField kFields[] = {
    F3(X0),
    F1(T1Dw1, 0, B),
    F1(T2Dw2, 0, B),
    F3(Fv),
    F1(T3Dw3, 0, B),
    F1(Pd, 0, B),
    FW(F1Rin),
    FS(IncR),
    FW(F2Min),
    FS(IncL),
    FW(F3Fin),
    FW(Finc),
    F3(X1),
    F3(X2),
    F1(Uvr, 0, B),
    F1(IncMult, 1, 100),
    F1(Oz1, 0, B),
    F1(Oz2, 0, B),
    F1(Oz3, 0, B),
    F1(Oo1, 0, B),
    F1(Oo2, 0, B),
    F1(Oo3, 0, B),
    F3(ZOff),
    F3(Offset),
    F3(RevRight0),
    F3(RevLeft0),
    F3(AVMinuend),
    F3(GaugeRef),
    F3(ASubtrahend),
    F3(VSubtrahend),
    F1(AxisSel, 0, 3),
    F1(DiaType, 0, B),
    F3(Zero0),
    F3(Zero1),
    F1(OpFlags, 0, B),
    F3(XField4),
    F1(CountNibble, 0, B),
    F4(Prum),
    F1(CamberTimes10, 0, B),
    F3(E),
    FS(Inc),
    F4(DiaPr),
    F3(Dec),
    F3(BValue),
    F1(FeedOverride, 0, B),
    F1(Spe1, 0, 1),
    FS(Kor),
    F3(Sd),
    F1(Sp, 0, B),
    F3(Rad),
    F4(Stg),
    F3(CorrFactor),
    FS(Abi),
    FS(Kaud),
    F1(Nxd, 0, B),
    F3(XBack),
    F1(MsgNo, 0, B),
    F3(RevRight1),
    F3(RevLeft1),
    F3(ZUpper),
    F3(ZLower),
    F1(AOut0, 0, B),
    F1(AOut1, 0, B),
    F1(TypeSel, 0, 3),
    FW(RadFeed),
    F1(Mode, 0, B),
    F1(Program, 0, B),
    F1(TchStav, 0, B),
    F1(AutStav, 0, B),
    F1(Parametr, 0, B),
    F1(ZStav, 0, B),
    F1(RunValue, 0, B),
    F1(CycleStep, 0, B),
    F1(SelParam, 0, B),
    F1(ZState, 0, B),
    F3(XPos),
    F3(ZPos),
    F1(WHighlight, 0, 196),
    {"LcdLine1", fld::LcdLine1.off, 16, Kind::Chars, 0, 127},
    {"LcdLine2", fld::LcdLine2.off, 16, Kind::Chars, 0, 127},
    F1(TaperHigh, 0, B),
    F1(RunMarks, 0, B),
    F1(StepFlags, 0, B),
    F1(Flags334, 0, B),
    F1(PgmCycle, 0, B),
    F1(RevFlags, 0, B),
    F1(DwellRight, 0, B),
    F1(DwellLeft, 0, B),
    F3(Value152),
    FB(GroupSlots),
    F3(Tp),
    F3(BluePos),
    FW(MsgParam),
    F1(Language, 0, 15),
    F1(DiagAvail, 0, B),
    F1(DiaList, 0, B),
    F3(Dwsp),
    F3(RadX),
    F3(RadZ),
    FB(MachParams),
    FB(PgmTypes),
    F1(CorrSwitch, 0, B),
    F1(OptRow17, 0, B),
    F1(OptRow18, 0, B),
    F1(OverOff, 0, B),
    F1(HandWheels, 0, 2),
    F1(DwellEnable, 0, B),
    F1(UnitFlag, 0, 1),
    F1(OptKor, 0, B),
    F1(OptKK, 0, B),
    F1(DebugLast, 0, B),
    FB(Inputs),
    F1(DiagOverride, 0, B),
    F1(Dressing, 0, B),
    F1(Working, 0, B),
    FB(Outputs),
    FS(Xd),
    FS(Zd),
    {"WPos", fld::WPos(0).off, 4 * fld::WPosCount, Kind::Int24A, I24LO, I24HI},
};

#undef F1
#undef FS
#undef FW
#undef F3
#undef F4
#undef FB

bool SameName(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
    return a[i] == 0 && i == b.size();
}

} // namespace

const NamedField* FindField(const std::string& name) {
    for (const NamedField& f : kFields)
        if (SameName(f.name, name)) return &f;
    return nullptr;
}

const NamedField* Fields(int* count) {
    *count = int(sizeof kFields / sizeof kFields[0]);
    return kFields;
}

void PutBE(uint8_t* block, int off, int width, int64_t v) {
    for (int i = width - 1; i >= 0; --i) {
        block[off + i] = uint8_t(v & 0xFF);
        v >>= 8;
    }
}

int32_t Get24(const uint8_t* b, int off) {
    int32_t v = (int32_t(b[off]) << 16) | (int32_t(b[off + 1]) << 8) | b[off + 2];
    return v & 0x800000 ? v - 0x1000000 : v;
}

int Get16(const uint8_t* b, int off) {
    return (b[off] << 8) | b[off + 1];
}

} // namespace hmi::sim
