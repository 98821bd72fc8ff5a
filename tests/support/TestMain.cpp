// The main() of every test program: the test thread is the main thread, and documents and
// temporary files go to a fresh folder of this process. CTest runs many test programs at once, and
// files the application keeps at fixed temporary names (the effects pack's archive, say) must not
// be shared between them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"

int main(int argc, char** argv) {
    platform::RunLoop::setMainThread();
    std::string run = platform::paths::tempBase() + "/run-" + platform::newUuid();
    ::mkdir(run.c_str(), 0700);
    ::setenv("TMPDIR", run.c_str(), 1);
    std::string docs = platform::paths::tempBase() + "/docs-" + platform::newUuid();
    platform::files::createDirectory(docs, true, 0700);
    platform::paths::setDocumentsFolder(docs);
    // Built resources (copied and generated at build time) live beside the build.
    if (const char* bin = std::getenv("QV_BINARY_DIR"))
        platform::paths::setResourcesFolder(std::string(bin) + "/resources");
    else
        platform::paths::setResourcesFolder(QV_BINARY_DIR "/resources");
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    platform::files::remove(run);
    return rc;
}
