// SPDX-License-Identifier: MIT
// Each connection has a thread of its own, so a slow or silent client holds
// up nobody but itself; the numbers of connections, the bytes of a request
// head and every wait are bounded, and so is the whole time from a
// connection's start (or its last reply) to a complete head. A connection
// waits for a request head in its own buffer, our check looks at it as the
// lines arrive, and only a head that passes goes, rebuilt, to cpp-httplib's
// process_request through the Stream below.
#include "http/server.h"
#include "http/request_head.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace hmi::http {

namespace {

using Clock = std::chrono::steady_clock;

std::string SslError(const char* what) {
    char buf[256];
    unsigned long e = ERR_get_error();
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return std::string(what) + ": " + (e ? buf : "failed");
}

void Address(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    ip.clear();
    port = 0;
    if ((peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n)
              : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n)) != 0)
        return;
    char buf[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf);
        port = ntohs(v6->sin6_port);
    }
    ip = buf;
}

// TLS 1.2 suites with forward secrecy and an AEAD cipher; TLS 1.3 has only such.
const char kCiphers[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The certificate chain and the key from memory into the context.
bool UseMaterial(SSL_CTX* ctx, const TlsMaterial& tls, std::string* error) {
    BIO* b = BIO_new_mem_buf(tls.cert.data(), int(tls.cert.size()));
    X509* leaf = b ? PEM_read_bio_X509_AUX(b, nullptr, nullptr, nullptr) : nullptr;
    bool ok = leaf && SSL_CTX_use_certificate(ctx, leaf) == 1;
    X509_free(leaf);
    if (!ok) {
        BIO_free(b);
        return *error = SslError("certificate"), false;
    }
    SSL_CTX_clear_chain_certs(ctx);
    while (X509* ca = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
        if (SSL_CTX_add0_chain_cert(ctx, ca) != 1) {
            X509_free(ca);
            BIO_free(b);
            return *error = SslError("certificate chain"), false;
        }
    }
    ERR_clear_error(); // the end of the chain
    BIO_free(b);
    b = BIO_new_mem_buf(tls.key.data(), int(tls.key.size()));
    EVP_PKEY* key = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    ok = key && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    EVP_PKEY_free(key);
    if (!ok) return *error = SslError("key"), false;
    if (SSL_CTX_check_private_key(ctx) != 1)
        return *error = SslError("the key does not belong to the certificate"), false;
    return true;
}

} // namespace

bool CheckTlsMaterial(const TlsMaterial& tls, std::string* error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return *error = SslError("TLS"), false;
    const bool ok = UseMaterial(ctx, tls, error);
    SSL_CTX_free(ctx);
    return ok;
}

namespace {
thread_local int t_fd = -1;                             // the connection served on this thread
thread_local Clock::time_point* t_replyUntil = nullptr; // and its reply's deadline
thread_local bool* t_holding = nullptr;                 // and whether its reply is gathered
} // namespace

