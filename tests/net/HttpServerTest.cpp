// The HTTP server kit against curl and against a raw-socket python3 client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "platform/foundation/Files.h"
#include "platform/net/HttpServer.h"
#include "tests/support/TestSupport.h"

using platform::net::HttpConnection;
using platform::net::HttpResponse;
using platform::net::HttpResponsePtr;
using platform::net::HttpServer;
namespace files = platform::files;

namespace {

// What the echo connections saw, across connections (the hooks run on the server thread).
struct Seen {
    std::mutex mutex;
    std::vector<std::string> hooks;
    std::vector<size_t> pieces;
    uint64_t declared = 0;
    int died = 0;
    std::vector<std::string> expects;

    void add(std::string h) {
        std::lock_guard lock(mutex);
        hooks.push_back(std::move(h));
    }
    void clear() {
        std::lock_guard lock(mutex);
        hooks.clear();
        pieces.clear();
        declared = 0;
        died = 0;
        expects.clear();
    }
};
Seen seen;

// The work of "/slow": it waits, off the server thread, until the test opens the gate.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool working = false;
    int started = 0;  // works begun
    int running = 0;  // works under way now
    int most = 0;     // the most under way at once
};
Gate gate;

// The bytes "/shared" answers with, kept here and shared with the responses (the lock: the
// test's thread sets and counts them, the server's copies them).
std::mutex sharedReplyLock;
std::shared_ptr<const std::string> sharedReply;
long sharedReplyHolders() {
    std::lock_guard lock(sharedReplyLock);
    return sharedReply.use_count();
}

// Serves GET, HEAD and POST; echoes a POST body back; refuses bodies over 1 MB before reading.
class EchoConnection : public HttpConnection {
public:
    bool supportsMethod(const std::string& method, const std::string& path) override {
        seen.add("supports " + method + " " + path);
        return method == "GET" || method == "HEAD" || method == "POST";
    }
    HttpResponsePtr prepareForBodyWithSize(uint64_t length) override {
        seen.add("prepare");
        {
            std::lock_guard lock(seen.mutex);
            seen.declared = length;
            seen.expects.push_back(request().header("EXPECT"));
        }
        body_.clear();
        if (length > 1000000) return HttpResponse::data("no room\n", 507);
        return nullptr;
    }
    void processBodyData(const uint8_t* data, size_t size) override {
        std::lock_guard lock(seen.mutex);
        seen.pieces.push_back(size);
        body_.append(reinterpret_cast<const char*>(data), size);
    }
    HttpResponsePtr httpResponseForMethod(const std::string& method, const std::string& uri) override {
        seen.add("response " + method + " " + uri);
        if (method == "POST") return HttpResponse::data(body_, 201, "application/octet-stream");
        if (uri == "/shared") {
            std::lock_guard lock(sharedReplyLock);
            return HttpResponse::shared(sharedReply, 200, "application/octet-stream");
        }
        if (uri == "/slow")
            return HttpResponse::later([] {
                std::unique_lock lock(gate.mutex);
                gate.working = true;
                ++gate.started;
                gate.most = std::max(gate.most, ++gate.running);
                gate.cv.notify_all();
                gate.cv.wait(lock, [] { return gate.open; });
                --gate.running;
                return HttpResponse::data("slow done\n", 200);
            });
        return HttpConnection::httpResponseForMethod(method, uri);
    }
    void connectionDidDie() override {
        std::lock_guard lock(seen.mutex);
        ++seen.died;
    }

private:
    std::string body_;
};

std::string rawHttpScript() { return std::string(QV_SOURCE_DIR) + "/tests/net/raw_http.py"; }

class HttpServerTest : public ::testing::Test {
protected:
    qvtest::TempDir dir;
    HttpServer server;

