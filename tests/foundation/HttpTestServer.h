// A python3 loopback HTTP server (tests/foundation/http_test_server.py) for the tests of HTTP
// clients: started on 127.0.0.1 with a free port, stopped by the destructor.
#pragma once

#include <string>
#include <sys/types.h>

namespace qvtest {

class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// The bytes the server's routes send: byte i is i % 251.
std::string expectedBody(size_t n);

}  // namespace qvtest
