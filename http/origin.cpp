// SPDX-License-Identifier: MIT
#include "http/origin.h"

#include <arpa/inet.h>
#include <cctype>

namespace hmi::http {

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast matters: tolower is undefined for a negative char other than EOF, which a byte
    // above 127 becomes where char is signed.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A host name or an IPv4 address: letters, digits, '-' and '.'.
bool NameHost(std::string_view h) {
    if (h.empty() || h.size() > 253) return false;
    for (unsigned char c : h)
        if (!std::isalnum(c) && c != '-' && c != '.') return false;
    return true;
}

} // namespace

// Cuts the text from the left: scheme, host, then whatever remains must be a port. *out is written
// only on success.
bool SerialiseOrigin(std::string_view text, std::string* out) {
    const size_t sep = text.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string scheme = Lower(text.substr(0, sep));
    if (scheme != "http" && scheme != "https") return false;
    std::string_view rest = text.substr(sep + 3);

    std::string host;
    if (!rest.empty() && rest[0] == '[') { // an IPv6 address, in its shortest form
        const size_t close = rest.find(']');
        if (close == std::string_view::npos || close > 64) return false;
        const std::string addr(rest.substr(1, close - 1));
        in6_addr a{};
        char buf[INET6_ADDRSTRLEN];
        // Parsing and printing again gives one spelling per address: "[0:0:0:0:0:0:0:1]" becomes
        // "[::1]".
        if (inet_pton(AF_INET6, addr.c_str(), &a) != 1 || !inet_ntop(AF_INET6, &a, buf, sizeof buf))
            return false;
        host = "[" + std::string(buf) + "]";
        rest = rest.substr(close + 1);
    } else {
        const size_t end = rest.find(':');
        const std::string_view name = rest.substr(0, end);
        // The name runs to the first ':' or the end, so a '/' or '@' before that fails here.
        if (!NameHost(name)) return false;
        host = Lower(name);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }

    long port = -1; // none
    if (!rest.empty()) {
        // Six characters are the colon and five digits, which keeps stol below from overflowing.
        if (rest[0] != ':' || rest.size() > 6) return false; // a path, a user or a port too long
        for (char c : rest.substr(1))
            if (c < '0' || c > '9') return false;
        // A lone ':' leaves port at -1, the same as none; leading zeros vanish, so ":0080" is 80.
        if (rest.size() > 1) port = std::stol(std::string(rest.substr(1)));
        if (port > 65535) return false;
    }
    if ((scheme == "http" && port == 80) || (scheme == "https" && port == 443)) port = -1;
    *out = scheme + "://" + host + (port >= 0 ? ":" + std::to_string(port) : "");
    return true;
}

} // namespace hmi::http