    void SetUp() override {
        if (!qvtest::haveProgram("curl") || !qvtest::haveProgram("python3")) GTEST_SKIP() << "curl, python3";
        seen.clear();
        server.setConnectionClass<EchoConnection>();
        server.setInterface("127.0.0.1");
        server.setPort(0);
        server.setDocumentRoot("file://" + dir.path() + "/");
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_NE(server.port(), 0);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    // curl's status code and the body it wrote to a file.
    int curl(const std::string& args, std::string* body = nullptr) {
        std::string out, bodyFile = dir.file("curl.out");
        files::remove(bodyFile);
        int rc = qvtest::runCommand("curl -s -S -m 20 -o '" + bodyFile + "' -w '%{http_code}' " + args, &out);
        EXPECT_EQ(rc, 0) << out;
        if (body) {
            auto bytes = files::read(bodyFile);
            *body = bytes ? std::string(bytes->begin(), bytes->end()) : "";
        }
        return std::atoi(out.c_str());
    }
    // Runs raw-socket scenarios in one python3 process (it starts slowly); one output line each.
    std::vector<std::string> raw(const std::vector<std::string>& scenarios) {
        std::string cmd = "python3 " + rawHttpScript() + " " + std::to_string(server.port()), out;
        for (const auto& s : scenarios) cmd += " " + s;
        qvtest::runCommand(cmd, &out);
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(out.substr(start, nl - start));
        return lines;
    }
    // Waits for the server's threads to reach a state; on a busy machine they may not run for a
    // while, so the limit only stops a test that would wait for ever.
    bool waitFor(const std::function<bool()>& pred) {
        for (int i = 0; i < 6000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pred();
    }
};

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

bool canConnect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TEST_F(HttpServerTest, BodiesArriveWholeInOrderedPiecesWithAndWithoutContinue) {
    std::string payload = randomBytes(300000, 7);
    ASSERT_TRUE(files::writeAtomically(dir.file("payload.bin"), payload));
    for (std::string expect : {"-H 'Expect: 100-continue'", "-H 'Expect:'"}) {
        SCOPED_TRACE(expect);
        seen.clear();
        std::string echoed;
        EXPECT_EQ(curl(expect + " --data-binary @'" + dir.file("payload.bin") + "' " + url("/up?x=1"), &echoed), 201);
        EXPECT_EQ(echoed.size(), payload.size());
        EXPECT_TRUE(echoed == payload) << "bytes or their order changed";
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.declared, payload.size());
        ASSERT_FALSE(seen.pieces.empty());
        for (size_t p : seen.pieces) EXPECT_LE(p, HttpConnection::kMaxBodyPiece);
        EXPECT_EQ(seen.hooks, (std::vector<std::string>{"supports POST /up", "prepare", "response POST /up?x=1"}));
    }
}

TEST_F(HttpServerTest, StatusesOfTheKit) {
    ASSERT_TRUE(files::writeAtomically(dir.file("page.txt"), std::string("served from the root")));
    struct Case {
        std::string args;
        int status;
        std::string body;
    } cases[] = {
        {url("/page.txt"), 200, "served from the root"},
        {"-I " + url("/page.txt"), 200, ""},
        {url("/nothing-here"), 404, "Not Found\n"},
        {"--path-as-is " + url("/../page.txt"), 404, "Not Found\n"},
        {"-X PUT -d x " + url("/page.txt"), 405, "Method Not Allowed\n"},
        {"-X DELETE " + url("/page.txt"), 405, "Method Not Allowed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string body;
        EXPECT_EQ(curl(c.args, &body), c.status);
        if (c.args.rfind("-I", 0) != 0) {
            EXPECT_EQ(body, c.body);
        }
    }
}

// Bytes kept for many requests are sent from where they lie, whole, with their length; a HEAD
// request gets the length alone; no response holds them once sent.
TEST_F(HttpServerTest, SharedBytesAreSentWholeAndLetGo) {
    const auto bytes = std::make_shared<const std::string>(randomBytes(3000000, 11));
    {
        std::lock_guard lock(sharedReplyLock);
        sharedReply = bytes;
    }
    for (int round = 0; round < 2; ++round) {
        std::string body;
        EXPECT_EQ(curl(url("/shared"), &body), 200);
        EXPECT_TRUE(body == *bytes) << body.size() << " bytes";
    }
    std::string head;
    qvtest::runCommand("curl -s -S -m 20 -I " + url("/shared"), &head);
    EXPECT_NE(head.find("Content-Length: 3000000\r\n"), std::string::npos) << head;
    // Held by the test's copy and the keeper alone.
    EXPECT_TRUE(waitFor([] { return sharedReplyHolders() == 2; })) << sharedReplyHolders();
    std::lock_guard lock(sharedReplyLock);
    sharedReply.reset();
}

TEST_F(HttpServerTest, ARefusedBodyIsNeverRead) {
    std::string big(2000000, 'z');
    ASSERT_TRUE(files::writeAtomically(dir.file("big.bin"), big));
    std::string body;
    EXPECT_EQ(curl("-H 'Expect: 100-continue' --data-binary @'" + dir.file("big.bin") + "' " + url("/up"), &body), 507);
    EXPECT_EQ(body, "no room\n");
    std::lock_guard lock(seen.mutex);
    EXPECT_TRUE(seen.pieces.empty());
    EXPECT_EQ(seen.declared, big.size());
}

TEST_F(HttpServerTest, RawRequestsCurlNeverSends) {
    server.stop();
    server.setMaxBodyBytes(500000);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(raw({"keepalive", "expect", "bigheader", "chunked", "garbage", "toolarge"}),
              (std::vector<std::string>{
                  "HTTP/1.1 404 Not Found|HTTP/1.1 201 Created",       // two requests on one connection
                  "HTTP/1.1 100 Continue", "HTTP/1.1 201 Created",     // the interim answer before the body
                  "HTTP/1.1 431 Request Header Fields Too Large",      //
                  "HTTP/1.1 411 Length Required",                      // chunked bodies are not taken
                  "HTTP/1.1 400 Bad Request",                          // not HTTP at all
                  "HTTP/1.1 413 Payload Too Large",                    // over the body cap
              }));
    EXPECT_TRUE(waitFor([&] { return server.numberOfHTTPConnections() == 0; }));
}

TEST_F(HttpServerTest, IdleAndVanishingClientsAreLetGo) {
    server.stop();
    server.setIdleTimeoutSec(0.3);
    ASSERT_TRUE(server.start());
    auto out = raw({"idle", "midbody"});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].substr(0, 6), "closed") << out[0];
    EXPECT_LT(std::atof(out[0].substr(7).c_str()), 5.0) << out[0];
    EXPECT_EQ(out[1], "gone");
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(seen.mutex);
        return seen.died == 1;
    })) << "the connection object learns that its request will never end";
    EXPECT_TRUE(waitFor([&] { return server.numberOfHTTPConnections() == 0; }));
}

