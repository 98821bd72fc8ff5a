/*
 * Exercises HttpTransfer and the blocking httpGetSync against local HTTP servers, a general
 * fixture server and a Python one that sends oversized or very slow replies. A typical test builds
 * a Request, starts it with handlers that write into a local Outcome or Counted, runs the main
 * loop until an end is recorded and then compares what was gathered. Events arrive only while the
 * starting thread's loop runs, so nothing is recorded between start and that wait. The handlers
 * refer to those locals, which therefore have to outlive the transfer.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/HttpClient.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "tests/tools/HttpTestServer.h"
#include "tests/support/TestSupport.h"

using platform::HttpResponse;
using platform::HttpTransfer;

namespace {

// Everything one transfer reported.
struct Outcome {
    // Kept as a list so that a redirect or trailer wrongly reported as a further response shows up
    // in the size checks.
    std::vector<HttpResponse> responses;
    std::string body;
    // Counts calls of onData, which need not match the chunks the server sent.
    int chunks = 0;
    // Ends are counted, not flagged, so a transfer that ends twice fails the checks for exactly 1.
    int finished = 0;
    int failed = 0;
    std::string failure;
    bool ended() const { return finished + failed > 0; }
};

// The handlers hold a reference to o, not a copy: the Outcome must stay in place for as long as
// the transfer can call them.
HttpTransfer::Handlers record(Outcome& o) {
    HttpTransfer::Handlers h;
    h.onResponse = [&o](const HttpResponse& r) { o.responses.push_back(r); };
    h.onData = [&o](const uint8_t* b, size_t n) {
        o.body.append(reinterpret_cast<const char*>(b), n);
        ++o.chunks;
    };
    h.onFinished = [&o] { ++o.finished; };
    h.onFailed = [&o](const std::string& text) {
        ++o.failed;
        o.failure = text;
    };
    return h;
}

class HttpClientTest : public qvtest::FixtureServerTest {
protected:
    // Runs one transfer to its end on the calling thread's main loop, for at most 20 seconds, then
    // keeps the loop going briefly so that a stray late event would still be counted. A refused
    // start is reported as a test failure and gives an Outcome that never ended.
    Outcome fetch(HttpTransfer::Request req) {
        Outcome o;
        std::string error;
        auto t = HttpTransfer::start(std::move(req), record(o), &error);
        EXPECT_TRUE(t) << error;
        if (t) {
            EXPECT_TRUE(qvtest::runMainUntil([&] { return o.ended(); }, 20));
        }
        // Nothing may follow the end.
        qvtest::runMainUntil([] { return false; }, 0.05);
        // t was declared after o and so is released before it, while the Outcome its handlers
        // refer to still exists.
        return o;
    }
};

HttpTransfer::Request get(std::string url) {
    HttpTransfer::Request r;
    r.url = std::move(url);
    return r;
}


}  // namespace

// An unstated length is reported as -1, which keeps it apart from a stated length of 0, the case
// of an empty body.
TEST_F(HttpClientTest, ABodyWithAndWithoutAStatedLength) {
    struct Case {
        const char* path;
        int64_t expectedLength;
    } cases[] = {{"/ok?size=100000", 100000}, {"/nolength?size=5000", -1}, {"/ok?size=0", 0}};
    for (auto& c : cases) {
        Outcome o = fetch(get(url(c.path)));
        ASSERT_EQ(o.responses.size(), 1u) << c.path;
        EXPECT_EQ(o.responses[0].status, 200);
        EXPECT_EQ(o.responses[0].expectedLength, c.expectedLength) << c.path;
        // The size comes from the text after the first '=', so "/ok?size=100000" gives 100000. A
        // case with another parameter ahead of size would break this.
        size_t size = std::stoul(std::string(c.path).substr(std::string(c.path).find('=') + 1));
        EXPECT_EQ(o.body, qvtest::expectedBody(size)) << c.path;
        EXPECT_EQ(o.finished, 1);
        EXPECT_EQ(o.failed, 0) << o.failure;
    }
}

// A status such as 404 still ends in onFinished. onFailed is kept for transfers that break, so
// callers have to look at the status themselves.
TEST_F(HttpClientTest, AnErrorStatusIsAResponseNotAFailure) {
    for (int code : {404, 500, 403}) {
        Outcome o = fetch(get(url("/status/" + std::to_string(code))));
        ASSERT_EQ(o.responses.size(), 1u);
        EXPECT_EQ(o.responses[0].status, code);
        EXPECT_EQ(o.finished, 1);
    }
}

TEST_F(HttpClientTest, GzipIsAskedForOnlyWhenWantedAndDecoded) {
    HttpTransfer::Request req = get(url("/gzip?size=50000"));
    req.acceptGzip = true;
    Outcome zipped = fetch(req);
    ASSERT_EQ(zipped.responses.size(), 1u);
    EXPECT_EQ(zipped.body, qvtest::expectedBody(50000));
    // The stated length belongs to the bytes on the wire while the body is handed over decoded, so
    // with gzip the two must not be compared to judge whether a reply is complete.
    EXPECT_GT(zipped.responses[0].expectedLength, 0);
    EXPECT_LT(zipped.responses[0].expectedLength, 50000);  // the compressed length

    Outcome plain = fetch(get(url("/gzip?size=50000")));
    EXPECT_EQ(plain.responses.at(0).expectedLength, 50000);
    Outcome headers = fetch(get(url("/echo-headers")));
    // The server echoes the request's headers in its body, which shows that a default request does
    // not offer gzip and does ask caches to stay out of the way.
    EXPECT_EQ(headers.body.find("Accept-Encoding"), std::string::npos) << headers.body;
    EXPECT_NE(headers.body.find("Cache-Control: no-cache"), std::string::npos) << headers.body;
}

TEST_F(HttpClientTest, RedirectsAreFollowedAndOnlyTheFinalResponseIsReported) {
    // The target is escaped once per hop. Decoding the first query gives
    // /redirect?to=/ok%3Fsize%3D300, and decoding that one gives /ok?size=300. Two redirects are
    // followed, yet one response is reported, carrying the final URL.
    Outcome o = fetch(get(url("/redirect?to=/redirect%3Fto%3D/ok%253Fsize%253D300")));
    ASSERT_EQ(o.responses.size(), 1u) << o.failure;
    EXPECT_EQ(o.responses[0].status, 200);
    EXPECT_NE(o.responses[0].url.find("/ok?size=300"), std::string::npos) << o.responses[0].url;
    EXPECT_EQ(o.body, qvtest::expectedBody(300));

    HttpTransfer::Request noFollow = get(url("/redirect?to=/ok"));
    // With no redirects allowed, the 302 itself is handed over as an ordinary response and the
    // transfer does not fail.
    noFollow.maxRedirects = 0;
    Outcome stay = fetch(noFollow);
    ASSERT_EQ(stay.responses.size(), 1u);
    EXPECT_EQ(stay.responses[0].status, 302);
}

TEST_F(HttpClientTest, TheFinalResponsesHeaderFieldsAreReadWithoutLetterCase) {
    // Not followed: the redirect itself is the final response and its Location is readable.
    HttpTransfer::Request noFollow = get(url("/redirect?code=303&to=/ok%3Fsize%3D5"));
    noFollow.maxRedirects = 0;
    Outcome stay = fetch(noFollow);
    ASSERT_EQ(stay.responses.size(), 1u) << stay.failure;
    const HttpResponse& see = stay.responses[0];
    EXPECT_EQ(see.status, 303);
    for (const char* name : {"Location", "location", "LOCATION"}) EXPECT_EQ(see.header(name), "/ok?size=5") << name;
    EXPECT_EQ(see.header("content-length"), "0");
    // A name cut short by one letter must not match, so the lookup compares whole names. An absent
    // field is nullopt, distinct from a field with an empty value.
    EXPECT_EQ(see.header("Locatio"), std::nullopt);
    EXPECT_EQ(see.header("X-Not-Sent"), std::nullopt);

    // Followed: only the last response's fields remain, so no Location is left over.
    Outcome followed = fetch(get(url("/redirect?code=303&to=/ok%3Fsize%3D5")));
    ASSERT_EQ(followed.responses.size(), 1u) << followed.failure;
    const HttpResponse& last = followed.responses[0];
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.header("Location"), std::nullopt);
    EXPECT_EQ(last.header("Content-Length"), "5");
    ASSERT_FALSE(last.headers.empty());
    EXPECT_EQ(last.headers.front().first, "Server");  // names as sent, in order

    // Trailer fields after a chunked body are not a second response.
    Outcome trailed = fetch(get(url("/trailer")));
    EXPECT_EQ(trailed.responses.size(), 1u);
    EXPECT_EQ(trailed.body, "hello");
    EXPECT_EQ(trailed.finished, 1) << trailed.failure;
}

// Each case must end in one failure and no finish. Only the first has a short idle limit; the
// other two allow 60 seconds, longer than the 20 that fetch waits, so an idle time-out cannot be
// what ends them.
TEST_F(HttpClientTest, FailuresOfTheConnection) {
    struct Case {
        const char* what;
        std::string url;
        double idle;
    } cases[] = {
        {"idle time-out", url("/stall?send=10&claim=1000&seconds=20"), 1},
        {"body cut short of its length", url("/short?claim=5000&send=100"), 60},
        {"refused", "http://127.0.0.1:" + std::to_string(qvtest::closedLoopbackPort()) + "/x", 60},
    };
    for (auto& c : cases) {
        HttpTransfer::Request req = get(c.url);
        req.idleTimeoutSec = c.idle;
        Outcome o = fetch(req);
        EXPECT_EQ(o.failed, 1) << c.what;
        EXPECT_EQ(o.finished, 0) << c.what;
        EXPECT_FALSE(o.failure.empty());
    }
}

// A refusal is told through the null result and the error text alone. The loop is run once
// afterwards to show that no handler call was queued as well.
TEST_F(HttpClientTest, RequestsThatCannotBeMadeAreRefusedAtOnce) {
    for (const char* bad : {"not a url", "ftp://127.0.0.1/file", "file:///etc/passwd", "http://", ""}) {
        Outcome o;
        std::string error;
        auto t = HttpTransfer::start(get(bad), record(o), &error);
        EXPECT_FALSE(t) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        platform::RunLoop::main().runOnce(0.01);
        EXPECT_FALSE(o.ended());
    }
}

TEST_F(HttpClientTest, CancelStopsEveryLaterEvent) {
    Outcome o;
    // Declared ahead of the handlers because onData cancels through it by reference. It is
    // assigned before the loop runs, so it is set by the time the first data arrives.
    std::shared_ptr<HttpTransfer> t;
    auto h = record(o);
    h.onData = [&](const uint8_t* b, size_t n) {
        o.body.append(reinterpret_cast<const char*>(b), n);
        ++o.chunks;
        t->cancel();  // from inside a handler
    };
    t = HttpTransfer::start(get(url("/slow?chunks=10&size=1000&delay=20")), h);
    ASSERT_TRUE(t);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return o.chunks > 0; }, 10));
    // The server has more chunks to send, so the loop is kept running to give later events the
    // chance to arrive. The count must stay at the one chunk that cancelled, and neither end may
    // be reported.
    qvtest::runMainUntil([] { return false; }, 0.4);
    EXPECT_EQ(o.chunks, 1);
    EXPECT_FALSE(o.ended());

    // Cancelled from another thread before anything arrived.
    Outcome o2;
    auto t2 = HttpTransfer::start(get(url("/slow?chunks=5&size=100&delay=50")), record(o2));
    // The join completes the cancel before the main loop has run at all, so here even the response
    // must not be reported.
    std::thread([&] { t2->cancel(); }).join();
    qvtest::runMainUntil([] { return false; }, 0.4);
    EXPECT_TRUE(o2.responses.empty());
    EXPECT_EQ(o2.chunks, 0);
    EXPECT_FALSE(o2.ended());
}

TEST_F(HttpClientTest, ATransferRunsOnTheLoopOfTheThreadThatStartedIt) {
    platform::WorkerThread worker;
    worker.start("http-worker");
    // The main thread waits on this flag while the worker's handlers run. Setting it last, after
    // body has been filled, is what lets the main thread read that plain string once it has seen
    // true.
    std::atomic<bool> done{false};
    std::atomic<bool> allOnWorker{true};
    std::string body;
    std::shared_ptr<HttpTransfer> t;
    auto workerId = worker.id();
    // The start itself happens on the worker, since the starting thread decides which loop
    // delivers the events. Started from here, the handlers would run on the main thread and clear
    // allOnWorker.
    worker.perform(
        [&] {
            HttpTransfer::Handlers h;
            h.onResponse = [&](const HttpResponse&) { allOnWorker = allOnWorker && std::this_thread::get_id() == workerId; };
            h.onData = [&](const uint8_t* b, size_t n) {
                allOnWorker = allOnWorker && std::this_thread::get_id() == workerId;
                body.append(reinterpret_cast<const char*>(b), n);
            };
            h.onFinished = [&] { done = true; };
            // A failure sets the flag too, so the wait ends at once and the body comparison then
            // shows the fault.
            h.onFailed = [&](const std::string&) { done = true; };
            t = HttpTransfer::start(get(url("/ok?size=20000")), h);
        },
        true);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return done.load(); }, 20));
    worker.stop();
    EXPECT_TRUE(allOnWorker);
    EXPECT_EQ(body, qvtest::expectedBody(20000));
}

TEST_F(HttpClientTest, TransfersRunOnRealTimeUnderAVirtualClock) {
    // Nothing in this test advances the virtual clock, so a transfer that took its time from it
    // could not make progress.
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setShared(clock);
    Outcome o;
    auto t = HttpTransfer::start(get(url("/ok?size=4000")), record(o));
    // A waiting pass sleeps until a descriptor is ready: the transfer's own events wake it.
    bool ended = qvtest::runMainUntil([&] { return o.ended(); }, 20);
    // The shared clock is reset before the assertion, because a failing ASSERT returns at once and
    // would leave the virtual clock in place for later tests.
    platform::Clock::setShared(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_EQ(o.finished, 1);
    EXPECT_EQ(o.body.size(), 4000u);
}

// The call returns with the whole decoded body, and the test runs no loop for it. A refused
// connection and an unsupported scheme both come back as a result with ok false.
TEST_F(HttpClientTest, BlockingGet) {
    auto r = platform::httpGetSync(url("/gzip?size=7000"), 10, true);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), qvtest::expectedBody(7000));
    auto refused = platform::httpGetSync("http://127.0.0.1:" + std::to_string(qvtest::closedLoopbackPort()) + "/", 10);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error.empty());
    auto bad = platform::httpGetSync("gopher://x", 10);
    EXPECT_FALSE(bad.ok);
}

// A size limit ends a reply as soon as it passes the limit, whether it states its length, states
// none, never ends, or is compressed (the limit counts decoded bytes).
TEST_F(HttpClientTest, ABlockingGetStopsAtItsSizeLimit) {
    struct Case {
        const char* path;
        bool gzip;
        size_t maxBytes;
        bool ok;
        int status;
        size_t bodySize;
    };
    // The limit is inclusive: 1000 bytes pass a limit of 1000 and 1001 do not. A limit of 0 does
    // not mean an empty body, as the 5000-byte row shows. On overflow the status is kept but the
    // partial body is dropped, so callers cannot mistake it for a complete reply.
    const Case cases[] = {
        {"/ok?size=1000", false, 1000, true, 200, 1000},
        {"/ok?size=1001", false, 1000, false, 200, 0},
        {"/nolength?size=5000", false, 4999, false, 200, 0},
        {"/nolength?size=5000", false, 0, true, 200, 5000},
        {"/gzip?size=70000", true, 69999, false, 200, 0},
        {"/gzip?size=70000", true, 70000, true, 200, 70000},
        {"/endless?size=4096", false, 1 << 20, false, 200, 0},
        {"/status/404", false, 100, true, 404, 10},  // an error status is a whole reply; callers judge it
    };
    for (const auto& c : cases) {
        auto r = platform::httpGetSync(url(c.path), 10, c.gzip, c.maxBytes);
        EXPECT_EQ(r.ok, c.ok) << c.path << " " << c.maxBytes << ": " << r.error;
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body.size(), c.bodySize) << c.path;
        if (!c.ok) {
            EXPECT_NE(r.error.find("longer than " + std::to_string(c.maxBytes) + " bytes"), std::string::npos) << r.error;
        }
    }
}

// Each body part is either bytes in memory or the path of a file, and they are sent in the order
// added. The empty file in the middle must add nothing and must not end the body early.
TEST_F(HttpClientTest, APostBodyIsSentFromMemoryAndFromFilesInOrder) {
    qvtest::TempDir dir;
    std::string big = qvtest::expectedBody(300000);
    std::string bigPath = dir.path() + "/big.bin", emptyPath = dir.path() + "/empty.bin";
    ASSERT_TRUE(platform::files::writeAtomically(bigPath, std::string_view(big)));
    ASSERT_TRUE(platform::files::writeAtomically(emptyPath, std::string_view("")));
    HttpTransfer::Request r = get(url("/echo-body"));
    r.headers.push_back("Content-Type: multipart/form-data; boundary=xyz");
    r.body.push_back({platform::Data{'<', '<'}, ""});
    r.body.push_back({{}, bigPath});
    r.body.push_back({{}, emptyPath});
    r.body.push_back({platform::Data{'>'}, ""});
    Outcome o;
    std::vector<std::pair<int64_t, int64_t>> progress;
    auto handlers = record(o);
    handlers.onSendProgress = [&](int64_t sent, int64_t total) { progress.emplace_back(sent, total); };
    auto t = HttpTransfer::start(std::move(r), handlers);
    ASSERT_TRUE(t);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return o.ended(); }, 20));
    ASSERT_EQ(o.finished, 1) << o.failure;
    // The server answers with the content type, a blank line and the body it received, so one
    // comparison covers both the header and the order of the parts.
    EXPECT_EQ(o.body, "multipart/form-data; boundary=xyz\n\n<<" + big + ">");
    ASSERT_FALSE(progress.empty());
    // The total spans every part: 2 bytes, 300000 from the big file, 0 from the empty one and 1
    // more make 300003. The last report has to reach it.
    EXPECT_EQ(progress.back(), std::make_pair(int64_t(big.size() + 3), int64_t(big.size() + 3)));
    // Progress rises strictly, so the same count is not reported twice.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].first, progress[i - 1].first);
}

// The file is checked at start, so the caller learns of the problem, with the path named, before
// any event.
TEST_F(HttpClientTest, APostOfAFileThatCannotBeReadIsRefusedAtOnce) {
    HttpTransfer::Request r = get(url("/echo-body"));
    r.body.push_back({{}, "/nonexistent/quorvane/file.bin"});
    Outcome o;
    std::string error;
    EXPECT_FALSE(HttpTransfer::start(std::move(r), record(o), &error));
    EXPECT_NE(error.find("/nonexistent/quorvane/file.bin"), std::string::npos) << error;
}

// Every transfer is bounded: a reply of 2 GiB (stated or not), a 2 MB gzip bomb that inflates to
// 2 GiB, and a reply that trickles a byte a second all fail; a caller that keeps every byte it is
// handed holds no more than the cap.
namespace {

// One Python server is started for the whole suite and shared by its tests through port_ and pid_.
// A port of 0 means it did not start, and the tests are then skipped.
class HostileServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { port_ = qvtest::startPythonFixture("hostile_server.py", {"127.0.0.9"}, &pid_); }
    static void TearDownTestSuite() {
        // The guard matters because pid_ starts as -1, and kill with -1 signals every process the
        // user may signal. The waitpid afterwards reaps the child so that it does not stay behind
        // as a zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    void SetUp() override {
        if (port_ == 0) GTEST_SKIP() << "python3 hostile server did not start";
    }
    static std::string url(const std::string& path) { return "http://127.0.0.9:" + std::to_string(port_) + path; }

    // A transfer whose bytes are counted (and kept, with `keep`); the largest growth of resident
    // memory seen.
    struct Counted {
        std::string kept;
        uint64_t bytes = 0;
        int finished = 0, failed = 0;
        std::string failure;
        long peakGrowthKiB = 0;
    };
    // Runs one transfer for up to 120 seconds and measures memory against a baseline taken before
    // it starts. Without keep, the bytes are only counted, so growth then comes from the transfer
    // and not from the test's own copy.
    static Counted run(HttpTransfer::Request req, bool keep = false) {
        Counted c;
        const long base = qvtest::residentKiB();
        HttpTransfer::Handlers h;
        h.onData = [&](const uint8_t* b, size_t n) {
            c.bytes += n;
            if (keep) c.kept.append(reinterpret_cast<const char*>(b), n);
            // Sampled after the append, so that the kept copy is part of the growth.
            c.peakGrowthKiB = std::max(c.peakGrowthKiB, qvtest::residentKiB() - base);
        };
        h.onFinished = [&] { ++c.finished; };
        h.onFailed = [&](const std::string& why) {
            ++c.failed;
            c.failure = why;
        };
        std::string error;
        auto t = HttpTransfer::start(std::move(req), std::move(h), &error);
        EXPECT_TRUE(t) << error;
        if (t) {
            EXPECT_TRUE(qvtest::runMainUntil([&] { return c.finished + c.failed > 0; }, 120));
        }
        // A last sample covers a transfer that failed before any data was delivered, where onData
        // took none.
        c.peakGrowthKiB = std::max(c.peakGrowthKiB, qvtest::residentKiB() - base);
        return c;
    }
    static inline int port_ = 0;
    static inline pid_t pid_ = -1;
};

}  // namespace

TEST_F(HostileServerTest, EveryTransferHasAByteCapThatCountsDecodedBytes) {
    EXPECT_EQ(HttpTransfer::Request{}.maxBodyBytes, HttpTransfer::kDefaultMaxBodyBytes);
    // The default cap of 268435456 bytes is 256 MiB, and 8 << 20 is 8388608. The first case fails
    // on the length the server states; the others state no usable length for the decoded body, so
    // their bytes have to be counted as they come.
    struct Case {
        const char* path;
        bool gzip;
        uint64_t cap;  // 0: the default
        const char* failure;
    } cases[] = {
        {"/huge/x", false, 0, "states more than 268435456 bytes"},
        {"/unstated/x", false, 8 << 20, "longer than 8388608 bytes"},
        {"/bomb/x", true, 8 << 20, "longer than 8388608 bytes"},
        {"/bomb/x", true, 1 << 20, "longer than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        HttpTransfer::Request r;
        r.url = url(c.path);
        r.acceptGzip = c.gzip;
        // A cap of 0 in the table leaves the default of the Request untouched.
        if (c.cap) r.maxBodyBytes = c.cap;
        // A caller that keeps what it is handed (as a document reader does) holds at most the cap.
        const bool keep = c.cap != 0;
        auto out = run(r, keep);
        const uint64_t cap = c.cap ? c.cap : HttpTransfer::kDefaultMaxBodyBytes;
        EXPECT_EQ(out.finished, 0) << c.path;
        EXPECT_EQ(out.failed, 1) << c.path;
        EXPECT_NE(out.failure.find(c.failure), std::string::npos) << c.path << ": " << out.failure;
        // Data that would pass the cap is not handed over, so the delivered count stays within it
        // even though the transfer fails for exceeding it.
        EXPECT_LE(out.bytes, cap) << c.path;
        if (keep) {
            EXPECT_EQ(out.kept.size(), out.bytes) << c.path;
            // 64 MiB leaves room for buffers above the largest kept cap of 8 MiB, yet is far below
            // the 2 GiB these replies would grow to.
            EXPECT_LT(out.peakGrowthKiB, 64 * 1024) << c.path;
        }
        std::printf("%s (gzip %d, cap %llu): %llu bytes delivered, resident memory +%ld KiB: %s\n", c.path, int(c.gzip),
                    (unsigned long long)cap, (unsigned long long)out.bytes, out.peakGrowthKiB, out.failure.c_str());
    }
    // The blocking get counts the same way, with the default cap when none is given.
    auto bomb = platform::httpGetSync(url("/bomb/x"), 10, true, 4 << 20);
    EXPECT_FALSE(bomb.ok);
    EXPECT_NE(bomb.error.find("longer than 4194304 bytes"), std::string::npos) << bomb.error;
    EXPECT_TRUE(bomb.body.empty());
    // The blocking get words this failure as "longer than" even though the length is stated, where
    // the transfer above says "states more than".
    auto huge = platform::httpGetSync(url("/huge/x"), 10);
    EXPECT_FALSE(huge.ok);
    EXPECT_NE(huge.error.find("longer than 268435456 bytes"), std::string::npos) << huge.error;
}

// With 30 seconds of idle time allowed and a deadline of 3, only the deadline can end this reply.
// About three bytes should arrive by then; the bounds of 1 and 1000 are wide so that timing does
// not matter.
TEST_F(HostileServerTest, ATrickleEndsAtTheDeadline) {
    EXPECT_EQ(HttpTransfer::Request{}.deadlineSec, HttpTransfer::kDefaultDeadlineSec);
    HttpTransfer::Request r;
    r.url = url("/trickle/x");
    r.idleTimeoutSec = 30;  // a byte a second never trips the idle time
    r.deadlineSec = 3;
    auto out = run(r);
    EXPECT_EQ(out.failed, 1);
    EXPECT_GE(out.bytes, 1u);
    EXPECT_LT(out.bytes, 1000u);
    // The first letter is left out so that both "Timed out" and "timed out" match.
    EXPECT_NE(out.failure.find("imed out"), std::string::npos) << out.failure;
    // The last argument is the deadline, which has to end the blocking call in the same way.
    auto sync = platform::httpGetSync(url("/trickle/x"), 30, false, 0, 3);
    EXPECT_FALSE(sync.ok);
    EXPECT_NE(sync.error.find("imed out"), std::string::npos) << sync.error;
}
