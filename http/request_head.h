// SPDX-License-Identifier: MIT
// The request heads the remote view answers, checked by our own code before
// any library parses them. The view needs little: GET or HEAD, a path of a
// few characters (and "?frame=N"), Host, Authorization, Origin (for the
// origins allowed to read it cross-origin) and Connection; and OPTIONS
// only as a browser's preflight (with Origin and
// Access-Control-Request-Method, whose two headers it keeps). So a
// head passes only in that shape, and what the library then sees is a head
// rebuilt from those parts alone; every other header (Range, Cookie,
// Upgrade, Accept-Encoding ...) is dropped, so a Range is answered with the
// whole body.
//
//   HeadCheck c = CheckHead(buf, len);   // as the bytes arrive
//   if (c.verdict == HeadCheck::More) ...read more...
//   if (c.verdict == HeadCheck::Refuse) send(RefusalText(c.status))
//   if (c.verdict == HeadCheck::Ok) ...give c.head to the library, skip c.length bytes...
#pragma once
#include <cstddef>
#include <string>

namespace hmi::http {

struct HeadLimits {
    size_t targetBytes = 1024; // the request target; more gets 414
    size_t lineBytes = 4096;   // one header line; more gets 431
    int headers = 40;          // header lines; more get 431
};

struct HeadCheck {
    enum Verdict {
        More,   // no complete head yet, and nothing wrong so far
        Ok,     // a head the view answers
        Refuse, // answered with status and closed
        Http2,  // the HTTP/2 connection preface: answered with a GOAWAY frame and closed
    };
    Verdict verdict = More;
    int status = 0;             // with Refuse: 400, 405, 414, 431 or 505
    size_t length = 0;          // with Ok: bytes of the head, blank line included
    std::string head;           // with Ok: the rebuilt head for the library
    bool keepAlive = false;     // with Ok: the client may send another request after this one
    bool authorization = false; // with Ok: the head carries credentials
};

// Looks at the bytes of a connection from the start of a request; bytes
// after the head (a pipelined request) are not looked at.
HeadCheck CheckHead(const char* p, size_t n, const HeadLimits& limits = {});

// A whole reply to a refused head (it closes the connection).
std::string RefusalText(int status);

// The HTTP/2 frames that answer its preface: an empty SETTINGS and a GOAWAY
// with HTTP_1_1_REQUIRED.
std::string Http2Refusal();

} // namespace hmi::http
