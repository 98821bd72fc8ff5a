// quorvane: the two-deck DJ mixing application.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void onSignal(int) {
    gStop = 1;
    platform::RunLoop::main().wake();
}

void usage() {
    std::puts(
        "usage: quorvane [options]\n"
        "  --documents DIR   the documents folder (default $QUORVANE_DOCUMENTS, else\n"
        "                    $XDG_DATA_HOME/quorvane/Documents)\n"
        "  --seconds N       stop after N seconds\n"
        "  --headless        run without a window\n"
        "  --help            this text");
}

}  // namespace

int main(int argc, char** argv) {
    platform::RunLoop::setMainThread();
    double seconds = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--documents" && i + 1 < argc) {
            platform::paths::setDocumentsFolder(argv[++i]);
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--headless") {
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "quorvane: unknown option %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    QV_LOG("documents: %s", platform::paths::documentsFolder().c_str());
    auto& loop = platform::RunLoop::main();
    uint64_t start = platform::hostTime();
    while (!gStop) {
        if (seconds >= 0 && platform::hostTimeToSeconds(int64_t(platform::hostTime() - start)) >= seconds) break;
        loop.runOnce(0.25);
    }
    QV_LOG("stopped");
    return 0;
}
