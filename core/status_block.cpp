#include "core/status_block.h"

namespace hmi {

uint8_t DBUF[DBUF_SIZE];

// Every named field lies inside the block.
namespace {
constexpr Field kAll[] = {
    fld::X0,          fld::T1Dw1,        fld::T2Dw2,
    fld::Fv,          fld::T3Dw3,        fld::Pd,
    fld::F1Rin,       fld::IncR,         fld::F2Min,
    fld::IncL,        fld::F3Fin,        fld::Finc,
    fld::X1,          fld::X2,           fld::Uvr,
    fld::IncMult,     fld::Oz1,          fld::Oz2,
    fld::Oz3,         fld::Oo1,          fld::Oo2,
    fld::Oo3,         fld::ZOff,         fld::Offset,
    fld::RevRight0,   fld::RevLeft0,     fld::AVMinuend,
    fld::GaugeRef,    fld::ASubtrahend,  fld::VSubtrahend,
    fld::AxisSel,     fld::DiaType,      fld::Zero0,
    fld::Zero1,       fld::OpFlags,      fld::XField4,
    fld::CountNibble, fld::Prum,         fld::CamberTimes10,
    fld::E,           fld::Inc,          fld::DiaPr,
    fld::Dec,         fld::BValue,       fld::FeedOverride,
    fld::Spe1,        fld::Kor,          fld::Sd,
    fld::Sp,          fld::Rad,          fld::Stg,
    fld::CorrFactor,  fld::Abi,          fld::Kaud,
    fld::Nxd,         fld::XBack,        fld::MsgNo,
    fld::RevRight1,   fld::RevLeft1,     fld::ZUpper,
    fld::ZLower,      fld::AOut0,        fld::AOut1,
    fld::TypeSel,     fld::RadFeed,      fld::Mode,
    fld::Program,     fld::TchStav,      fld::AutStav,
    fld::Parametr,    fld::ZStav,        fld::XPos,
    fld::ZPos,        fld::WHighlight,   fld::LcdLine1,
    fld::LcdLine2,    fld::TaperHigh,    fld::RunMarks,
    fld::StepFlags,   fld::Flags334,     fld::PgmCycle,
    fld::RevFlags,    fld::DwellRight,   fld::DwellLeft,
    fld::Value152,    fld::GroupSlots,   fld::Tp,
    fld::BluePos,     fld::MsgParam,     fld::Language,
    fld::DiagAvail,   fld::DiaList,      fld::Dwsp,
    fld::RadX,        fld::RadZ,         fld::MachParams,
    fld::AxisParams,  fld::PgmTypes,     fld::CorrSwitch,
    fld::OptRow17,    fld::OptRow18,     fld::OverOff,
    fld::HandWheels,  fld::DwellEnable,  fld::UnitFlag,
    fld::OptKor,      fld::OptKK,        fld::DebugLast,
    fld::Inputs,      fld::DiagOverride, fld::Dressing,
    fld::Working,     fld::Outputs,      fld::Xd,
    fld::Zd,          fld::WPos(0),      fld::WPos(fld::WPosCount - 1),
};
constexpr bool AllInBlock() {
    for (const Field& f : kAll)
        if (!InBlock(f)) return false;
    return true;
}
static_assert(AllInBlock(), "a named field leaves the status block");
} // namespace

} // namespace hmi
