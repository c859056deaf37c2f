// SPDX-License-Identifier: MIT
#include "http/request_head.h"

#include <strings.h>
#include <cstring>

namespace hmi::http {

namespace {

bool Token(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// What an origin-form target may hold: unreserved, sub-delims, ":@/?%".
bool TargetChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("-._~!$&'()*+,;=:@/?%", c) != nullptr;
}

bool Hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A field value: visible characters, blanks and bytes above 0x7F; no control.
bool ValueChar(unsigned char c) {
    return c == '\t' || (c >= 0x20 && c != 0x7F);
}

bool Is(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

HeadCheck Refused(int status) {
    HeadCheck c;
    c.verdict = HeadCheck::Refuse;
    c.status = status;
    return c;
}

// The end of the line starting at i: the index of its '\n', or n. A CR is
// only allowed right before the LF.
size_t LineEnd(const char* p, size_t i, size_t n, bool& bareCr) {
    bareCr = false;
    for (size_t k = i; k < n; ++k) {
        if (p[k] == '\n') return k;
        if (p[k] == '\r' && k + 1 < n && p[k + 1] != '\n') bareCr = true;
    }
    return n;
}

// The request line, whole or in part (complete says which).
HeadCheck RequestLine(const std::string& line, bool complete, const HeadLimits& limits, std::string& method,
                      std::string& target, std::string& version) {
    size_t i = 0;
    while (i < line.size() && Token(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size() && !complete) return i > 16 ? Refused(405) : HeadCheck{};
    if (i == 0 || i >= line.size() || line[i] != ' ') return Refused(i > 16 ? 405 : 400);
    method = line.substr(0, i);
    const size_t t = i + 1;
    size_t e = t;
    while (e < line.size() && line[e] != ' ') ++e;
    if (e - t > limits.targetBytes) return Refused(414);
    if (!complete) return HeadCheck{}; // the rest needs the whole line
    target = line.substr(t, e - t);
    version = e < line.size() ? line.substr(e + 1) : "";
    if (version.empty()) return Refused(505); // no version: a request from before HTTP/1.0
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || version[5] < '0' || version[5] > '9' ||
        version[6] != '.' || version[7] < '0' || version[7] > '9')
        return Refused(400);
    if (method == "PRI" && target == "*" && version == "HTTP/2.0") {
        HeadCheck c;
        c.verdict = HeadCheck::Http2;
        return c;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return Refused(505);
    // OPTIONS only as a browser's preflight of a cross-origin read (CheckHead
    // looks at its headers); any other is refused as every other method is.
    const bool options = method == "OPTIONS";
    if (method != "GET" && method != "HEAD" && !options) return Refused(405);
    if (target.empty() || target[0] != '/') return Refused(options ? 405 : 400);
    for (size_t k = 0; k < target.size(); ++k) {
        const auto c = static_cast<unsigned char>(target[k]);
        if (!TargetChar(c)) return Refused(400);
        if (c == '%' && (k + 2 >= target.size() || !Hex(target[k + 1]) || !Hex(target[k + 2])))
            return Refused(400);
    }
    HeadCheck c;
    c.verdict = HeadCheck::Ok;
    return c;
}

std::string Trim(const char* p, size_t a, size_t b) {
    while (a < b && (p[a] == ' ' || p[a] == '\t')) ++a;
    while (b > a && (p[b - 1] == ' ' || p[b - 1] == '\t')) --b;
    return std::string(p + a, b - a);
}

} // namespace

HeadCheck CheckHead(const char* p, size_t n, const HeadLimits& limits) {
    size_t i = 0;
    // Blank lines before a request are skipped (a client may end the one before with an extra CRLF).
    while (i < n && (p[i] == '\n' || (p[i] == '\r' && (i + 1 == n || p[i + 1] == '\n')))) ++i;
    if (i == n) return i > limits.lineBytes ? Refused(400) : HeadCheck{};

    bool bareCr = false;
    size_t end = LineEnd(p, i, n, bareCr);
    if (bareCr) return Refused(400);
    const bool complete = end < n;
    size_t lineLen = end - i;
    if (lineLen && p[i + lineLen - 1] == '\r') --lineLen;
    std::string method, target, version;
    HeadCheck line = RequestLine(std::string(p + i, lineLen), complete, limits, method, target, version);
    if (lineLen > limits.targetBytes + 32) return Refused(414);
    if (line.verdict != HeadCheck::Ok || !complete) return line;

    const bool preflight = method == "OPTIONS";
    std::string host, auth, origin, askMethod, askHeaders;
    int hosts = 0, auths = 0, origins = 0, askMethods = 0, headers = 0;
    bool close = false, keepAliveAsked = false;
    for (i = end + 1;;) {
        end = LineEnd(p, i, n, bareCr);
        if (bareCr) return Refused(400);
        if (end - i > limits.lineBytes) return Refused(431);
        if (end == n) return HeadCheck{}; // the line is not complete yet
        size_t stop = end;
        if (stop > i && p[stop - 1] == '\r') --stop;
        if (stop == i) break; // the blank line: the head is complete
        if (++headers > limits.headers) return Refused(431);
        if (p[i] == ' ' || p[i] == '\t') return Refused(400); // a folded line
        size_t colon = i;
        while (colon < stop && Token(static_cast<unsigned char>(p[colon]))) ++colon;
        if (colon == i || colon == stop || p[colon] != ':') return Refused(400);
        for (size_t k = colon + 1; k < stop; ++k)
            if (!ValueChar(static_cast<unsigned char>(p[k]))) return Refused(400);
        const std::string name(p + i, colon - i);
        const std::string value = Trim(p, colon + 1, stop);
        if (Is(name, "Host")) {
            ++hosts;
            host = value;
        } else if (Is(name, "Authorization")) {
            ++auths;
            auth = value;
        } else if (Is(name, "Origin")) { // the origins allowed to read cross-origin
            ++origins;
            origin = value;
        } else if (preflight && Is(name, "Access-Control-Request-Method")) {
            ++askMethods;
            askMethod = value;
        } else if (preflight && Is(name, "Access-Control-Request-Headers")) {
            askHeaders += (askHeaders.empty() || value.empty() ? "" : ", ") + value; // a list, perhaps in parts
        } else if (Is(name, "Connection")) {
            for (size_t a = 0; a <= value.size();) {
                size_t b = value.find(',', a);
                if (b == std::string::npos) b = value.size();
                const std::string opt = Trim(value.c_str(), a, b);
                if (Is(opt, "close")) close = true;
                if (Is(opt, "keep-alive")) keepAliveAsked = true;
                a = b + 1;
            }
        } else if (Is(name, "Transfer-Encoding")) {
            return Refused(preflight ? 405 : 400); // no body comes with GET or HEAD, nor with a preflight
        } else if (Is(name, "Content-Length")) {
            if (value != "0") return Refused(preflight ? 405 : 400);
        }
        // Everything else (Range among them) the view does not use: dropped.
        i = end + 1;
    }
    const bool http11 = version == "HTTP/1.1";
    if (hosts > 1 || auths > 1 || origins > 1 || (http11 && hosts == 0)) return Refused(400);
    if (preflight && (origins != 1 || askMethods != 1)) return Refused(405); // not a preflight

    HeadCheck c;
    c.verdict = HeadCheck::Ok;
    c.length = end + 1;
    c.keepAlive = !close && (http11 || keepAliveAsked);
    c.authorization = auths == 1;
    c.head = method + " " + target + " " + version + "\r\n";
    if (hosts) c.head += "Host: " + host + "\r\n";
    if (auths) c.head += "Authorization: " + auth + "\r\n";
    if (origins) c.head += "Origin: " + origin + "\r\n";
    if (preflight) {
        c.head += "Access-Control-Request-Method: " + askMethod + "\r\n";
        if (!askHeaders.empty()) c.head += "Access-Control-Request-Headers: " + askHeaders + "\r\n";
    }
    if (!c.keepAlive)
        c.head += "Connection: close\r\n";
    else if (!http11)
        c.head += "Connection: Keep-Alive\r\n";
    c.head += "\r\n";
    return c;
}

std::string RefusalText(int status) {
    const char* reason = "Bad Request";
    const char* text = "Bad request.\n";
    const char* extra = "";
    switch (status) {
    case 405:
        reason = "Method Not Allowed";
        text = "Read-only: only GET.\n";
        extra = "Allow: GET, HEAD\r\n";
        break;
    case 414:
        reason = "URI Too Long";
        text = "Request target too long.\n";
        break;
    case 429:
        reason = "Too Many Requests";
        text = "Too many requests.\n";
        extra = "Retry-After: 1\r\n";
        break;
    case 431:
        reason = "Request Header Fields Too Large";
        text = "Request header too large.\n";
        break;
    case 503:
        reason = "Service Unavailable";
        text = "Too many clients.\n";
        extra = "Retry-After: 5\r\n";
        break;
    case 505:
        reason = "HTTP Version Not Supported";
        text = "Only HTTP/1.0 and HTTP/1.1.\n";
        break;
    default: status = 400;
    }
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(std::strlen(text)) +
           "\r\nConnection: close\r\n\r\n" + text;
}

std::string Http2Refusal() {
    // SETTINGS: length 0, type 4, no flags, stream 0. GOAWAY: length 8, type
    // 7, stream 0, last stream 0, error HTTP_1_1_REQUIRED (0xd).
    static const char frames[] = "\0\0\0\4\0\0\0\0\0"
                                 "\0\0\x08\x07\0\0\0\0\0"
                                 "\0\0\0\0\0\0\0\x0d";
    return std::string(frames, sizeof frames - 1);
}

} // namespace hmi::http
