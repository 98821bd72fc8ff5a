#include "PartyDjFixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qvtest {

PartyDjFixture::PartyDjFixture(std::vector<std::string> extraArgs, const std::string& registry) {
    const char* src = std::getenv("QV_SOURCE_DIR");
    std::string script = std::string(src ? src : QV_SOURCE_DIR) + "/tests/tools/party_dj_fixture.py";
    registry_ = registry.empty() ? folder_.file("registry") : registry;
    logPath_ = folder_.file("requests.log");
    if (const char* old = std::getenv("QV_SERVICE_REGISTRY")) {
        hadRegistry_ = true;
        savedRegistry_ = old;
    }
    setenv("QV_SERVICE_REGISTRY", registry_.c_str(), 1);
    std::vector<std::string> args{"python3", script, "--registry", registry_, "--store", store_.path(), "--log", logPath_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("python3", argv.data());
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

void PartyDjFixture::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

PartyDjFixture::~PartyDjFixture() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
    if (hadRegistry_)
        setenv("QV_SERVICE_REGISTRY", savedRegistry_.c_str(), 1);
    else
        unsetenv("QV_SERVICE_REGISTRY");
}

std::vector<std::string> PartyDjFixture::requests() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace qvtest
