// The remote-headphones link's readers fed any bytes: the input is what the far end sends over
// the link (a socket pair), read by the headphones device's connection (the mixer's packets: sync
// answers, audio blocks, statuses) and then by the mixing device's connection (the headphones'
// packets: sync calls, statuses), each until it has ended or read all and waits for more.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

#include "EarphoneCueing/AQPlayer.h"
#include "EarphoneCueing/EarphoneInputConnection.h"
#include "EarphoneCueing/EarphoneOutputConnection.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/TcpStream.h"

namespace {

struct InputWatcher : EarphoneInputConnectionDelegate {
    bool ended = false;
    void earphoneInputConnectionClosedByMixer(EarphoneInputConnection*, const platform::NetError*) override { ended = true; }
    void earphoneInputConnectionConnectionTrouble(EarphoneInputConnection*, const platform::NetError*) override {}
    void earphoneInputConnectionDidClose(EarphoneInputConnection*, const platform::NetError*) override { ended = true; }
    void earphoneInputConnectionActive(EarphoneInputConnection*) override {}
};

struct OutputWatcher : EarphoneOutputConnectionDelegate {
    bool ended = false;
    void earphoneOutputConnectionCompletedClosing(EarphoneOutputConnection*) override { ended = true; }
    void earphoneOutputConnection(EarphoneOutputConnection*, bool, const platform::NetError*, platform::StreamEvent) override {
        ended = true;
    }
};

// A socket pair with the input written into the far end and that end's writing shut: the near
// end as the connection's streams, the far end's descriptor (to close after the reading).
int farEndWith(const uint8_t* data, size_t size, platform::StreamPair* near) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    // Room for any input the mutation loop makes, so the writing never waits on the reader.
    const int room = int(size) + 65536;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    for (size_t at = 0; at < size;) {
        const ssize_t n = ::send(fds[0], data + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;  // what does not fit is left out
        at += size_t(n);
    }
    ::shutdown(fds[0], SHUT_WR);
    *near = platform::makeStreamPairWithSocket(fds[1]);
    return fds[0];
}

// Serves the run loop until the watcher hears of the end, or a while after the bytes are read.
template <class Watcher>
void serveUntilEnded(const Watcher& watcher) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!watcher.ended && std::chrono::steady_clock::now() < end) {
        platform::RunLoop::current().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        AQPlayer::setDefaultOutput(platform::AudioQueue::Output::Null);
        return true;
    }();
    (void)once;
    {
        platform::StreamPair pair;
        const int far = farEndWith(data, size, &pair);
        InputWatcher watcher;
        auto connection = EarphoneInputConnection::connectionWithInputStream(pair.input, pair.output);
        connection->setDelegate(&watcher);
        serveUntilEnded(watcher);
        if (connection->isOpen()) connection->close();
        platform::RunLoop::current().runUntilIdle();
        connection.reset();
        ::close(far);
    }
    {
        platform::StreamPair pair;
        const int far = farEndWith(data, size, &pair);
        OutputWatcher watcher;
        auto connection = EarphoneOutputConnection::initWithInputStream(pair.input, pair.output, &watcher);
        serveUntilEnded(watcher);
        if (connection->isOpen()) connection->close();
        platform::RunLoop::current().runUntilIdle();
        connection.reset();
        ::close(far);
    }
    platform::RunLoop::current().runUntilIdle();
    return 0;
}
