// The main() of every test program: the test thread is the main thread, and documents go to a
// fresh temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"

int main(int argc, char** argv) {
    platform::RunLoop::setMainThread();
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
    platform::files::remove(docs);
    return rc;
}
