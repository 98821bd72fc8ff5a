#include "tests/support/TestSupport.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"

namespace qvtest {

TempDir::TempDir() {
    std::string base = platform::paths::tempBase();
    if (base.empty()) base = "/tmp";
    path_ = base + "/test-" + platform::newUuid();
    platform::files::createDirectory(path_, true, 0700);
}

TempDir::~TempDir() { platform::files::remove(path_); }

int runCommand(const std::string& cmd, std::string* output) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveProgram(const std::string& name) { return runCommand("command -v " + name + " >/dev/null") == 0; }

bool runMainUntil(const std::function<bool()>& pred, double timeoutSec) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::RunLoop::main().runOnce(0.01);
    }
    return true;
}

}  // namespace qvtest
