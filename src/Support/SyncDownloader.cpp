#include "Support/SyncDownloader.h"

#include "platform/foundation/RunLoop.h"

SyncDownloaderPtr SyncDownloader::initWithUrl(std::string url, std::string fileName) {
    auto d = std::make_shared<SyncDownloader>();
    // The fetcher holds its delegate only while a transfer runs, so owning it here makes no cycle.
    d->internetFile_ = InternetFile::initWithUrl(std::move(url), std::move(fileName), d);
    return d;
}

bool SyncDownloader::downloadFile() {
    bool ok = false;
    platform::performOnMainThread(
        [this, &ok] {
            downloadImp();
            ok = !error;
        },
        true);
    return ok;
}

void SyncDownloader::downloadImp() {
    done = false;
    error = false;
    internetFile_->startDownloading();
    auto& loop = platform::RunLoop::main();
    while (!done) loop.runOnce(1.0);
}
