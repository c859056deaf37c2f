// SPDX-License-Identifier: MIT
// The remote view's request handling whole: the input is what a client
// sends on one connection (any number of pipelined requests, any bytes),
// served by the real RemoteView (with Basic authentication on and one origin
// allowed to read it cross-origin) on the calling thread, exactly as an
// accepted connection is; the output is every
// byte it answers. Whatever comes in, the answer is a sequence of HTTP/1.1
// replies (or the HTTP/2 refusal), a Range is never honoured, and nothing
// crashes, leaks or waits.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include "fuzz_common.h"
#include "http/remote_view.h"
#include "http/request_head.h"
#include "state/state_hub.h"

using namespace hmi;

namespace {

http::RemoteView* View() {
    static http::RemoteView* view = [] {
        const std::string pw = fuzz::ScratchDir() + "/pw";
        fuzz::WriteFile(pw, reinterpret_cast<const uint8_t*>("pw\n"), 3);
        chmod(pw.c_str(), 0600);
        http::Limits limits;
        limits.requestMs = 3600 * 1000; // the connection kept open below is never dropped
        limits.requestsPerSecond = 0;   // every input is answered alike, however many came before
        auto* v = new http::RemoteView;
        if (!v->Start({"127.0.0.1:0", "u", pw, "", "", "fuzz", {"https://a.example"}, false, {}}, limits))
            std::abort();
        // One client stays connected, so that the view keeps its picture and
        // state between inputs rather than waiting for fresh ones each time.
        const int keep = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(v->Port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(keep, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
        MachineState s;
        s.linkUp = true;
        MachineStates().Post(s);
        static uint8_t frame[320 * 240];
        for (int i = 0; i < 50; ++i) { // until the picture and the state are at hand
            frame[0] = uint8_t(i);
            v->Pass(frame, std::chrono::steady_clock::now());
            usleep(10000);
        }
        return v;
    }();
    return view;
}

bool StartsWith(const std::string& s, size_t at, const char* p) {
    return s.compare(at, std::strlen(p), p) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (256u << 10)) return -1;
    http::RemoteView* view = View();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    std::string out;
    std::thread client([&] {
        for (size_t done = 0; done < size;) {
            const ssize_t n = send(sv[1], data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += size_t(n);
        }
        shutdown(sv[1], SHUT_WR);
        char buf[65536];
        for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, 0)) > 0;)
            if (out.size() < (8u << 20)) out.append(buf, size_t(n));
    });
    view->ServeConnection(sv[0]); // closes sv[0]
    client.join();
    close(sv[1]);

    if (out.empty()) return 0; // an incomplete head: nothing to answer
    if (out == http::Http2Refusal()) return 0;
    if (!StartsWith(out, 0, "HTTP/1.1 ")) std::abort();
    // No partial content, whatever Range the input held.
    if (out.find("HTTP/1.1 206") != std::string::npos || out.find("HTTP/1.1 416") != std::string::npos)
        std::abort();
    return 0;
}
