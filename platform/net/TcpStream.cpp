/*
 * Runs a TCP connection as an input and an output stream over one shared core, which holds the
 * descriptor and the connect state. The first open() starts the connect; its result reaches the
 * streams already opening, and a stream opened later picks up the stored result. After that, loop
 * sources turn socket readiness into delegate events: the read source stays registered, while the
 * write source fires once and is armed again by writes or failed room checks. Callbacks queued on
 * the loop hold a weak token that close() replaces, so late ones do nothing. The listener
 * separately hands accepted descriptors to its callback.
 */
#include "platform/net/TcpStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

NetError NetError::posix(int err, const std::string& what) {
    return NetError{kPosixErrorDomain, err, what + ": " + std::strerror(err)};
}

namespace {
void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}
}  // namespace

// What both streams of a pair share: the descriptor and the state of its connect().
class TcpSocketCore {
public:
    enum class Conn { Idle, Connecting, Connected, Failed };

    ~TcpSocketCore() {
        if (fd >= 0) ::close(fd);
    }

    // First open of either stream: starts connecting (or notes that the socket is connected).
    void beginConnect(RunLoop& loop) {
        // Only the first open() of a pair gets past this; an accepted socket starts as Connected
        // and never does.
        if (conn != Conn::Idle) return;
        fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            connectFailed(errno);
            return;
        }
        setNonBlocking(fd);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), addrLen) == 0) {
            conn = Conn::Connected;
            return;
        }
        // EINPROGRESS is the normal answer of a non-blocking connect; any other error is final.
        if (errno != EINPROGRESS) {
            connectFailed(errno);
            return;
        }
        conn = Conn::Connecting;
        connectLoop = &loop;
        std::weak_ptr<bool> alive = aliveToken;
        connectSource = loop.addWritableFdSource(fd, [this, alive] {
            if (alive.expired()) return;
            connectLoop->removeFdSource(connectSource);
            connectSource = 0;
            // Becoming writable says only that the connect ended; SO_ERROR says whether it
            // succeeded.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                connectFailed(err);
                return;
            }
            connectSucceeded();
        });
    }

    // The connect has finished (the socket is writable): its streams are open from now on. Told
    // from the loop when a caller in the middle of its own work found the connect done.
    void connectSucceeded(bool tellFromLoop = false) {
        // The source is still registered when waitUntilWritable() noticed the connect first;
        // removing it prevents a second completion.
        if (connectSource) connectLoop->removeFdSource(connectSource);
        connectSource = 0;
        conn = Conn::Connected;
        // A stream not yet opened is skipped here and finds Connected in its own open().
        for (Stream* s : streams)
            if (s && s->status_ == StreamStatus::Opening) s->openCompleted(tellFromLoop);
    }

    void connectFailed(int err) {
        conn = Conn::Failed;
        connectErr = err;
        for (Stream* s : streams)
            if (s && s->status_ == StreamStatus::Opening) s->fail(err, "connect");
    }

    // A stream closed or went away: half-close on the output's close, release at the second.
    void streamClosed(bool input) {
        // Input is bit 1, output bit 2. If the output closes first, the mask is 2 and the peer
        // sees the end of our data while the input can still read; the input's close makes it 3
        // and releases the descriptor. Stream::close() calls this once per stream.
        closedMask |= input ? 1 : 2;
        if (!input && fd >= 0 && conn == Conn::Connected) ::shutdown(fd, SHUT_WR);
        if (closedMask == 3) {
            if (connectSource) connectLoop->removeFdSource(connectSource);
            connectSource = 0;
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

    int fd = -1;
    Conn conn = Conn::Idle;
    int connectErr = 0;
    sockaddr_storage addr{};
    socklen_t addrLen = 0;
    // Not owning: each stream enters itself in its constructor and clears its slot in its
    // destructor.
    Stream* streams[2] = {nullptr, nullptr};  // input, output
    int closedMask = 0;
    RunLoop* connectLoop = nullptr;
    int connectSource = 0;
    // Expires with the core, which tells the connect callback that its captured pointer is no
    // longer valid.
    std::shared_ptr<bool> aliveToken = std::make_shared<bool>(true);
};

Stream::Stream(std::shared_ptr<TcpSocketCore> core, bool input) : core_(std::move(core)), input_(input) {
    core_->streams[input ? 0 : 1] = this;
}

Stream::~Stream() {
    close();
    core_->streams[input_ ? 0 : 1] = nullptr;
}

int Stream::nativeSocket() const { return core_->fd; }

void Stream::open() {
    if (status_ != StreamStatus::NotOpen) return;
    if (!loop_) loop_ = &RunLoop::current();
    status_ = StreamStatus::Opening;
    core_->beginConnect(*loop_);
    switch (core_->conn) {
    case TcpSocketCore::Conn::Connected: {
        // Reported from the loop, not from inside open(), like a connect that takes a while.
        std::weak_ptr<bool> alive = alive_;
        // The status is checked again because waitUntilWritable() may have completed the opening
        // before the loop got here; the event is then already queued and must not be sent twice.
        loop_->perform([this, alive] {
            if (!alive.expired() && status_ == StreamStatus::Opening) openCompleted();
        });
        break;
    }
    case TcpSocketCore::Conn::Failed:
        // If this very call started the connect, connectFailed() has already moved the stream to
        // Error. Only a stream opened after the failure is still Opening here.
        if (status_ == StreamStatus::Opening) fail(core_->connectErr, "connect");
        break;
    default:
        break;
    }
}

void Stream::openCompleted(bool tellFromLoop) {
    // The status must change first, since armWritable() refuses a stream that is not Open. Sources
    // are registered before the event so that a delegate may write or close from inside it.
    status_ = StreamStatus::Open;
    if (input_)
        watchReadable();
    else
        armWritable();
    if (!tellFromLoop) {
        deliver(kStreamEventOpenCompleted);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    loop_->perform([this, alive] {
        if (!alive.expired() && status_ == StreamStatus::Open) deliver(kStreamEventOpenCompleted);
    });
}

// Sources go before the descriptor can be closed, so the loop never watches a number the system
// may have reused. Replacing the token expires the weak copies held by queued callbacks.
void Stream::close() {
    if (status_ == StreamStatus::Closed) return;
    status_ = StreamStatus::Closed;
    removeSources();
    *alive_ = false;
    alive_ = std::make_shared<bool>(true);
    core_->streamClosed(input_);
}

void Stream::deliver(StreamEvent event) {
    if (delegate_) delegate_->streamHandleEvent(*this, event);
}

// Takes the error as an argument, so later system calls cannot change it. The stream stops its
// events but keeps its share of the descriptor until close().
void Stream::fail(int err, const char* what) {
    error_ = NetError::posix(err, what);
    status_ = StreamStatus::Error;
    removeSources();
    if (!loop_) return;
    // Reported from the loop so that a read() or write() that fails does not re-enter its caller.
    std::weak_ptr<bool> alive = alive_;
    loop_->perform([this, alive] {
        if (!alive.expired() && status_ == StreamStatus::Error) deliver(kStreamEventErrorOccurred);
    });
}

void Stream::watchReadable() {
    if (readSource_ || core_->fd < 0) return;
    std::weak_ptr<bool> alive = alive_;
    readSource_ = loop_->addFdSource(core_->fd, [this, alive] {
        if (alive.expired() || status_ != StreamStatus::Open) return;
        uint8_t byte;
        // Peeking one byte tells waiting data from the end of the stream without consuming
        // anything; both make the socket readable.
        ssize_t n = ::recv(core_->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            deliver(kStreamEventHasBytesAvailable);
        } else if (n == 0) {
            // Status and sources are settled before delivery because the delegate may close or
            // destroy the stream; nothing here touches it afterwards.
            status_ = StreamStatus::AtEnd;
            removeSources();
            deliver(kStreamEventEndEncountered);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            fail(errno, "read");
        }
    });
}

void Stream::armWritable() {
    // One source serves any number of writes: three writes before the loop runs lead to one space
    // event.
    if (writeSource_ || core_->fd < 0 || status_ != StreamStatus::Open) return;
    std::weak_ptr<bool> alive = alive_;
    writeSource_ = loop_->addWritableFdSource(core_->fd, [this, alive] {
        if (alive.expired() || status_ != StreamStatus::Open) return;
        // An idle socket is usually writable, so a lasting source would fire on every pass.
        // Clearing the id before delivery lets a write made inside the delegate arm the next one.
        loop_->removeFdSource(writeSource_);
        writeSource_ = 0;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(core_->fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            fail(err, "write");
            return;
        }
        deliver(kStreamEventHasSpaceAvailable);
    });
}

void Stream::removeSources() {
    if (readSource_ && loop_) loop_->removeFdSource(readSource_);
    if (writeSource_ && loop_) loop_->removeFdSource(writeSource_);
    readSource_ = writeSource_ = 0;
}

ssize_t InputStream::read(uint8_t* buffer, size_t maxLength) {
    if (status_ == StreamStatus::AtEnd) return 0;
    if (status_ != StreamStatus::Open) return -1;
    // Must come before recv(), whose 0 for an empty buffer would be taken for the end of the
    // stream.
    if (maxLength == 0) return 0;
    for (;;) {
        ssize_t n = ::recv(core_->fd, buffer, maxLength, MSG_DONTWAIT);
        if (n > 0) return n;
        if (n == 0) {
            // The caller learns of the end from this answer; no event follows.
            status_ = StreamStatus::AtEnd;
            removeSources();
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kStreamWouldBlock;
        fail(errno, "read");
        return -1;
    }
}

bool InputStream::hasBytesAvailable() const {
    if (status_ != StreamStatus::Open) return false;
    uint8_t byte;
    return ::recv(core_->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

ssize_t OutputStream::write(const uint8_t* buffer, size_t length) {
    if (status_ != StreamStatus::Open) return -1;
    // An empty write arms nothing, so no space event follows it.
    if (length == 0) return 0;
    for (;;) {
        ssize_t n = ::send(core_->fd, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            // A partial write is normal: if 600 of 1000 bytes are taken, the caller keeps the
            // other 400 and sends them on the space event armed here.
            armWritable();
            return n;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            armWritable();
            return 0;
        }
        fail(errno, "write");
        return -1;
    }
}

bool OutputStream::hasSpaceAvailable() {
    if (status_ != StreamStatus::Open) return false;
    pollfd p{core_->fd, POLLOUT, 0};
    // A pending socket error counts as no room; the source armed below then reads SO_ERROR and
    // reports the failure.
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & POLLERR)) return true;
    armWritable();
    return false;
}

bool OutputStream::waitUntilWritable(double timeoutSec) {
    // One deadline covers both waits: with 2 s allowed and a connect that takes 1.5 s, 0.5 s
    // remains for room. A negative timeout becomes a single check.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, timeoutSec));
    auto pollOut = [&] {
        for (;;) {
            // Recomputed on each pass so that interrupting signals do not lengthen the wait.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{core_->fd, POLLOUT, 0};
            int r = ::poll(&p, 1, int(std::max<int64_t>(0, left.count())));
            if (r < 0 && errno == EINTR) continue;
            return r == 1 && (p.revents & POLLOUT);
        }
    };
    if (core_->fd < 0) return false;
    // Here the connection is up but the callback queued by open() has not run yet.
    if (status_ == StreamStatus::Opening && core_->conn == TcpSocketCore::Conn::Connected) openCompleted(true);
    if (status_ == StreamStatus::Opening && core_->conn == TcpSocketCore::Conn::Connecting) {
        if (!pollOut()) return false;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(core_->fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            core_->connectFailed(err);
            return false;
        }
        // Opens the input stream too, if it is waiting; both events come later from the loop.
        core_->connectSucceeded(true);
    }
    if (status_ != StreamStatus::Open) return false;
    return pollOut();
}

// The name lookup blocks the caller. The first address found is the one used, and its family, IPv4
// or IPv6, later decides the kind of socket.
StreamPair makeStreamPairToHost(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) return {};
    auto core = std::make_shared<TcpSocketCore>();
    std::memcpy(&core->addr, res->ai_addr, res->ai_addrlen);
    core->addrLen = res->ai_addrlen;
    ::freeaddrinfo(res);
    StreamPair pair;
    pair.input.reset(new InputStream(core));
    pair.output.reset(new OutputStream(core));
    return pair;
}

StreamPair makeStreamPairWithSocket(int fd) {
    if (fd < 0) return {};
    setNonBlocking(fd);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto core = std::make_shared<TcpSocketCore>();
    core->fd = fd;
    // Makes open() skip connecting and report completion from the loop.
    core->conn = TcpSocketCore::Conn::Connected;
    StreamPair pair;
    pair.input.reset(new InputStream(core));
    pair.output.reset(new OutputStream(core));
    return pair;
}

bool TcpListener::start(const std::string& address, uint16_t port, std::function<void(int fd)> onAccept,
                        NetError* error) {
    close();
    // The error number is copied on the call, before close() can overwrite errno. Every failure
    // therefore leaves the listener closed with port 0.
    auto failWith = [&](int err, const char* what) {
        if (error) *error = NetError::posix(err, what);
        close();
        return false;
    };
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // Takes numeric IPv4 only; a host name fails with EINVAL. An empty address listens on all
    // interfaces.
    if (::inet_pton(AF_INET, address.empty() ? "0.0.0.0" : address.c_str(), &sa.sin_addr) != 1)
        return failWith(EINVAL, "listen address");
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return failWith(errno, "socket");
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return failWith(errno, "bind");
    if (::listen(fd_, 16) != 0) return failWith(errno, "listen");
    // Reads back the bound address, since a request for port 0 gets its real number from the
    // system.
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    loop_ = &RunLoop::current();
    onAccept_ = std::make_shared<std::function<void(int)>>(std::move(onAccept));
    int fd = fd_;
    std::weak_ptr<std::function<void(int)>> handler = onAccept_;
    source_ = loop_->addFdSource(fd, [fd, handler] {
        for (;;) {
            // Locked anew for each connection: if the callback closes the listener, the next lock
            // fails and the loop ends before using the closed descriptor. The local copy keeps the
            // function alive while it runs.
            auto h = handler.lock();
            if (!h) return;
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) return;
            (*h)(c);
        }
    });
    return true;
}

// Can be called repeatedly or before start(). The source is removed before its descriptor closes,
// and dropping the handler stops an accept loop in progress.
void TcpListener::close() {
    if (source_ && loop_) loop_->removeFdSource(source_);
    source_ = 0;
    onAccept_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    port_ = 0;
}

}  // namespace platform
