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

// The field map, by name. (Filled in completely by the field-map change.)
namespace fld {
inline constexpr Field Mode{256, 1};
inline constexpr Field Program{257, 1};
inline constexpr Field TchStav{258, 1};
inline constexpr Field AutStav{259, 1};
inline constexpr Field Parametr{260, 1};
inline constexpr Field ZStav{261, 1};
inline constexpr Field MsgNo{235, 1};
inline constexpr Field Flags334{334, 1};
inline constexpr Field Language{365, 1};
inline constexpr Field DiagAvail{366, 1};
inline constexpr Field OpFlags{123, 1};
inline constexpr Field LcdLine1{286, 16};
inline constexpr Field LcdLine2{302, 16};
inline constexpr Field MsgParam{363, 2};
} // namespace fld

} // namespace hmi
