// SPDX-License-Identifier: MIT
// The remote view's tests against the running program: a TCP client with
// bounded waits, a controller on a pseudo-terminal, grindhmi --headless with
// --http on a loopback port the system picks, and a certificate for HTTPS.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <atomic>
#include <fstream>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include "core/status_block.h"
#include "http/remote_view.h"
#include "platform/virtual_uart.h"
#include "process_fixture.h"

namespace view_test {

using namespace proc_test;
using namespace std::chrono_literals;

inline std::string TempDir() {
    char tmpl[] = "/tmp/grindhmi-view-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The data files of the build tree.
inline const std::string kData = GRIND_DATA_BUILD_DIR;

// A plain blocking TCP connection to the program, every wait bounded.
struct Socket {
    int fd = -1;
    // from: the loopback address to connect from (127.0.0.N), so that a test
    // can stand for several clients; empty: the system's choice.
    explicit Socket(int port, const std::string& from = "") {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!from.empty()) {
            sockaddr_in b{};
            b.sin_family = AF_INET;
            inet_pton(AF_INET, from.c_str(), &b.sin_addr);
            bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Socket() {
        if (fd >= 0) close(fd);
    }
    Socket(Socket&& o) noexcept : fd(o.fd) { o.fd = -1; }
    bool Send(const std::string& s) {
        return fd >= 0 && send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
    }
    // Reads until `want` has arrived (true), or the end, or ms passed.
    bool ReadUntil(const std::string& want, int ms, std::string* got = nullptr) {
        std::string all;
        for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            all.append(buf, size_t(n));
            if (all.find(want) != std::string::npos) break;
        }
        if (got) *got = all;
        return all.find(want) != std::string::npos;
    }
    // Whether the other side closed within ms (everything it sent is dropped).
    bool ClosedWithin(int ms) {
        for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
        }
        return false;
    }
};

inline std::vector<uint8_t> Block(uint8_t mode) {
    std::vector<uint8_t> b(hmi::DBUF_SIZE, 0);
    b[hmi::fld::Mode.off] = mode;
    return b;
}

// The controller: sends the current block every 50 ms until it ends.
struct Controller {
    Pty& com;
    std::vector<uint8_t> block = Block(0);
    std::mutex mu;
    std::atomic<bool> stop{false};
    std::thread t;
    explicit Controller(Pty& c) : com(c) {
        t = std::thread([this] {
            while (!stop) {
                std::vector<uint8_t> f;
                {
                    std::lock_guard<std::mutex> lock(mu);
                    f = hmi::MakeFrame(block.data());
                }
                com.Send(f);
                SleepMs(50);
            }
        });
    }
    ~Controller() {
        stop = true;
        t.join();
    }
    void Set(const std::vector<uint8_t>& b) {
        std::lock_guard<std::mutex> lock(mu);
        block = b;
    }
};

// grindhmi --headless on a pseudo-terminal with --http on a port the system picks.
struct View {
    Pty com;
    std::string dir = TempDir();
    std::string snap = dir + "/snap.png";
    std::string log = dir + "/log";
    std::unique_ptr<Program> p;
    int port = 0;
    std::string scheme = "http";
    explicit View(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--headless", "--port=" + com.slave, "--data=" + kData,
                                         "--snapshot=" + snap, "--http=127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        p = std::make_unique<Program>(args, log);
        const std::regex re("remote view at (https?)://127\\.0\\.0\\.1:([0-9]+)/");
        for (auto end = Clock::now() + 20s; Clock::now() < end && port == 0; SleepMs(20)) {
            std::smatch m;
            const std::string text = ReadAll(log);
            if (std::regex_search(text, m, re)) {
                scheme = m[1];
                port = std::stoi(m[2]);
            }
        }
    }
    httplib::Client Client() {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(5);
        c.set_read_timeout(10);
        return c;
    }
};

// A self-signed certificate for 127.0.0.1 with its key (P-256, or RSA with
// rsa), written as PEM; the key readable by its owner only.
inline void MakeCertificate(const std::string& cert, const std::string& key, bool rsa = false) {
    EVP_PKEY* pk = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pk);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, pk, EVP_sha256());
    FILE* f = std::fopen(cert.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(f, pk, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    chmod(key.c_str(), 0600);
    X509_free(x);
    EVP_PKEY_free(pk);
}

} // namespace view_test
