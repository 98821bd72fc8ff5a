/*
 * Runs the Python party DJ as a child process for the life of one object. The constructor saves
 * the old QV_SERVICE_REGISTRY value and points the variable at this fixture's registry before
 * starting the script, and the destructor ends the child and puts the variable back. The script
 * writes its requests to a log file, which is read afresh on each call to requests().
 */
#include "PartyDjFixture.h"

#include "tests/tools/HttpTestServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qvtest {

PartyDjFixture::PartyDjFixture(std::vector<std::string> extraArgs, const std::string& registry) {
    registry_ = registry.empty() ? folder_.file("registry") : registry;
    logPath_ = folder_.file("requests.log");
    if (const char* old = std::getenv("QV_SERVICE_REGISTRY")) {
        hadRegistry_ = true;
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned.
        savedRegistry_ = old;
    }
    setenv("QV_SERVICE_REGISTRY", registry_.c_str(), 1);
    std::vector<std::string> args{"--registry", registry_, "--store", store_.path(), "--log", logPath_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    port_ = startPythonFixture("party_dj_fixture.py", args, &pid_);
}

void PartyDjFixture::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
        // Marks the child as already reaped, so the destructor neither signals nor waits for that
        // process id again.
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
