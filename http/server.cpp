// Each connection has a thread of its own, so a slow or silent client holds
// up nobody but itself; the numbers of connections, the bytes of a request
// head and every wait are bounded. A connection first waits for a complete
// request head in its own buffer (at most Limits::headerBytes, each wait at
// most Limits::idleMs), then hands the buffered bytes to cpp-httplib's
// process_request, which reads from that buffer through the Stream below.
#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace hmi::http {

namespace {

const char k431[] = "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
                    "Content-Length: 26\r\nConnection: close\r\n\r\nRequest header too large.\n";
const char k503[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nRetry-After: 5\r\n"
                    "Content-Length: 18\r\nConnection: close\r\n\r\nToo many clients.\n";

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

} // namespace

namespace {
thread_local int t_fd = -1; // the connection served on this thread
} // namespace

bool Server::ClientGone() {
    if (t_fd < 0) return false;
    pollfd p = {t_fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// One connection as cpp-httplib's Stream: a non-blocking socket, TLS on it
// when configured, and a read buffer that holds at least one request head.
class Server::Conn : public httplib::Stream {
  public:
    enum class Head { Ok, Closed, TooLarge };

    Conn(int fd, SSL* ssl, const Limits& limits) : fd_(fd), ssl_(ssl), limits_(limits) {
        buf_.resize(limits.headerBytes + 4096);
        if (ssl_) SSL_set_fd(ssl_, fd_);
    }
    ~Conn() override {
        if (ssl_) {
            if (handshaken_) SSL_shutdown(ssl_); // one try; the peer may be gone
            SSL_free(ssl_);
        }
    }

    // The TLS handshake (nothing for plain HTTP), each wait bounded.
    bool Handshake() {
        if (!ssl_) return true;
        for (;;) {
            int r = SSL_accept(ssl_);
            if (r == 1) return handshaken_ = true;
            if (!Retry(r, limits_.idleMs)) return false;
        }
    }

    // Waits until the buffer holds a whole request head.
    Head AwaitHead() {
        for (;;) {
            const size_t end = HeadEnd();
            if (end > limits_.headerBytes || (end == 0 && len_ - pos_ >= limits_.headerBytes))
                return Head::TooLarge;
            if (end != 0) return Head::Ok;
            if (Fill() <= 0) return Head::Closed;
        }
    }

    // Only GET and HEAD keep the connection: any other request may carry a
    // body that nobody reads.
    bool KeepsAlive() const {
        const char* p = buf_.data() + pos_;
        const size_t n = len_ - pos_;
        return (n > 4 && std::memcmp(p, "GET ", 4) == 0) || (n > 5 && std::memcmp(p, "HEAD ", 5) == 0);
    }

    void SendRaw(const char* text) { write(text, std::strlen(text)); }

    bool is_readable() const override {
        return pos_ < len_ || (ssl_ && SSL_pending(ssl_) > 0) || Wait(POLLIN, limits_.idleMs);
    }
    bool is_writable() const override { return Wait(POLLOUT, limits_.writeMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (pos_ == len_ && Fill() <= 0) return -1;
        const size_t n = std::min(size, len_ - pos_);
        std::memcpy(ptr, buf_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t done = 0;
        while (done < size) {
            const size_t want = size - done;
            ssize_t n;
            if (ssl_) {
                n = SSL_write(ssl_, ptr + done, static_cast<int>(std::min<size_t>(want, 1 << 20)));
                if (n <= 0) {
                    if (!Retry(static_cast<int>(n), limits_.writeMs)) return -1;
                    continue;
                }
            } else {
                n = send(fd_, ptr + done, want, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLOUT, limits_.writeMs))
                        return -1;
                    continue;
                }
            }
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

  private:
    // Offset just past the blank line that ends the head at pos_, or 0.
    size_t HeadEnd() const {
        const char* p = buf_.data() + pos_;
        const size_t n = len_ - pos_;
        for (size_t i = 0; i + 1 < n; ++i) {
            if (p[i] != '\n') continue;
            if (p[i + 1] == '\n') return i + 2;
            if (i + 2 < n && p[i + 1] == '\r' && p[i + 2] == '\n') return i + 3;
        }
        return 0;
    }

    bool Wait(short events, int ms) const {
        pollfd p = {fd_, events, 0};
        for (;;) {
            int r = poll(&p, 1, ms);
            if (r < 0 && errno == EINTR) continue;
            return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
        }
    }

    // After a TLS call returned r: waits as it asks and says whether to try again.
    bool Retry(int r, int ms) const {
        switch (SSL_get_error(ssl_, r)) {
        case SSL_ERROR_WANT_READ: return Wait(POLLIN, ms);
        case SSL_ERROR_WANT_WRITE: return Wait(POLLOUT, ms);
        default: ERR_clear_error(); return false;
        }
    }

    // More bytes into the buffer, waiting up to the idle time: the count, or
    // 0 at the end of the stream, a silent client or an error.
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
                    if (Retry(static_cast<int>(n), limits_.idleMs)) continue;
                    return 0;
                }
            } else {
                n = recv(fd_, buf_.data() + len_, buf_.size() - len_, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    if (Wait(POLLIN, limits_.idleMs)) continue;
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
    bool handshaken_ = false;
    std::vector<char> buf_;
    size_t pos_ = 0, len_ = 0;
};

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

bool Server::Start(const std::string& host, int port, const TlsFiles& tls, const Limits& limits,
                   std::string* error) {
    limits_ = limits;
    // Keep-alive as the connection loop below keeps it; the reply says so.
    set_keep_alive_timeout(limits.idleMs / 1000);
    set_keep_alive_max_count(1000);
    set_payload_max_length(limits.headerBytes);

    if (!tls.cert.empty()) {
        ssl_ = SSL_CTX_new(TLS_server_method());
        if (!ssl_) return *error = SslError("TLS"), false;
        SSL_CTX_set_min_proto_version(ssl_, TLS1_2_VERSION);
        SSL_CTX_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (SSL_CTX_use_certificate_chain_file(ssl_, tls.cert.c_str()) != 1)
            return *error = SslError(("certificate " + tls.cert).c_str()), false;
        if (SSL_CTX_use_PrivateKey_file(ssl_, tls.key.c_str(), SSL_FILETYPE_PEM) != 1)
            return *error = SslError(("key " + tls.key).c_str()), false;
        if (SSL_CTX_check_private_key(ssl_) != 1)
            return *error = SslError("the key does not belong to the certificate"), false;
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
    }
    const int n = add ? ++open_ : --open_;
    if (onConnections) onConnections(n);
}

void Server::AcceptLoop() {
    for (;;) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (stopping_) break;
        if (!(p[0].revents & POLLIN)) continue;
        int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                poll(nullptr, 0, 100); // out of descriptors: let connections end first
            continue;
        }
        if (pending_.load() >= limits_.pending) {
            if (!ssl_) send(fd, k503, sizeof k503 - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            close(fd);
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++pending_;
        Track(fd, true);
        if (!SmallThread::Detach([this, fd] { Serve(fd); })) Finish(fd, true, false); // no thread to be had
    }
}

void Server::Serve(int fd) {
    bool pending = true, client = false;
    t_fd = fd;
    // A write to a client that has gone fails with EPIPE on this thread
    // instead of raising SIGPIPE (TLS writes cannot pass MSG_NOSIGNAL).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    {
        Conn c(fd, ssl_ ? SSL_new(ssl_) : nullptr, limits_);
        if (c.Handshake()) {
            while (!stopping_) {
                const Conn::Head h = c.AwaitHead();
                if (h == Conn::Head::Closed) break;
                if (h == Conn::Head::TooLarge) {
                    c.SendRaw(k431);
                    break;
                }
                if (pending) {
                    pending = false;
                    --pending_;
                    if (clients_.fetch_add(1) >= limits_.clients) {
                        --clients_;
                        c.SendRaw(k503);
                        break;
                    }
                    client = true;
                }
                const bool keep = c.KeepsAlive() && !stopping_;
                bool closed = false;
#if GRIND_HTTPLIB_ADDRESS_ARGS
                // cpp-httplib 0.18 and later take the connection's addresses.
                std::string rip, lip;
                int rport = 0, lport = 0;
                c.get_remote_ip_and_port(rip, rport);
                c.get_local_ip_and_port(lip, lport);
                if (!process_request(c, rip, rport, lip, lport, !keep, closed, nullptr) || closed || !keep) break;
#else
                if (!process_request(c, !keep, closed, nullptr) || closed || !keep) break;
#endif
            }
        }
    }
    t_fd = -1;
    Finish(fd, pending, client);
}

// A connection's end: its counts, its descriptor, its thread.
void Server::Finish(int fd, bool pending, bool client) {
    if (pending) --pending_;
    if (client) --clients_;
    Track(fd, false);
    close(fd);
    std::lock_guard<std::mutex> lock(mu_);
    --threads_;
    done_.notify_all();
}

} // namespace hmi::http
