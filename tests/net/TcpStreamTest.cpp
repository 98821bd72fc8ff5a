// The TCP stream pair: opening, the five events, non-blocking reads and writes, failures.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/net/TcpStream.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {

// One recorder serves both halves of a pair, since each event is stored with the address of its
// stream. The event is stored before react runs, so a count taken inside react already includes
// it. With react empty, events are only recorded.
struct Recorder : StreamDelegate {
    std::vector<std::pair<Stream*, StreamEvent>> events;
    std::function<void(Stream&, StreamEvent)> react;
    void streamHandleEvent(Stream& s, StreamEvent e) override {
        events.push_back({&s, e});
        if (react) react(s, e);
    }
    int count(Stream* s, StreamEvent e) const {
        int n = 0;
        for (auto& [st, ev] : events)
            if (st == s && ev == e) ++n;
        return n;
    }
};

// A listener on 127.0.0.1 and one connected pair on each side.
struct Loopback {
    TcpListener listener;
    StreamPair client, server;
    Recorder clientEvents, serverEvents;

    // Uses EXPECT throughout because the ASSERT macros return from the function, which a
    // constructor does not allow.
    Loopback() {
        // Port 0 lets the system choose a free port, which listener.port() then gives to the
        // client. The accepted descriptor is passed to the callback, and the callback stores the
        // new pair through this, so the object must not move.
        EXPECT_TRUE(listener.start("127.0.0.1", 0, [this](int fd) { server = makeStreamPairWithSocket(fd); }));
        client = makeStreamPairToHost("127.0.0.1", listener.port());
        for (Stream* s : {(Stream*)client.input.get(), (Stream*)client.output.get()}) {
            // The delegate is set before open() so that the open event cannot be missed.
            s->setDelegate(&clientEvents);
            s->open();
        }
        // The server pair is empty until the accept callback has run on the loop; its streams may
        // be touched only after this.
        EXPECT_TRUE(qvtest::runMainUntil([&] { return bool(server); }));
        for (Stream* s : {(Stream*)server.input.get(), (Stream*)server.output.get()}) {
            s->setDelegate(&serverEvents);
            s->open();
        }
        EXPECT_TRUE(qvtest::runMainUntil([&] {
            return client.output->status() == StreamStatus::Open && server.output->status() == StreamStatus::Open &&
                   client.input->status() == StreamStatus::Open && server.input->status() == StreamStatus::Open;
        }));
    }
};

}  // namespace

TEST(TcpStream, OpensBothSidesAndCarriesBytesBothWays) {
    Loopback lb;
    EXPECT_EQ(lb.clientEvents.count(lb.client.input.get(), kStreamEventOpenCompleted), 1);
    EXPECT_EQ(lb.clientEvents.count(lb.client.output.get(), kStreamEventOpenCompleted), 1);
    EXPECT_EQ(lb.serverEvents.count(lb.server.output.get(), kStreamEventOpenCompleted), 1);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return lb.clientEvents.count(lb.client.output.get(), kStreamEventHasSpaceAvailable) > 0; }));

    // Nothing waits yet: a read answers "would block", not the end.
    uint8_t buf[64];
    // kStreamWouldBlock has to differ from 0, because 0 is what a read returns at the end of the
    // stream.
    EXPECT_EQ(lb.server.input->read(buf, sizeof buf), kStreamWouldBlock);
    EXPECT_FALSE(lb.server.input->hasBytesAvailable());

    const std::string hello = "hello headphones";
    EXPECT_EQ(lb.client.output->write((const uint8_t*)hello.data(), hello.size()), ssize_t(hello.size()));
    std::string got;
    // The notice repeats while bytes remain: read four bytes per notice.
    lb.serverEvents.react = [&](Stream& s, StreamEvent e) {
        if (&s == lb.server.input.get() && e == kStreamEventHasBytesAvailable) {
            ssize_t n = lb.server.input->read(buf, 4);
            if (n > 0) got.append((char*)buf, size_t(n));
        }
    };
    ASSERT_TRUE(qvtest::runMainUntil([&] { return got.size() == hello.size(); }));
    EXPECT_EQ(got, hello);
    EXPECT_GE(lb.serverEvents.count(lb.server.input.get(), kStreamEventHasBytesAvailable), 4);

    lb.serverEvents.react = nullptr;
    EXPECT_EQ(lb.server.output->write((const uint8_t*)"ok", 2), 2);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return lb.client.input->hasBytesAvailable(); }));
    EXPECT_EQ(lb.client.input->read(buf, sizeof buf), 2);
}

TEST(TcpStream, RoomIsReportedOnceAfterEachWriteNotWhileIdle) {
    Loopback lb;
    auto room = [&] { return lb.clientEvents.count(lb.client.output.get(), kStreamEventHasSpaceAvailable); };
    // Each report is waited for (a loaded machine may take a while), then a quiet spell shows
    // that none follows while the stream is idle.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return room() >= 1; }));
    RunLoop::current().runFor(0.2);
    EXPECT_EQ(room(), 1);  // after opening only
    // One byte does not fill the socket, yet a successful write alone earns the next report: the
    // count goes from 1 to 2 and stays there.
    lb.client.output->write((const uint8_t*)"x", 1);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return room() >= 2; }));
    RunLoop::current().runFor(0.2);
    EXPECT_EQ(room(), 2);
}