TEST_F(HttpServerTest, OneConnectionOverTheCapGetsAStatus) {
    server.stop();
    server.setMaxConnections(3);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(raw({"crowd:3"}), std::vector<std::string>{"HTTP/1.1 503 Service Unavailable"});
    EXPECT_TRUE(waitFor([&] { return server.numberOfHTTPConnections() == 0; }));
    std::string body;
    EXPECT_EQ(curl(url("/nothing"), &body), 404) << "serving again once the crowd left";
}

// One peer cannot take every connection: it holds at most its own cap, never the share kept for
// peers with none open; a header trickling in is cut off at its deadline, long before the idle
// time, and so is a new connection that never sends its request. (The deadline leaves the
// scenarios that look at each connection for half a second the time to do so.)
TEST_F(HttpServerTest, PerPeerCapsAndTheHeaderDeadline) {
    server.stop();
    server.setMaxConnections(4);
    server.setMaxConnectionsPerPeer(4);
    server.setIdleTimeoutSec(30);
    server.setHeaderTimeoutSec(3.0);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.connectionsKeptForNewPeers(), 1u);
    auto out = raw({"share", "slowheader", "idle"});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "first -,-,-,503 other HTTP/1.1 404 Not Found");
    for (const std::string& closed : {out[1], out[2]}) {
        ASSERT_EQ(closed.substr(0, 7), "closed ") << closed;
        EXPECT_LT(std::atof(closed.substr(7).c_str()), 8.0) << closed;
    }
    EXPECT_TRUE(waitFor([&] { return server.numberOfHTTPConnections() == 0; }));

    server.stop();
    server.setMaxConnections(64);
    server.setMaxConnectionsPerPeer(3);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(raw({"perpeer:5"}), std::vector<std::string>{"-,-,-,503,503"});
    EXPECT_TRUE(waitFor([&] { return server.numberOfHTTPConnections() == 0; }));
}

