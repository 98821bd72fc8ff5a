// SyncDownloader: one blocking download that any thread may make.
//
// Threads: downloadFile() may be called from any thread. The transfer always runs on the main
// thread's run loop: from the main thread it runs at once; from another thread the call waits
// while the main thread runs it. Either way the main run loop keeps turning (timers and queued
// notifications go on) until the transfer has ended.
#pragma once

#include <memory>
#include <string>

#include "Support/InternetFile.h"
#include "platform/foundation/Object.h"

class SyncDownloader;
using SyncDownloaderPtr = std::shared_ptr<SyncDownloader>;

class SyncDownloader : public platform::Object, public InternetFileDelegate {
public:
    // A new downloader (owned by the caller) with its own fetcher, whose delegate it is.
    static SyncDownloaderPtr initWithUrl(std::string url, std::string fileName);
    std::string className() const override { return "SyncDownloader"; }

    // YES when the file arrived. Any thread.
    bool downloadFile();
    // Main thread: starts the fetcher and turns the main run loop until it is done.
    void downloadImp();

    InternetFilePtr internetFile() const { return internetFile_; }

    void finishedDownloading() override { done = true; }
    void failedWithError(const std::string& message) override {
        done = true;
        error = true;
    }

private:
    InternetFilePtr internetFile_;
    bool done = false;   // main thread
    bool error = false;  // main thread
};
