// SPDX-License-Identifier: MIT
// grindboard's command line: its options in one table (options.cpp), the
// broker's and the page's taking the same forms as grindhmi's.
#pragma once
#include <map>
#include <string>
#include "board/board.h"
#include "platform/cmdline.h"

namespace hmi::board {

struct Options {
    std::string mqtt; // HOST[:PORT]
    std::string mqttUser, mqttPasswordFile, mqttCafile;
    std::string prefix = "grindhmi";
    std::string http = "127.0.0.1:8090";
    std::string httpUser, httpPasswordFile, httpCert, httpKey;
    std::string title = "Machines";
    Limits limits;
    std::map<std::string, std::string> links;
    long exitAfterMs = -1;
};

cli::Result ParseOptions(int argc, const char* const* argv, Options& o);

} // namespace hmi::board