// Every place taken by connections waiting for their requests: a newcomer, from another address
// or from theirs, takes the place of the one that has waited longest, which is closed without an
// answer; the others stay. (With every place's request under way, one more gets the 503: "crowd".)
TEST_F(HttpServerTest, ANewcomerTakesThePlaceOfTheConnectionWaitingLongest) {
    server.stop();
    server.setMaxConnections(3);
    server.setMaxConnectionsPerPeer(4);
    server.setIdleTimeoutSec(30);
    server.setHeaderTimeoutSec(30);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(raw({"takeover"}), (std::vector<std::string>{"other HTTP/1.1 404 Not Found held closed,-,-",
                                                          "again HTTP/1.1 404 Not Found held closed,-,-"}));
    EXPECT_TRUE(waitFor([&] { return server.numberOfHTTPConnections() == 0; }));
    EXPECT_EQ(server.numberOfRequestsUnderWay(), 0u);
}

// A refused body still on its way is read to its end: a client sending slowly for longer than
// the old grace time reads the 413, not a reset.
TEST_F(HttpServerTest, ASlowClientReadsTheRefusalOfItsBody) {
    server.stop();
    server.setMaxBodyBytes(500000);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(raw({"slowbody:3000000"}), std::vector<std::string>{"HTTP/1.1 413 Payload Too Large"});
}

TEST_F(HttpServerTest, StartStopAndPorts) {
    uint16_t port = server.port();
    HttpServer second;
    second.setInterface("127.0.0.1");
    second.setPort(port);
    std::string error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(second.isRunning());
    EXPECT_FALSE(server.start(&error)) << "already running";

    // An open connection is counted, and closed by stop().
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_TRUE(waitFor([&] { return server.numberOfHTTPConnections() == 1; }));
    server.stop();
    EXPECT_EQ(server.numberOfHTTPConnections(), 0u);
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "the server closed the connection";
    ::close(fd);
    EXPECT_FALSE(canConnect(port));

    // The freed port can be taken again, by the same object.
    server.setPort(port);
    ASSERT_TRUE(server.start(&error)) << error;
    EXPECT_EQ(server.port(), port);
    EXPECT_TRUE(canConnect(port));
}

TEST(HttpRequestTest, HeaderParameters) {
    using R = platform::net::HttpRequest;
    EXPECT_EQ(R::headerParameter("multipart/form-data; boundary=kelvora", "boundary"), "kelvora");
    EXPECT_EQ(R::headerParameter("multipart/form-data; BOUNDARY=\"a b;c\"; x=1", "boundary"), "a b;c");
    EXPECT_EQ(R::headerParameter("multipart/form-data;charset=utf-8;boundary=--x-- ", "boundary"), "--x--");
    EXPECT_EQ(R::headerParameter("multipart/form-data", "boundary"), std::nullopt);
    EXPECT_EQ(R::headerParameter("text/plain; xboundary=1", "boundary"), std::nullopt);
}