bool Server::ClientGone() {
    if (t_fd < 0) return false;
    pollfd p = {t_fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// One connection as cpp-httplib's Stream: a non-blocking socket, TLS on it
// when configured, and a read buffer that holds at least one request head.
// The library reads the head that our check rebuilt, never the client's.
class Server::Conn : public httplib::Stream {
  public:
    enum class Head { Ok, Closed, Refused };

    Conn(int fd, SSL* ssl, const Limits& limits) : fd_(fd), ssl_(ssl), limits_(limits) {
        buf_.resize(limits.headerBytes + 4096);
        if (ssl_) SSL_set_fd(ssl_, fd_);
    }
    ~Conn() override {
        if (ssl_) {
            if (handshaken_ && !shut_) SSL_shutdown(ssl_); // one try; the peer may be gone
            SSL_free(ssl_);
        }
    }

    // Until when the next head (and the handshake before the first) may take.
    void SetDeadline(Clock::time_point t) { deadline_ = t; }
    // Until when the reply now begun may take; max: an event stream.
    void SetReplyDeadline(Clock::time_point t) { replyUntil_ = t; }
    Clock::time_point* ReplyDeadline() { return &replyUntil_; }

    // The TLS handshake (nothing for plain HTTP), within the deadline.
    bool Handshake() {
        if (!ssl_) return true;
        for (;;) {
            int r = SSL_accept(ssl_);
            if (r == 1) return handshaken_ = true;
            if (!Retry(r, true)) return false;
        }
    }

    // Waits until the buffer holds a whole request head that passes the
    // check (*check says what came); Refused with the reply to send in *check.
    Head AwaitHead(HeadCheck* check) {
        staged_.clear();
        stagedPos_ = 0;
        bool look = true;
        for (;;) {
            if (look) {
                *check = CheckHead(buf_.data() + pos_, len_ - pos_);
                if (check->verdict == HeadCheck::Ok) {
                    if (check->length > limits_.headerBytes) return TooLarge(check);
                    staged_ = check->head;
                    pos_ += check->length;
                    return Head::Ok;
                }
                if (check->verdict != HeadCheck::More) return Head::Refused;
            }
            if (len_ - pos_ >= limits_.headerBytes) return TooLarge(check);
            const size_t before = len_ - pos_;
            const ssize_t n = Fill();
            if (n <= 0) return Head::Closed;
            // Looked at again when a line ended, or while the first line is incomplete.
            const char* from = buf_.data() + pos_;
            look = std::memchr(from + before, '\n', size_t(n)) != nullptr ||
                   std::memchr(from, '\n', before) == nullptr;
        }
    }

    // Answers a refused request and closes. When the client has sent more
    // than was read (a body, further requests), or may still send a body
    // (a method refused), that is read for a moment
    // and dropped, so that it gets to read the answer rather than a reset;
    // at most limits.lingering connections do so at once, the others close at once.
    void Refuse(const std::string& text, std::atomic<int>& lingering, bool bodyMayFollow = false) {
        write(text.data(), text.size());
        if (ssl_) {
            if (handshaken_) SSL_shutdown(ssl_);
            shut_ = true;
        } else {
            shutdown(fd_, SHUT_WR);
        }
        int queued = 0;
        // Only what the kernel still holds would turn the close into a reset.
        const bool more = bodyMayFollow || (ssl_ && SSL_pending(ssl_) > 0) ||
                          (ioctl(fd_, SIOCINQ, &queued) == 0 && queued > 0);
        if (!more) return;
        if (lingering.fetch_add(1) >= limits_.lingering) {
            --lingering;
            return;
        }
        Linger();
        --lingering;
    }

  private:
    void Linger() {
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        char sink[4096];
        for (size_t dropped = 0; dropped < 65536;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || !Wait(POLLIN, int(left))) break;
            const ssize_t n = ssl_ ? SSL_read(ssl_, sink, sizeof sink) : recv(fd_, sink, sizeof sink, 0);
            if (n <= 0 && !(ssl_ && SSL_get_error(ssl_, int(n)) == SSL_ERROR_WANT_READ)) break;
            if (n > 0) dropped += size_t(n);
        }
        ERR_clear_error();
    }

  public:
    bool is_readable() const override { return stagedPos_ < staged_.size(); }
    bool is_writable() const override { return Wait(POLLOUT, limits_.writeMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (stagedPos_ >= staged_.size()) return -1; // the library reads no body
        const size_t n = std::min(size, staged_.size() - stagedPos_);
        std::memcpy(ptr, staged_.data() + stagedPos_, n);
        stagedPos_ += n;
        return static_cast<ssize_t>(n);
    }

    // For a reply its handler asked to gather (GatherReply), the writes (the
    // library sends the head and the body apart) are kept, up to kHeld, and
    // go out in one send at the reply's end: one segment for a picture
    // instead of two. Anything larger goes out as it comes.
    bool* Holding() { return &holding_; }
    bool Release() {
        holding_ = false;
        if (held_.empty()) return true;
        const bool ok = Send(held_.data(), held_.size()) == ssize_t(held_.size());
        held_.clear();
        return ok;
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (holding_ && held_.size() + size <= kHeld) {
            held_.append(ptr, size);
            return ssize_t(size);
        }
        if (!held_.empty()) {
            const bool ok = Send(held_.data(), held_.size()) == ssize_t(held_.size());
            held_.clear();
            if (!ok) return -1;
        }
        return Send(ptr, size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

  private:
    static constexpr size_t kHeld = 16 * 1024;

    ssize_t Send(const char* ptr, size_t size) {
        size_t done = 0;
        while (done < size) {
            if (Clock::now() > replyUntil_) return -1;
            const size_t want = size - done;
            ssize_t n;
            if (ssl_) {
                n = SSL_write(ssl_, ptr + done, static_cast<int>(std::min<size_t>(want, 1 << 20)));
                if (n <= 0) {
                    if (!Retry(static_cast<int>(n), false)) return -1;
                    continue;
                }
            } else {
                n = send(fd_, ptr + done, want, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLOUT, WriteWait())) return -1;
                    continue;
                }
            }
            done += static_cast<size_t>(n);
            if (!Taken()) return -1;
        }
        return static_cast<ssize_t>(size);
    }

    Head TooLarge(HeadCheck* check) {
        *check = HeadCheck{};
        check->verdict = HeadCheck::Refuse;
        check->status = 431;
        return Head::Refused;
    }

    // Milliseconds left until the head's deadline (0 when it has passed).
    int HeadWait() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        return left > 0 ? int(left) : 0;
    }
    int WriteWait() const {
        if (replyUntil_ == Clock::time_point::max()) return limits_.writeMs;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(replyUntil_ - Clock::now()).count();
        return int(std::max<long long>(0, std::min<long long>(left, limits_.writeMs)));
    }

    // What the kernel still holds for the client is within the bound. Past
    // it, an event stream's client is not reading and is dropped at once; a
    // reply larger than the bound (a day's trend, a capture: one send hands
    // the kernel all it takes) gives its client writeMs to take it down.
    bool Taken() const {
        const bool stream = replyUntil_ == Clock::time_point::max();
        const auto until = Clock::now() + std::chrono::milliseconds(WriteWait());
        for (;;) {
            int queued = 0;
            if (ioctl(fd_, SIOCOUTQ, &queued) != 0 || size_t(queued) <= limits_.unreadBytes) return true;
            if (stream || Clock::now() >= until) return false;
            poll(nullptr, 0, 1);
        }
    }

    bool Wait(short events, int ms) const {
        if (ms <= 0) return false;
        pollfd p = {fd_, events, 0};
        for (;;) {
            int r = poll(&p, 1, ms);
            if (r < 0 && errno == EINTR) continue;
            return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
        }
    }

    // After a TLS call returned r: waits as it asks (for a head or a
    // handshake within the deadline, for a reply within the write bound)
    // and says whether to try again.
    bool Retry(int r, bool reading) const {
        const int ms = reading ? HeadWait() : WriteWait();
        switch (SSL_get_error(ssl_, r)) {
        case SSL_ERROR_WANT_READ: return Wait(POLLIN, ms);
        case SSL_ERROR_WANT_WRITE: return Wait(POLLOUT, ms);
        default: ERR_clear_error(); return false;
        }
    }

    // More bytes into the buffer, waiting until the deadline: the count, or
    // 0 at the end of the stream, a client too slow or an error.
    ssize_t Fill() {
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
            len_ -= pos_;
            pos_ = 0;
        }
        if (len_ == buf_.size()) return 0;
        for (;;) {
            ssize_t n;
            if (ssl_) {
                n = SSL_read(ssl_, buf_.data() + len_, static_cast<int>(buf_.size() - len_));
                if (n <= 0) {
                    if (Retry(static_cast<int>(n), true)) continue;
                    return 0;
                }
            } else {
                n = recv(fd_, buf_.data() + len_, buf_.size() - len_, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    if (Wait(POLLIN, HeadWait())) continue;
                    return 0;
                }
                if (n <= 0) return 0;
            }
            len_ += static_cast<size_t>(n);
            return n;
        }
    }

    int fd_;
    SSL* ssl_;
    Limits limits_;
    bool handshaken_ = false, shut_ = false;
    std::vector<char> buf_;
    size_t pos_ = 0, len_ = 0;
    std::string staged_; // the checked head, for the library
    size_t stagedPos_ = 0;
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::time_point replyUntil_ = Clock::time_point::max();
    bool holding_ = false;
    std::string held_; // a reply's writes, gathered (Hold)
};

