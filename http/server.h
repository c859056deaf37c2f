// SPDX-License-Identifier: MIT
// The remote view's HTTP and HTTPS server: our own accept loop and one thread
// per connection, every connection bounded in number, size and time; each
// request head is checked by our own code (request_head.h) and only a head
// that passes, rebuilt, goes to cpp-httplib, which routes it and writes its
// reply through the handlers set on this object (set_pre_routing_handler
// and the like).
//
//   http::Server s;
//   s.set_pre_routing_handler(...);
//   if (!s.Start("127.0.0.1", 8080, {}, {}, &error)) ...;
//   ... s.Port() ...
//   s.Stop();   // every connection closed, every thread ended
#pragma once
#include <httplib.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <set>
#include <string>
#include "http/client_guard.h"

namespace hmi::http {

struct Limits {
    int clients = 16;           // requests being answered at once; more get 503
    int streams = 12;           // of those, event streams: the rest are always left for the others
    int streamsPerClient = 8;   // event streams of one client (address); more get 503
    int pending = 64;           // connections waiting for a request; past this the longest waiting is dropped
    int lingering = 32;         // refused connections reading for a moment what their client still sends
    size_t headerBytes = 8192;  // request line and headers; more gets 431
    int requestMs = 5000;       // a whole head (and a new connection's TLS handshake) within this of the
                                // connection's start or the end of the reply before; else it is dropped
    int writeMs = 5000;         // a client that takes no byte of its reply for this long is dropped
    int replyMs = 10000;        // a reply (an event stream aside) is taken whole within this, or dropped
    size_t unreadBytes = 65536; // reply bytes the client has not taken; more and it is dropped
    double requestsPerSecond = 200; // per client, with bursts of requestBurst; more get 429 (0: no bound)
    double requestBurst = 400;
};

// A thread with a small stack (256 KiB): the program may lock its memory, and
// a locked stack is resident whole.
class SmallThread {
  public:
    SmallThread() = default;
    explicit SmallThread(std::function<void()> fn); // joined by Join or the destructor
    static bool Detach(std::function<void()> fn);   // false when no thread could be made
    ~SmallThread() { Join(); }
    SmallThread(const SmallThread&) = delete;
    SmallThread& operator=(SmallThread&& o) noexcept;
    void Join();

  private:
    pthread_t id_{};
    bool started_ = false;
};

struct TlsMaterial {
    std::string cert; // PEM certificate chain, in memory; empty: plain HTTP
    std::string key;  // PEM private key, in memory
};

// Whether the certificate chain and the key can serve TLS together. False
// with the reason in *error.
bool CheckTlsMaterial(const TlsMaterial& tls, std::string* error);

class Server : public httplib::Server {
  public:
    Server() = default;
    ~Server() override;

    // Listens on host (a numeric IPv4 or IPv6 address) and port (0: one the
    // system picks). False with the reason in *error.
    bool Start(const std::string& host, int port, const TlsMaterial& tls, const Limits& limits,
               std::string* error);
    void Stop(); // idempotent; waits for every connection's thread
    int Port() const { return port_; }
    bool Tls() const { return ssl_ != nullptr; }

    const Limits& GetLimits() const { return limits_; }

    // On a connection's thread (in a handler or content provider): whether
    // its client has closed its end, so that a long reply can stop early.
    static bool ClientGone();
    // On a connection's thread: the reply being made is an event stream,
    // bounded by what its client leaves unread, not by replyMs.
    static void LongReply();
    // On a connection's thread: the reply being made is small and whole (a
    // picture): its head and body go out together in one send when it ends.
    static void GatherReply();
    // On a connection's thread: its socket (-1 elsewhere).
    static int CurrentSocket();

    // Serves one connected socket on the calling thread as if accepted (for
    // the fuzz target and tests); the socket is closed at the end.
    void ServeConnection(int fd);

    // Called with the number of open connections (counted from accept)
    // whenever it changes, in order, under the server's lock
    // (so it must not call back into the server).
    std::function<void(int)> onConnections;

  private:
    class Conn;
    void AcceptLoop();
    void Serve(int fd);
    void Finish(int fd);
    void Track(int fd, bool add);
    void Wait(int fd, bool add); // into or out of the waiting connections
    void DropOldestWaiting();    // under mu_
    bool RoomForAThread();       // waits (bounded) until a connection may have a thread
    template <class S> static bool Process(S& self, Conn& c, bool close, bool& closed);

    Limits limits_;
    SSL_CTX* ssl_ = nullptr;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    SmallThread acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> open_{0};
    std::atomic<int> clients_{0};
    std::atomic<int> lingering_{0}; // refused connections reading what their client still sends
    std::unique_ptr<RequestRate> rate_;
    std::mutex mu_; // guards fds_ and waiting_; done_ waits on it
    std::condition_variable done_;
    std::set<int> fds_;
    std::map<int, uint64_t> waiting_; // connections waiting for a request, by when they began to
    uint64_t waitSeq_ = 0;
    int threads_ = 0; // connection threads begun and not yet finished
};

} // namespace hmi::http