TEST_F(HttpServerTest, PublishedInTheServiceDirectoryWhileRunning) {
    qvtest::TempDir registry;
    ::setenv(platform::ServiceDirectory::kRegistryEnvironmentVariable, registry.path().c_str(), 1);
    server.stop();
    server.setType("_http._tcp.");
    server.setName("");  // the machine's name
    const platform::NetError* failure = nullptr;
    bool told = false;
    server.setPublishHandler([&](const platform::ServiceRecord&, const platform::NetError* e) {
        told = true;
        failure = e;
    });
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return told; }));
    EXPECT_EQ(failure, nullptr);
    EXPECT_TRUE(server.isPublished());
    auto entries = files::list(registry.path()).value_or(std::vector<std::string>{});
    ASSERT_EQ(entries.size(), 1u);
    auto json = files::read(registry.file(entries[0]));
    ASSERT_TRUE(json);
    std::string text(json->begin(), json->end());
    EXPECT_NE(text.find("_http._tcp."), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(server.port())), std::string::npos) << text;

    server.stop();
    EXPECT_FALSE(server.isPublished());
    EXPECT_TRUE(files::list(registry.path()).value_or(std::vector<std::string>{}).empty()) << "withdrawn";
    ::unsetenv(platform::ServiceDirectory::kRegistryEnvironmentVariable);
}

// A body far below the least rate (a trickle that the idle time alone would let go on for ever) is
// cut off once it has fallen the window's time behind; a body above it goes on for many windows.
TEST_F(HttpServerTest, ABodyFarBelowTheLeastRateIsCutOffAndOneAboveItIsNot) {
    server.stop();
    server.setMinBodyRate(16 * 1024, 2.0);
    ASSERT_TRUE(server.start());
    const std::string ready = dir.file("ready"), out = dir.file("trickle.out");
    // Two connections sending 1000 bytes every 0.2 s: 5 KB a second.
    ASSERT_EQ(qvtest::runCommand("python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/trickle.py' 127.0.0.1 " +
                                 std::to_string(server.port()) + " / 127.0.0.1 2 1 1000 0.2 40 '" + ready + "' 900000 > '" + out + "' 2>&1"),
              0);
    EXPECT_EQ(qvtest::readFile(out), "closed 2 of 2\n");
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(seen.mutex);
        return seen.died == 2;
    }));
    // 240 KB at 80 KB a second: three seconds, in the bursts curl sends.
    const std::string body = randomBytes(240000, 3);
    ASSERT_TRUE(files::writeAtomically(dir.file("body"), body));
    std::string echoed;
    EXPECT_EQ(curl("--limit-rate 80k --data-binary @'" + dir.file("body") + "' " + url("/echo"), &echoed), 201);
    EXPECT_TRUE(echoed == body);
}

// A response made by slow work is made off the server thread: other requests are answered while it
// runs, and its own answer comes when it ends.
TEST_F(HttpServerTest, SlowWorkRunsOffTheServerThread) {
    {
        std::lock_guard lock(gate.mutex);
        gate.open = false;
        gate.working = false;
    }
    const std::string out = dir.file("slow.out");
    ASSERT_EQ(qvtest::runCommand("(curl -s -S -m 60 -w ' %{http_code}' " + url("/slow") + " > '" + out + "' 2>&1) &"), 0);
    {
        std::unique_lock lock(gate.mutex);
        ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(60), [] { return gate.working; }));
    }
    std::string body;
    EXPECT_EQ(curl(url("/nothing"), &body), 404) << "answered while the work runs";
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.cv.notify_all();
    EXPECT_TRUE(waitFor([&] {
        std::string text = qvtest::readFile(out);
        return text.size() >= 4 && text.compare(text.size() - 4, 1, " ") == 0 && text.find("slow done") != std::string::npos;
    }));
    EXPECT_EQ(qvtest::readFile(out), "slow done\n 200");
}