int Server::CurrentSocket() {
    return t_fd;
}

void Server::LongReply() {
    if (t_replyUntil) *t_replyUntil = Clock::time_point::max();
}

void Server::GatherReply() {
    if (t_holding) *t_holding = true;
}

namespace {
void* RunThread(void* arg) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}
} // namespace

static bool Create(pthread_t* id, std::function<void()> fn, bool detached) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* arg = new std::function<void()>(std::move(fn));
    const bool ok = pthread_create(id, &attr, RunThread, arg) == 0;
    if (!ok) delete arg;
    pthread_attr_destroy(&attr);
    return ok;
}

SmallThread::SmallThread(std::function<void()> fn) {
    started_ = Create(&id_, std::move(fn), false);
}

bool SmallThread::Detach(std::function<void()> fn) {
    pthread_t id;
    return Create(&id, std::move(fn), true);
}

SmallThread& SmallThread::operator=(SmallThread&& o) noexcept {
    Join();
    id_ = o.id_;
    started_ = o.started_;
    o.started_ = false;
    return *this;
}

void SmallThread::Join() {
    if (started_) pthread_join(id_, nullptr);
    started_ = false;
}

Server::~Server() {
    Stop();
}

bool Server::Start(const std::string& host, int port, const TlsMaterial& tls, const Limits& limits,
                   std::string* error) {
    limits_ = limits;
    rate_ = std::make_unique<RequestRate>(limits.requestsPerSecond, limits.requestBurst);
    // Keep-alive as the connection loop below keeps it; the reply says so.
    set_keep_alive_timeout(std::max(1, limits.requestMs / 1000));
    set_keep_alive_max_count(1000);
    set_payload_max_length(0);

    if (!tls.cert.empty()) {
        ssl_ = SSL_CTX_new(TLS_server_method());
        if (!ssl_) return *error = SslError("TLS"), false;
        SSL_CTX_set_min_proto_version(ssl_, TLS1_2_VERSION);
        SSL_CTX_set_options(ssl_, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                      SSL_OP_CIPHER_SERVER_PREFERENCE);
        SSL_CTX_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (SSL_CTX_set_cipher_list(ssl_, kCiphers) != 1) return *error = SslError("TLS ciphers"), false;
        if (!UseMaterial(ssl_, tls, error)) return false;
    }

    sockaddr_storage a{};
    socklen_t alen = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        alen = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        alen = sizeof *v6;
    } else {
        return *error = "not a numeric address: " + host, false;
    }
    listen_ = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    if (listen_ < 0 || setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(listen_, reinterpret_cast<sockaddr*>(&a), alen) != 0 || ::listen(listen_, 64) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        Stop();
        return false;
    }
    std::string ip;
    Address(listen_, false, ip, port_);
    svr_sock_ = listen_; // cpp-httplib ends content providers when this is invalid again
    acceptor_ = SmallThread([this] { AcceptLoop(); });
    return true;
}

