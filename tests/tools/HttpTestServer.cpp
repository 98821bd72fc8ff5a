/*
 * A Python script runs as a child process and announces its port through a pipe, which is how the
 * server object learns where to send requests. The object owns that child and its log file: the
 * script is given the log's path, requests() reads the file back, and the destructor stops the
 * child before deleting it. The socket helpers take free ports from the system by binding to port
 * 0.
 */
#include "tests/tools/HttpTestServer.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/foundation/Files.h"

namespace qvtest {

int bindLoopbackSocket(int* port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

int closedLoopbackPort() {
    int port = 0;
    close(bindLoopbackSocket(&port));
    return port;
}

int startPythonFixture(const std::string& scriptName, const std::vector<std::string>& args, pid_t* pid) {
    const char* src = std::getenv("QV_SOURCE_DIR");
    std::vector<std::string> argv{"python3", std::string(src ? src : QV_SOURCE_DIR) + "/tests/tools/" + scriptName};
    argv.insert(argv.end(), args.begin(), args.end());
    *pid = -1;
    int out[2];
    if (pipe(out) != 0) return 0;
    *pid = fork();
    if (*pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        execvp("python3", cargs.data());
        // _exit leaves the copied test process without running its exit handlers or flushing its
        // inherited buffers.
        _exit(127);
    }
    // With the parent's write end closed, a child that dies before printing gives end of file, and
    // so port 0, rather than blocking fgets forever.
    close(out[1]);
    if (*pid < 0) {
        close(out[0]);
        return 0;
    }
    int port = 0;
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    if (f && fgets(line, sizeof line, f)) port = std::atoi(line);
    if (f) fclose(f);
    return port;
}

HttpTestServer::HttpTestServer(const std::string& rootFolder) {
    logPath_ = platform::paths::append(platform::paths::tempBase(), "fixture-" + platform::newUuid() + ".log");
    std::vector<std::string> args{"--log", logPath_};
    if (!rootFolder.empty()) args.insert(args.end(), {"--root", rootFolder});
    port_ = startPythonFixture("fixture_server.py", args, &pid_);
}

HttpTestServer::~HttpTestServer() {
    // The child may exist even when no port was read, so the check is on pid_, not on running().
    // Waiting for it avoids a zombie.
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
    // As 251 is not a power of two, the pattern shifts between 256-byte blocks: byte 256 is 5, not
    // 0, so misplaced blocks show up.
    for (size_t i = 0; i < n; ++i) s[i] = char(i % 251);
    return s;
}

}  // namespace qvtest
