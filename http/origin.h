// SPDX-License-Identifier: MIT
// Web origins as browsers send them in `Origin`: scheme://host[:port], and
// the same origin in every spelling that names it. The scheme and the host
// are compared without regard to case, the default port (80 for http, 443
// for https) is the same as none, and an IPv6 address is compared as an
// address, so "HTTPS://Scada.Example:443" is the origin
// "https://scada.example". Nothing else is an origin here: no path, no
// user, no query, not "null", no other scheme.
//
//   std::string o;
//   if (SerialiseOrigin("HTTP://10.0.0.5:1880", &o)) ...  // o == "http://10.0.0.5:1880"
#pragma once
#include <string>
#include <string_view>

namespace hmi::http {

// The origin's one spelling (lower case, no default port, an IPv6 address
// in its shortest form), the form a browser sends; false when text is no
// http or https origin.
bool SerialiseOrigin(std::string_view text, std::string* out);

} // namespace hmi::http