void Server::Stop() {
    stopping_ = true;
    svr_sock_ = INVALID_SOCKET;
    if (wake_[1] >= 0) {
        char c = 0;
        ssize_t n = ::write(wake_[1], &c, 1);
        (void)n;
    }
    acceptor_.Join();
    std::unique_lock<std::mutex> lock(mu_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR); // every wait on them ends now
    done_.wait(lock, [this] { return threads_ == 0; });
    lock.unlock();
    for (int* fd : {&listen_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (ssl_) SSL_CTX_free(ssl_);
    ssl_ = nullptr;
}

// Under the lock, so that the callbacks see the counts in their order.
void Server::Track(int fd, bool add) {
    std::lock_guard<std::mutex> lock(mu_);
    if (add) {
        fds_.insert(fd);
        ++threads_;
    } else {
        fds_.erase(fd);
        waiting_.erase(fd);
    }
    const int n = add ? ++open_ : --open_;
    if (onConnections) onConnections(n);
}

// A connection that waits for a request holds a place among limits_.pending;
// when they are all taken, the one that has waited longest is dropped (its
// thread sees its socket shut and ends), so that patient clients that never
// finish a request cannot keep a quick one out.
void Server::Wait(int fd, bool add) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!add) {
        waiting_.erase(fd);
        return;
    }
    while (!waiting_.empty() && int(waiting_.size()) >= limits_.pending) DropOldestWaiting();
    waiting_[fd] = ++waitSeq_;
}

void Server::DropOldestWaiting() {
    auto oldest = waiting_.begin();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (it->second < oldest->second) oldest = it;
    shutdown(oldest->first, SHUT_RDWR);
    waiting_.erase(oldest);
}

