// The main() of every test program: the test thread is the main thread, and the process (CTest
// runs each test in a process of its own) lives in a world of its own, made fresh here and
// removed at the end:
//   HOME                      an empty home: no ~/Music (whose presence makes the application
//                             offer to send music-library songs), no ~/.config/user-dirs.dirs
//   XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME   empty folders in that home
//   TMPDIR                    a temporary folder of its own (files the application keeps at fixed
//                             temporary names, the effects pack's archive say, are not shared)
//   QV_SERVICE_REGISTRY       an empty loopback service registry: nothing published by another
//                             test, and no multicast on the machine's network
//   the documents folder      an empty folder, given to the in-process code
//   QUORVANE_DESKTOP_TRANSFER_PORTS=0   the built application's desktop transfer on a free port
// and none of the application's own environment variables (QUORVANE_MUSIC_FOLDER,
// QUORVANE_DOCUMENTS, ...) that the user's shell may hold. The built application run by a test
// inherits all of it; a test that needs a music library, settings or a service makes its own
// and names it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"

extern char** environ;

namespace {

// The variables the application reads that a test must not inherit from the machine. The
// sources and the build tree (QV_SOURCE_DIR, QV_BINARY_DIR), the window tests' patience
// (QV_WAIT_SEC, QV_WORK_WAIT_SEC) and the valgrind the memcheck test runs (QV_TEST_VALGRIND) are
// the test run's own and stay.
bool machineSetting(const std::string& name) {
    if (name == "QV_SOURCE_DIR" || name == "QV_BINARY_DIR" || name == "QV_WAIT_SEC" || name == "QV_WORK_WAIT_SEC" ||
        name == "QV_TEST_VALGRIND")
        return false;
    return name.rfind("QUORVANE_", 0) == 0 || name.rfind("QV_", 0) == 0;
}

void clearMachineSettings() {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (machineSetting(name)) names.push_back(name);
    }
    for (const auto& name : names) ::unsetenv(name.c_str());
}

std::string folder(const std::string& path) {
    platform::files::createDirectory(path, true, 0700);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    platform::RunLoop::setMainThread();
    clearMachineSettings();
    std::string base = platform::paths::tempBase();
    if (base.empty()) base = "/tmp";
    std::string world = folder(base + "/test-world-" + platform::newUuid());
    std::string home = folder(world + "/home");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder(home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder(home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", folder(home + "/.cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", folder(home + "/.local/state").c_str(), 1);
    ::setenv("TMPDIR", folder(world + "/tmp").c_str(), 1);
    ::setenv("QV_SERVICE_REGISTRY", folder(world + "/registry").c_str(), 1);
    // The built application's desktop transfer listens on any free port, not on 8080 that another
    // test may hold at the same time (the server's own defaults are checked in process).
    ::setenv("QUORVANE_DESKTOP_TRANSFER_PORTS", "0", 1);
    platform::paths::setDocumentsFolder(folder(world + "/documents"));
    // Built resources (copied and generated at build time) live beside the build.
    if (const char* bin = std::getenv("QV_BINARY_DIR"))
        platform::paths::setResourcesFolder(std::string(bin) + "/resources");
    else
        platform::paths::setResourcesFolder(QV_BINARY_DIR "/resources");
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    platform::files::remove(world);
    return rc;
}
