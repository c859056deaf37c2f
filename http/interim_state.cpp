/*
 * Takes the link text and the change number from one load of comerr, so they agree.
 */
#include "http/interim_state.h"

#include <unistd.h>
#include <nlohmann/json.hpp>
#include "link/link.h"

namespace hmi::http {

// The last byte of host stays zero, ending a cut name.
StateJson InterimState() {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    const int down = comerr.load();
    nlohmann::json j = {{"machine", host}, {"link", down ? "down" : "up"}, {"message", ""}};
    return {uint64_t(down), j.dump()};
}

} // namespace hmi::http