// The connection threads are bounded by what they can be doing: waiting for
// a request (pending), answering one (clients) or reading what a refused
// client still sends (lingering). A thread that was told to end (its
// connection dropped or refused) still counts until it has; when the
// process gets little CPU time, those would pile up behind an acceptor that
// makes threads faster than they end. So at the bound nothing is accepted
// (the kernel holds new connections in the listen queue) until a thread has
// ended; when all the waiting places are taken, the longest waiting is
// dropped first, as a new connection would drop it.
bool Server::RoomForAThread() {
    const int most = limits_.pending + limits_.clients + limits_.lingering;
    std::unique_lock<std::mutex> lock(mu_);
    if (threads_ < most) return true;
    if (!waiting_.empty() && int(waiting_.size()) >= limits_.pending) DropOldestWaiting();
    done_.wait_for(lock, std::chrono::milliseconds(100), [&] { return threads_ < most || stopping_; });
    return threads_ < most;
}

void Server::AcceptLoop() {
    for (;;) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (stopping_) break;
        if (!(p[0].revents & POLLIN) || !RoomForAThread()) continue;
        int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                poll(nullptr, 0, 100); // out of descriptors: let connections end first
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Track(fd, true);
        Wait(fd, true);
        if (!SmallThread::Detach([this, fd] { Serve(fd); })) Finish(fd); // no thread to be had
    }
}

void Server::ServeConnection(int fd) {
    Track(fd, true);
    Wait(fd, true);
    Serve(fd);
}

// cpp-httplib 0.18 takes the two addresses as arguments, 0.11 asks the stream.
template <class S> bool Server::Process(S& self, Conn& c, bool close, bool& closed) {
    if constexpr (requires {
                      self.process_request(c, std::string(), 0, std::string(), 0, close, closed, nullptr);
                  }) {
        std::string remote, local;
        int remotePort = 0, localPort = 0;
        c.get_remote_ip_and_port(remote, remotePort);
        c.get_local_ip_and_port(local, localPort);
        return self.process_request(c, remote, remotePort, local, localPort, close, closed, nullptr);
    } else {
        return self.process_request(c, close, closed, nullptr);
    }
}

void Server::Serve(int fd) {
    t_fd = fd;
    // A write to a client that has gone fails with EPIPE on this thread
    // instead of raising SIGPIPE (TLS writes cannot pass MSG_NOSIGNAL).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::string ip;
    int port = 0;
    Address(fd, true, ip, port);
    const std::string client = ClientKey(ip);
    {
        Conn c(fd, ssl_ ? SSL_new(ssl_) : nullptr, limits_);
        t_replyUntil = c.ReplyDeadline();
        t_holding = c.Holding();
        c.SetDeadline(Clock::now() + std::chrono::milliseconds(limits_.requestMs));
        if (c.Handshake()) {
            while (!stopping_) {
                HeadCheck h;
                const Conn::Head got = c.AwaitHead(&h);
                if (got == Conn::Head::Closed) break;
                if (got == Conn::Head::Refused) {
                    c.Refuse(h.verdict == HeadCheck::Http2 ? Http2Refusal() : RefusalText(h.status),
                             lingering_, h.status == 405 || h.status == 400);
                    break;
                }
                Wait(fd, false);
                if (!rate_->Allow(client, Clock::now())) {
                    c.Refuse(RefusalText(429), lingering_);
                    break;
                }
                if (clients_.fetch_add(1) >= limits_.clients) {
                    --clients_;
                    c.Refuse(RefusalText(503), lingering_);
                    break;
                }
                const bool keep = h.keepAlive && !stopping_;
                bool closed = false;
                c.SetReplyDeadline(Clock::now() + std::chrono::milliseconds(limits_.replyMs));
                bool ok = Process(*this, c, !keep, closed);
                ok = c.Release() && ok;
                --clients_;
                if (!ok || closed || !keep) break;
                Wait(fd, true);
                c.SetDeadline(Clock::now() + std::chrono::milliseconds(limits_.requestMs));
            }
        }
        t_replyUntil = nullptr;
        t_holding = nullptr;
    }
    t_fd = -1;
    Finish(fd);
}

// A connection's end: its counts, its descriptor, its thread.
void Server::Finish(int fd) {
    Track(fd, false);
    close(fd);
    std::lock_guard<std::mutex> lock(mu_);
    --threads_;
    done_.notify_all();
}

} // namespace hmi::http