// With two worker threads, two slow works run at once; a stop waits for the works under way but
// begins none of those still waiting (it used to run every one of them first).
TEST_F(HttpServerTest, WorkersRunWorksAtOnceAndAStopBeginsNoMore) {
    server.stop();
    server.setLateWorkThreads(2);
    ASSERT_TRUE(server.start());
    {
        std::lock_guard lock(gate.mutex);
        gate.open = false;
        gate.working = false;
        gate.started = gate.running = gate.most = 0;
    }
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(qvtest::runCommand("(curl -s -m 60 -o /dev/null -w '%{http_code}' " + url("/slow") + " > '" +
                                     dir.file("slow" + std::to_string(i)) + "' 2>&1) &"),
                  0);
    {
        std::unique_lock lock(gate.mutex);
        ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(60), [] { return gate.running == 2; }));
    }
    // Every request has arrived (three wait for a worker) before the stop.
    ASSERT_TRUE(waitFor([&] { return server.numberOfRequestsUnderWay() == 5; })) << server.numberOfRequestsUnderWay();
    std::thread stopper([&] { server.stop(); });
    // The stop has closed the connections (a client has seen its own closed unanswered) before
    // the works under way may end (the gate opens whatever happens, so the stop ends).
    EXPECT_TRUE(waitFor([&] {
        for (int i = 0; i < 5; ++i)
            if (qvtest::readFile(dir.file("slow" + std::to_string(i))) == "000") return true;
        return false;
    }));
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.cv.notify_all();
    stopper.join();
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.most, 2);
    EXPECT_EQ(gate.started, 2);
}

// Requests whose bodies trickle count as requests under way, but once they have fallen behind the
// least rate by the slack they count for no peer; and a peer's several requests count once.
TEST_F(HttpServerTest, TricklingBodiesStopCountingAsPeersOnceBehind) {
    const std::string ready = dir.file("ready"), out = dir.file("trickle.out"), stop = dir.file("stop");
    // Six connections from three addresses, 10 bytes every 0.5 s, until the stop file.
    ASSERT_EQ(qvtest::runCommand("python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/trickle.py' 127.0.0.1 " +
                                 std::to_string(server.port()) + " / 127.0.3.1 6 3 10 0.5 60 '" + ready + "' 900000 --until '" +
                                 stop + "' > '" + out + "' 2>&1 &"),
              0);
    ASSERT_TRUE(waitFor([&] { return files::exists(ready) && server.numberOfRequestsUnderWay() == 6; }));
    EXPECT_LE(server.numberOfPeersWithRequestsUnderWay(), 3u);
    // Behind by the slack: the six are still under way (the rate's window is not over), and count
    // for no one.
    ASSERT_TRUE(waitFor([&] { return server.numberOfPeersWithRequestsUnderWay() == 0; }));
    EXPECT_EQ(server.numberOfRequestsUnderWay(), 6u);
    // A request being answered counts, beside them.
    {
        std::lock_guard lock(gate.mutex);
        gate.open = false;
        gate.working = false;
    }
    ASSERT_EQ(qvtest::runCommand("(curl -s -S -m 60 " + url("/slow") + " > /dev/null 2>&1) &"), 0);
    {
        std::unique_lock lock(gate.mutex);
        ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(60), [] { return gate.working; }));
    }
    EXPECT_EQ(server.numberOfPeersWithRequestsUnderWay(), 1u);
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.cv.notify_all();
    files::writeAtomically(stop, std::string());
    ASSERT_TRUE(waitFor([&] { return qvtest::readFile(out).find("closed") != std::string::npos; }));
    EXPECT_TRUE(waitFor([&] { return server.numberOfRequestsUnderWay() == 0; }));
    EXPECT_EQ(server.numberOfPeersWithRequestsUnderWay(), 0u);
}
