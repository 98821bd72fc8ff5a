#include "tests/tools/HttpTestServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/foundation/Files.h"

namespace qvtest {

HttpTestServer::HttpTestServer(const std::string& rootFolder) {
    const char* src = std::getenv("QV_SOURCE_DIR");
    std::string script = std::string(src ? src : QV_SOURCE_DIR) + "/tests/tools/fixture_server.py";
    logPath_ = platform::paths::append(platform::paths::tempBase(), "fixture-" + platform::newUuid() + ".log");
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (rootFolder.empty())
            execlp("python3", "python3", script.c_str(), "--log", logPath_.c_str(), (char*)nullptr);
        else
            execlp("python3", "python3", script.c_str(), "--log", logPath_.c_str(), "--root", rootFolder.c_str(),
                   (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
        close(out[0]);
        return;
    }
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    if (f && fgets(line, sizeof line, f)) port_ = std::atoi(line);
    if (f) fclose(f);
}

HttpTestServer::~HttpTestServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
    std::remove(logPath_.c_str());
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpTestServer::requests() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string expectedBody(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(i % 251);
    return s;
}

}  // namespace qvtest