TEST(TcpStream, FullSocketTakesPartOfAWriteThenReportsRoomAgain) {
    Loopback lb;
    std::vector<uint8_t> big(1 << 20, 0x5a);
    size_t sent = 0;
    // Nothing reads on the server side and the loop does not turn, so the bytes pile up in the
    // socket buffers. A full socket makes write return 0, not an error, and that ends the loop; 64
    // rounds or 8 MiB bound it otherwise.
    for (int i = 0; i < 64 && sent < big.size() * 8; ++i) {
        ssize_t n = lb.client.output->write(big.data(), big.size());
        ASSERT_GE(n, 0);
        if (n == 0) break;
        sent += size_t(n);
    }
    EXPECT_FALSE(lb.client.output->hasSpaceAvailable());
    // Reports seen so far, so that the wait below is met only by a new one.
    int before = lb.clientEvents.count(lb.client.output.get(), kStreamEventHasSpaceAvailable);
    // Drain the far side; room comes back and is reported.
    size_t drained = 0;
    uint8_t buf[65536];
    // The draining is done inside the condition, because data still on its way needs further turns
    // of the loop before it can be read and room returns to the sender.
    ASSERT_TRUE(qvtest::runMainUntil([&] {
        ssize_t n;
        while ((n = lb.server.input->read(buf, sizeof buf)) > 0) drained += size_t(n);
        return lb.clientEvents.count(lb.client.output.get(), kStreamEventHasSpaceAvailable) > before;
    }));
    EXPECT_GT(drained, 0u);
}

TEST(TcpStream, FarEndClosingIsTheEndOfTheInputStream) {
    Loopback lb;
    // These four bytes are sent before the close, so the client must receive them ahead of the end
    // event.
    lb.server.output->write((const uint8_t*)"last", 4);
    lb.server.output->close();
    lb.server.input->close();
    std::string got;
    uint8_t buf[16];
    lb.clientEvents.react = [&](Stream& s, StreamEvent e) {
        if (e == kStreamEventHasBytesAvailable) {
            ssize_t n = lb.client.input->read(buf, sizeof buf);
            if (n > 0) got.append((char*)buf, size_t(n));
        }
    };
    ASSERT_TRUE(qvtest::runMainUntil([&] { return lb.clientEvents.count(lb.client.input.get(), kStreamEventEndEncountered) == 1; }));
    EXPECT_EQ(got, "last");
    EXPECT_EQ(lb.client.input->status(), StreamStatus::AtEnd);
    // Reading on after the end keeps answering 0, and the end event is not sent a second time.
    EXPECT_EQ(lb.client.input->read(buf, sizeof buf), 0);
    RunLoop::current().runFor(0.1);
    EXPECT_EQ(lb.clientEvents.count(lb.client.input.get(), kStreamEventEndEncountered), 1);
}

TEST(TcpStream, ResetByPeerIsAnErrorWithItsCode) {
    Loopback lb;
    // An abortive close: SO_LINGER 0 sends a reset.
    struct linger lg{1, 0};
    ::setsockopt(lb.server.input->nativeSocket(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    // The linger option must be set before this. Both halves are closed because they were made
    // from one socket.
    lb.server.input->close();
    lb.server.output->close();
    RunLoop::current().runFor(0.1);
    // Writing into a reset connection fails with the socket's error.
    ssize_t n = 0;
    // A write may still succeed before the reset is noticed, so it is tried up to ten times, 0.02
    // seconds apart, until one fails.
    for (int i = 0; i < 10 && n >= 0; ++i) {
        n = lb.client.output->write((const uint8_t*)"ping", 4);
        RunLoop::current().runFor(0.02);
    }
    EXPECT_EQ(n, -1);
    // Which code appears depends on timing: the reset itself gives ECONNRESET, a write after the
    // connection is known to be broken gives EPIPE.
    EXPECT_TRUE(lb.client.output->streamError().code == ECONNRESET || lb.client.output->streamError().code == EPIPE)
        << lb.client.output->streamError().description;
    EXPECT_EQ(lb.client.output->streamError().domain, kPosixErrorDomain);
    // The failure is reported twice over, as -1 from write and as one event to the delegate.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return lb.clientEvents.count(lb.client.output.get(), kStreamEventErrorOccurred) == 1; }));
}

TEST(TcpStream, ConnectingToAClosedPortFailsWithConnectionRefused) {
    // Listening and closing again yields a port number that was free a moment ago and has no
    // listener now.
    TcpListener probe;
    ASSERT_TRUE(probe.start("127.0.0.1", 0, [](int fd) { ::close(fd); }));
    uint16_t port = probe.port();
    probe.close();
    auto pair = makeStreamPairToHost("127.0.0.1", port);
    // A refused connection is not known yet: the pair is valid and the error comes later as an
    // event. A name that cannot be resolved, as at the end of this test, gives an empty pair at
    // once; .invalid is reserved so that it never resolves.
    ASSERT_TRUE(pair);
    Recorder rec;
    pair.input->setDelegate(&rec);
    pair.output->setDelegate(&rec);
    pair.input->open();
    pair.output->open();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return rec.count(pair.output.get(), kStreamEventErrorOccurred) == 1; }));
    EXPECT_EQ(pair.output->streamError().code, ECONNREFUSED);
    EXPECT_EQ(rec.count(pair.output.get(), kStreamEventOpenCompleted), 0);
    EXPECT_FALSE(makeStreamPairToHost("no-such-host.invalid", 1));
}

TEST(TcpStream, ListenerReportsItsErrorsAndPort) {
    TcpListener a;
    NetError error;
    ASSERT_TRUE(a.start("127.0.0.1", 0, [](int fd) { ::close(fd); }, &error));
    EXPECT_GT(a.port(), 0);
    TcpListener b;
    // The same error object is passed again, so the EINVAL checked below comes from this call, the
    // one before having succeeded.
    EXPECT_FALSE(b.start("not an address", 0, [](int) {}, &error));
    EXPECT_EQ(error.code, EINVAL);
    EXPECT_FALSE(b.isListening());
}
