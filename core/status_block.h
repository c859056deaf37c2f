// The status block: the controller's 1024-byte description of its whole
// state, and the snapshot DBUF of the newest good one that every screen reads.
// Multi-byte fields are big-endian; the decoders are in format/util.h.
#pragma once
#include <cstdint>

namespace hmi {

inline constexpr int DBUF_SIZE = 1024;

// The snapshot. Written by RecvSts at the start of each main-loop pass and,
// within a frame, only at the places the screens name.
extern uint8_t DBUF[DBUF_SIZE];

// A field of the block: its offset and its width in bytes.
struct Field {
    int off;
    int width;
};

// The field map, by name. Widths: 1 byte or signed byte, 2 word, 3 signed
// 24-bit, 4 a 24-bit value followed by its flag or marker byte. Several
// offsets are read differently by the screens of different cycles; the
// comment gives each reading. Bytes not named here are not read.
namespace fld {

// Cycle parameter area, offsets 6 to 45.
inline constexpr Field X0{6, 3};     // "X0=" of the P and A cycles
inline constexpr Field T1Dw1{9, 1};  // "T1=" (P), "DW1=" (A), "T=" (plain P), "DW=" (plain A, taper, camber)
inline constexpr Field T2Dw2{10, 1}; // "T2=" (P), "DW2=" (A)
inline constexpr Field Fv{11, 3};    // "FV=" of the current program
inline constexpr Field T3Dw3{14, 1}; // "T3=" (P), "DW3=" (A)
inline constexpr Field Pd{15, 1};    // "PD="; also picks the P and A cycles' list variant
inline constexpr Field F1Rin{16, 2}; // "F1=" (P), "RIN=" (A), "F=" (plain P), program-list "SPEED"
inline constexpr Field IncR{17, 1};  // signed: "INCR=" (plain A), "INCP" (program list), "INCL=" (taper)
inline constexpr Field F2Min{18, 2}; // "F2=" (P), "MIN=" (A)
inline constexpr Field IncL{19, 1};  // signed: "INCL=" (plain A, program list), "INCR=" (taper)
inline constexpr Field F3Fin{20, 2}; // "F3=" (P), "FIN=" (A)
inline constexpr Field Finc{22, 2};  // "FINC=" (A)
inline constexpr Field X1{24, 3};    // "X1=" or "Xg=" (P and A)
inline constexpr Field X2{27, 3};    // "X2=" (P and A)
inline constexpr Field Uvr{35, 1};   // "UVR=" (A)
inline constexpr Field IncMult{36, 1}; // "INCM=": increment multiplier 1, 10 or 100 of format 18
inline constexpr Field Oz1{37, 1};     // "Oz1=" (P and A)
inline constexpr Field Oz2{38, 1};     // "Oz2="
inline constexpr Field Oz3{39, 1};     // "Oz3="
inline constexpr Field Oo1{40, 1};     // "Oo1=" (P)
inline constexpr Field Oo2{41, 1};     // "Oo2="
inline constexpr Field Oo3{42, 1};     // "Oo3="
inline constexpr Field ZOff{43, 3};    // "ZOFF=" (P)

// Axis panel and gauge positions.
inline constexpr Field Offset{46, 3};       // the axis panel's "Offset" field, micrometres, whole number
inline constexpr Field RevRight0{52, 3};    // right reversal point, gauge set 0; camber length minuend
inline constexpr Field RevLeft0{55, 3};     // left reversal point, gauge set 0; camber length subtrahend
inline constexpr Field AVMinuend{68, 3};    // minuend of the axis panel's A and V fields
inline constexpr Field GaugeRef{74, 3};     // gauge reference position (the grinding-wheel symbol)
inline constexpr Field ASubtrahend{89, 3};  // subtrahend of the A field
inline constexpr Field VSubtrahend{92, 3};  // subtrahend of the V field
inline constexpr Field AxisSel{97, 1};      // bits 0, 1 axis labels, bit 0 hold X; value 2 lowers the wheel
inline constexpr Field DiaType{110, 1};     // "TYPO=": diameter function variant (text 127 or 128)
inline constexpr Field Zero0{113, 3};       // zero point, gauge set 0; first byte also in the debug line
inline constexpr Field Zero1{116, 3};       // zero point, gauge set 1
inline constexpr Field OpFlags{123, 1};     // operating flags, bits listed below
inline constexpr Field XField4{129, 3};     // the axis panel's X field in its mode 4
inline constexpr Field CountNibble{141, 1}; // high four bits: count after "SETUP ", "ADJ DIA ", "RESET ALL "

// Diameter, taper and camber values.
inline constexpr Field Prum{160, 4}; // "PRUM=" (format 12, bit 0 of 163: four decimals); camber divisor
inline constexpr Field CamberTimes10{163, 1}; // not 0: camber numerator times 10
inline constexpr Field E{164, 3};             // "E=" (taper and camber)
inline constexpr Field Inc{167, 1};           // "INC=" (format 18, scaled by IncMult)
inline constexpr Field DiaPr{168, 4};         // "DIAPR=" (format 12, flag byte 171)
inline constexpr Field Dec{172, 3};           // "DEC="
inline constexpr Field BValue{175, 3};        // "B = " of program-list entry 23
inline constexpr Field FeedOverride{183, 1};  // feed override in per cent (axis panel)
inline constexpr Field Spe1{188, 1};          // "SPE1=" on or off (program group)
inline constexpr Field Kor{189, 1};           // signed: "KOR=" value
inline constexpr Field Sd{192, 3};            // "SD" in millimetres; the value in message 115's question
inline constexpr Field Sp{196, 1};            // "SP" in metres per second
inline constexpr Field Rad{201, 3};           // "RAD=" (radius, format 13)
inline constexpr Field Stg{201, 4};           // "STG=" (taper, format 12, flag byte 204)
inline constexpr Field CorrFactor{214, 3};    // correction factor in 1/10000, shown as "cos = "
inline constexpr Field Abi{223, 1};           // signed: "ABI="
inline constexpr Field Kaud{224, 1};          // signed: "KAUD="
inline constexpr Field Nxd{225, 1};           // "NXD="
inline constexpr Field XBack{227, 3};         // "XBACK="
inline constexpr Field MsgNo{235, 1};         // message: 1-97 errors, 100-255 notices, 199 the LCD text

// Gauge set 1, Z range, analog outputs.
inline constexpr Field RevRight1{236, 3}; // right reversal point, gauge set 1
inline constexpr Field RevLeft1{239, 3};  // left reversal point, gauge set 1
inline constexpr Field ZUpper{242, 3};    // upper end of the Z range
inline constexpr Field ZLower{245, 3};    // lower end of the Z range
inline constexpr Field AOut0{248, 1};     // "AOUT0 ="
inline constexpr Field AOut1{249, 1};     // "AOUT1 ="
inline constexpr Field TypeSel{250, 1};   // "TYPE=" of the radius and taper cycles, 0-3; undims list row 14
inline constexpr Field RadFeed{251, 2};   // "F=" of the radius cycle

// Named state bytes (the diagnostics screen's labels in brackets).
inline constexpr Field Mode{256, 1};    // ["REZIM ="] chooses the screen
inline constexpr Field Program{257, 1}; // ["PROGRAM ="] program number
inline constexpr Field TchStav{258, 1}; // ["TCH_STAV ="] running value, sequence state or selected W position
inline constexpr Field AutStav{259, 1}; // ["AUT_STAV ="] cycle step, 0 when none runs
inline constexpr Field Parametr{260, 1}; // ["PARAMETR ="] selected row of the screen's parameter table
inline constexpr Field ZStav{261, 1};    // ["ZSTAV = "] Z state
inline constexpr Field RunValue = TchStav;
inline constexpr Field CycleStep = AutStav;
inline constexpr Field SelParam = Parametr;
inline constexpr Field ZState = ZStav;

inline constexpr Field XPos{262, 3};        // X position
inline constexpr Field ZPos{265, 3};        // Z position
inline constexpr Field WHighlight{282, 1};  // W cycle: four times the entry to highlight in steps 4 and 5
inline constexpr Field LcdLine1{286, 16};   // first line of the controller's LCD text, 7-bit characters
inline constexpr Field LcdLine2{302, 16};   // second line
inline constexpr Field TaperHigh{318, 1};   // taper step 3: bit 3 highlights "INCL=", bit 4 "INCR="
inline constexpr Field RunMarks{323, 1};    // bit 2: "*" beside the title of the running screens
inline constexpr Field StepFlags{325, 1};   // bit 4: while a step runs no "SET" over "OFFS", no offset wheel
inline constexpr Field Flags334{334, 1};    // bit 0 alert text 99, bit 1 program info text 153; KOR state
inline constexpr Field PgmCycle{335, 1};    // cycle type of the current program; bits 0 and 5 pick its info
inline constexpr Field RevFlags{336, 1};    // reversal and dwell flags, bits listed below
inline constexpr Field DwellRight{337, 1};  // right dwell, seconds
inline constexpr Field DwellLeft{338, 1};   // left dwell, seconds
inline constexpr Field Value152{339, 3};    // value shown after text 152
inline constexpr Field GroupSlots{344, 10}; // program codes of the ten program-group slots
inline constexpr Field Tp{354, 3};          // "TP=" of the program group
inline constexpr Field BluePos{360, 3};     // further position shown by the gauge's blue marker
inline constexpr Field MsgParam{363, 2};    // message parameter word of the "%w" and "%b" escapes
inline constexpr Field Language{365, 1};    // language 0-15; above 16 read as 0
inline constexpr Field DiagAvail{366, 1};   // not 0: diagnostics available ("I/O" label)
inline constexpr Field DiaList{367, 1};     // not 0: diameter screen shows its list; debug-line field
inline constexpr Field Dwsp{368, 3};        // "DWSP" (radius types 2 and 3)
inline constexpr Field RadX{476, 3};        // "X=" of the radius run screen
inline constexpr Field RadZ{479, 3};        // "Z=" of the radius run screen

// Machine parameters "P1=" to "P57=", row by row in the program screen's table.
inline constexpr Field MachParams{512, 74}; // offsets 512 to 585
inline constexpr Field AxisParams{512, 43}; // 512 to 554 also the diagnostics' axis parameters
inline constexpr Field PgmTypes{576, 10};   // cycle types of programs 0 to 9
inline constexpr Field CorrSwitch{560, 1};  // "P32=": not 0 multiplies positions by CorrFactor
inline constexpr Field OptRow17{563, 1};    // "P35=": not 0 undims program-list row 17
inline constexpr Field OptRow18{565, 1};    // "P37=": not 0 undims program-list row 18
inline constexpr Field OverOff{569, 1};     // 0: "Over" offered on the plain P run screen
inline constexpr Field HandWheels{592, 1};  // 2: both an X and a Z hand wheel
inline constexpr Field DwellEnable{596, 1}; // 1: dwell boxes and "SET" over "T" enabled
inline constexpr Field UnitFlag{599, 1};    // not 0: inches (halved values, four decimals)
inline constexpr Field OptKor{600, 1};      // not 0 undims program-list row 15; above 1 KOR shown times 10
inline constexpr Field OptKK{602, 1};       // not 0 undims program-list row 12 ("K/K")
inline constexpr Field DebugLast{603, 1};   // last field of the debug line

// Diagnostics.
inline constexpr Field Inputs{605, 5};       // digital inputs IN1-IN40, bit 0 of 605 is input 1
inline constexpr Field DiagOverride{610, 1}; // "OVERRIDE ="
inline constexpr Field Dressing{611, 1};     // "DRESSING ="
inline constexpr Field Working{612, 1};      // "WORKING  ="
inline constexpr Field Outputs{613, 3};      // digital outputs OUT1-OUT24
inline constexpr Field Xd{614, 1};           // output byte 614 also shown as the signed "Xd"
inline constexpr Field Zd{615, 1};           // output byte 615 also shown as the signed "Zd"

// W cycle position list: "X" followed by k, then a marker byte (0xAA: end).
inline constexpr int WPosCount = 50;
inline constexpr int WEndMark = 0xAA;
constexpr Field WPos(int k) {
    return Field{618 + 4 * k, 4};
} // k = 0 to 49

// Indexed single bytes of the groups above; k counts from 0.
constexpr Field Oz(int k) {
    return Field{Oz1.off + k, 1};
} // k = 0 to 2
constexpr Field Oo(int k) {
    return Field{Oo1.off + k, 1};
} // k = 0 to 2
constexpr Field GroupSlot(int k) {
    return Field{344 + k, 1};
} // k = 0 to 9
constexpr Field PgmType(int k) {
    return Field{576 + k, 1};
} // program k = 0 to 9
constexpr Field InputByte(int k) {
    return Field{605 + k, 1};
} // inputs 8k+1 to 8k+8, k = 0 to 4
constexpr Field OutputByte(int k) {
    return Field{613 + k, 1};
} // outputs 8k+1 to 8k+8, k = 0 to 2

// Bits of OpFlags (offset 123).
inline constexpr int OP_WHEEL_ON_VALUE = 0x01; // hand wheel acts on the value shown or selected
inline constexpr int OP_RESET_ALL = 0x02;      // "RESET ALL " count on the KOR screen
inline constexpr int OP_RES_EEPROM = 0x04;     // "RES" over "EEPROM" on the axis-parameter screen
inline constexpr int OP_WHEEL_ON_Z = 0x08;     // the single hand wheel is on Z
inline constexpr int OP_BADGE_X = 0x10;        // step badge of the X (or parameter) hand wheel
inline constexpr int OP_BADGE_Z = 0x20;        // step badge of the Z hand wheel
inline constexpr int OP_V_FIELD = 0x40;        // V field instead of A; the gauge's blue marker
inline constexpr int OP_SET_KEY = 0x80;        // soft key 1 offers "SET" while no step runs

// Bits of RevFlags (offset 336).
inline constexpr int REV_SHORT = 0x08;       // short markers
inline constexpr int REV_LEFT_DWELL = 0x10;  // left dwell; left marker red
inline constexpr int REV_LEFT_BLINK = 0x20;  // left marker red and blinking
inline constexpr int REV_RIGHT_BLINK = 0x40; // right marker red and blinking
inline constexpr int REV_RIGHT_DWELL = 0x80; // right dwell; right marker red

} // namespace fld

// True when the field lies wholly inside the block.
constexpr bool InBlock(Field f) {
    return f.off >= 0 && f.width > 0 && f.off <= DBUF_SIZE - f.width;
}

} // namespace hmi
