#include "core/status_block.h"

namespace hmi {

uint8_t DBUF[DBUF_SIZE];

} // namespace hmi
