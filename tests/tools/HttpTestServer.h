// The loopback HTTP fixture server of the tests (tests/tools/fixture_server.py, python3): started
// on 127.0.0.1 with a free port, stopped by the destructor. With a root folder it also serves the
// files below it, so a test can lay out a web service (lists, assets, previews, packs) in a
// temporary folder; every request's target is recorded for the test to read.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace qvtest {

class HttpTestServer {
public:
    // rootFolder "": only the built-in routes (see the script's header).
    explicit HttpTestServer(const std::string& rootFolder = "");
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const;
    // "http://127.0.0.1:<port>/"
    std::string baseUrl() const { return url("/"); }
    // The targets (path and query as sent) of the requests received so far, in order.
    std::vector<std::string> requests() const;
    // The file those targets are appended to, one a line (a script can wait on it).
    const std::string& requestLog() const { return logPath_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string logPath_;
};

// A test suite whose tests share one fixture server without a root folder, started once for the
// suite; each test is skipped when python3 could not start it.
class FixtureServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new HttpTestServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_->running()) GTEST_SKIP() << "python3 test server did not start";
    }
    static std::string url(const std::string& path) { return server_->url(path); }
    static inline HttpTestServer* server_ = nullptr;
};

// A TCP socket bound to a free loopback (127.0.0.1) port, not listening; its port in *port.
int bindLoopbackSocket(int* port);
// A loopback port on which nothing listens: bound, read and released.
int closedLoopbackPort();

// Starts a python3 script of tests/tools with its arguments and reads the port it prints on its
// first line; answers the port (0 when it did not start) and the process in *pid (stopped by the
// caller).
int startPythonFixture(const std::string& scriptName, const std::vector<std::string>& args, pid_t* pid);

// The bytes the server's routes send: byte i is i % 251.
std::string expectedBody(size_t n);

}  // namespace qvtest
