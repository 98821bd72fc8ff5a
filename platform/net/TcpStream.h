// TcpStream: the two streams (input and output) of one TCP connection, with run-loop events.
//
// A pair comes from connecting to a host and port (makeStreamPairToHost) or from an accepted
// native socket (makeStreamPairWithSocket, which takes ownership of the descriptor). Each stream
// is scheduled on one run loop (both of a pair on the same loop, the thread that owns them) and
// opened there; from then on its delegate hears, on that loop's thread:
// - kStreamEventOpenCompleted once the connection is up (after connect() finished, or at once
//   for an accepted socket);
// - kStreamEventHasBytesAvailable (input) on every pass while unread bytes wait: a delegate that
//   reads only part of them hears it again;
// - kStreamEventHasSpaceAvailable (output) once after opening and once after each write or
//   failed room check, when the socket can take bytes again (never repeated while nothing is
//   written, so an idle connection does not spin);
// - kStreamEventErrorOccurred with streamError() set (connect refused, reset, ...), once;
// - kStreamEventEndEncountered (input) when the far end has closed its side, once.
// Reads and writes never block: read() answers the bytes it got, 0 at the end of the stream,
// kStreamWouldBlock when nothing waits and -1 on an error; write() answers the bytes the socket
// took (maybe fewer than asked), 0 when it has no room, -1 on an error. Writing to a closed peer
// raises no SIGPIPE. The descriptor is closed when both streams of the pair are closed or gone.
// Every call except construction is made on the owning thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/net/NetError.h"

namespace platform {

enum StreamEvent : uint32_t {
    kStreamEventNone = 0,
    kStreamEventOpenCompleted = 1,
    kStreamEventHasBytesAvailable = 2,
    kStreamEventHasSpaceAvailable = 4,
    kStreamEventErrorOccurred = 8,
    kStreamEventEndEncountered = 16,
};

enum class StreamStatus { NotOpen, Opening, Open, AtEnd, Closed, Error };

inline constexpr ssize_t kStreamWouldBlock = -2;

class Stream;
class TcpSocketCore;

class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void streamHandleEvent(Stream& stream, StreamEvent event) = 0;
};

class Stream {
public:
    virtual ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Not owned: the delegate outlives the stream's scheduling or calls setDelegate(nullptr).
    void setDelegate(StreamDelegate* delegate) { delegate_ = delegate; }
    // Before open(); default: the run loop of the thread that opens it.
    void scheduleInRunLoop(RunLoop& loop) { loop_ = &loop; }
    void open();
    // Stops all events; the descriptor closes once both streams of the pair are closed.
    void close();
    StreamStatus status() const { return status_; }
    // Valid after kStreamEventErrorOccurred or a -1 answer.
    const NetError& streamError() const { return error_; }
    // Tests: the native descriptor (shared by both streams), -1 once closed.
    int nativeSocket() const;

protected:
    Stream(std::shared_ptr<TcpSocketCore> core, bool input);
    friend class TcpSocketCore;
    void deliver(StreamEvent event);
    void openCompleted(bool tellFromLoop = false);
    void fail(int err, const char* what);
    void watchReadable();
    void armWritable();
    void removeSources();

    std::shared_ptr<TcpSocketCore> core_;
    bool input_;
    StreamDelegate* delegate_ = nullptr;
    RunLoop* loop_ = nullptr;
    StreamStatus status_ = StreamStatus::NotOpen;
    NetError error_;
    int readSource_ = 0;
    int writeSource_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class InputStream : public Stream {
public:
    ssize_t read(uint8_t* buffer, size_t maxLength);
    bool hasBytesAvailable() const;

    // Made by the pair functions below.
    InputStream(std::shared_ptr<TcpSocketCore> core) : Stream(std::move(core), true) {}
};

class OutputStream : public Stream {
public:
    ssize_t write(const uint8_t* buffer, size_t length);
    // Whether the socket takes bytes now. A "no" arms the next kStreamEventHasSpaceAvailable.
    bool hasSpaceAvailable();
    // Blocks the calling thread for at most timeoutSec until the socket takes bytes, finishing a
    // connect that is still under way (its kStreamEventOpenCompleted still follows from the loop).
    // For a last message before close(), whose bytes would otherwise never leave. False when the
    // stream cannot be written: failed, closed, or still not connected or full at the deadline.
    bool waitUntilWritable(double timeoutSec);

    // Made by the pair functions below.
    OutputStream(std::shared_ptr<TcpSocketCore> core) : Stream(std::move(core), false) {}
};

struct StreamPair {
    std::shared_ptr<InputStream> input;
    std::shared_ptr<OutputStream> output;
    explicit operator bool() const { return input && output; }
};

// The pair of a connection to host (a dotted IPv4/IPv6 address or a name) and port; connecting
// starts when the first stream opens. Empty when the host does not resolve.
StreamPair makeStreamPairToHost(const std::string& host, uint16_t port);
// The pair of an accepted (connected) socket; the pair owns the descriptor. Empty for fd < 0.
StreamPair makeStreamPairWithSocket(int fd);

// TcpListener: a listening TCP socket (address reuse on) whose accept callback runs on the run
// loop of the thread that started it, with each accepted connection's native descriptor (the
// callback owns it). Owning thread only.
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener() { close(); }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // address: an IPv4 address ("0.0.0.0" for any, "127.0.0.1"); port 0 lets the system choose.
    // Answers false with error set when the socket cannot be made, bound or listened on.
    bool start(const std::string& address, uint16_t port, std::function<void(int fd)> onAccept,
               NetError* error = nullptr);
    void close();
    bool isListening() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    RunLoop* loop_ = nullptr;
    int source_ = 0;
    std::shared_ptr<std::function<void(int)>> onAccept_;
};

}  // namespace platform
