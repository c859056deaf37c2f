// The remote view's HTTP and HTTPS server: our own accept loop and one thread
// per connection, every connection bounded in number, header size and time;
// cpp-httplib parses each request and writes its reply through the handlers
// set on this object (set_pre_routing_handler and the like).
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
#include <set>
#include <string>

namespace hmi::http {

struct Limits {
    int clients = 16;          // connections that have sent a request; more get 503
    int pending = 64;          // connections still sending their first request; more are turned away
    size_t headerBytes = 8192; // request line and headers; more get 431
    int idleMs = 10000;        // a client that sends nothing for this long while a request is due is dropped
    int writeMs = 10000;       // a client that takes no byte of its reply for this long is dropped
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

struct TlsFiles {
    std::string cert; // PEM certificate chain; empty: plain HTTP
    std::string key;  // PEM private key
};

class Server : public httplib::Server {
  public:
    Server() = default;
    ~Server() override;

    // Listens on host (a numeric IPv4 or IPv6 address) and port (0: one the
    // system picks). False with the reason in *error.
    bool Start(const std::string& host, int port, const TlsFiles& tls, const Limits& limits,
               std::string* error);
    void Stop(); // idempotent; waits for every connection's thread
    int Port() const { return port_; }
    bool Tls() const { return ssl_ != nullptr; }

    // On a connection's thread (in a handler or content provider): whether
    // its client has closed its end, so that a long reply can stop early.
    static bool ClientGone();

    // Called with the number of open connections (counted from accept)
    // whenever it changes, in order, under the server's lock
    // (so it must not call back into the server).
    std::function<void(int)> onConnections;

  private:
    class Conn;
    void AcceptLoop();
    void Serve(int fd);
    void Finish(int fd, bool pending, bool client);
    void Track(int fd, bool add);

    Limits limits_;
    SSL_CTX* ssl_ = nullptr;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    SmallThread acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> open_{0};
    std::atomic<int> pending_{0};
    std::atomic<int> clients_{0};
    std::mutex mu_; // guards fds_; done_ waits on it
    std::condition_variable done_;
    std::set<int> fds_;
    int threads_ = 0;
};

} // namespace hmi::http
