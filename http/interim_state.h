// Interim machine state until the machine-state module lands: the JSON and a
// counter that changes with it. Replaced by that module.
#pragma once
#include <cstdint>
#include <string>

namespace hmi::http {

struct StateJson {
    uint64_t changes = 0;
    std::string json;
};
StateJson InterimState();

} // namespace hmi::http
