// EffectsPackDownloader: the effects pack's screen (layout "EffectsPackDownloader": status line,
// progress bar, activity indicator). When it appears it fetches the pack's archive from the
// product's web service and installs it: the archive is unpacked into the folder "effectsPack1" of the tracks folder and
// the setting "effectsPack1Installed" is set. "effectsPackDownloadComplete" (object: this
// downloader, no userInfo) is posted after a successful install and after every failure alike;
// downloadCompleted() tells which it was. The sample catalogue observes it. A failure is also
// shown to the user as an alert with its title and description.
//
// Threads: main thread only. The fetch runs on the main run loop and reports there; the
// extraction runs there too.
//
// Files: the archive is fetched to "effectspack.zip" in the per-user temporary folder (through
// "<path>.part", so a failed fetch leaves no partial archive), unpacked flat (one folder, entries
// that would lead elsewhere are skipped, with caps on entry count and size) and deleted after a
// successful install; after a failure it stays where it is and the setting is unchanged.
#pragma once

#include <memory>
#include <string>

#include "Support/InternetFile.h"
#include "platform/foundation/Object.h"
#include "platform/ui/Control.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"

class EffectsPackDownloader;
using EffectsPackDownloaderPtr = std::shared_ptr<EffectsPackDownloader>;

class EffectsPackDownloader : public platform::ViewController, public InternetFileDelegate {
public:
    static constexpr const char* kTitle = "Effects Pack";
    static constexpr const char* kErrorTitle = "Failed to download effects pack";
    static constexpr const char* kErrorDescription = "Please try again later";

    // The iPad's note under the progress bar.
    static std::string iPadHint();
    static constexpr double kPopoverWidth = 320, kPopoverHeight = 392;

    // initWithNibName:bundle: (both flags NO, title "Effects Pack").
    static EffectsPackDownloaderPtr init();
    EffectsPackDownloader();
    ~EffectsPackDownloader() override;
    std::string className() const override { return "EffectsPackDownloader"; }

    // The archive's address: the web service's base URL, the edition's "RootFolder", then
    // "/effects/pack.zip".
    static std::string packUrl();
    // Where the archive is fetched to.
    static std::string defaultZipFilePath();

    // View life: the download starts when the view appears (see startDownload).
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidUnload() override;

    // The download the screen starts when it appears: once per start; without an Internet
    // connection or a reachable service host, only an alert.
    void startDownload();
    // Fetches the archive from url and installs it when it has arrived.
    void startDownloadingFromUrl(const std::string& url);

    // InternetFileDelegate.
    void progress(float fraction) override;
    void failedWithError(const std::string& message) override;
    // Installs the fetched archive at zipFilePath().
    void finishedDownloading() override;

    // Ends a failed download: flags NO, status emptied, the notification posted.
    void onError(const std::string& title, const std::string& description);

    bool downloadStarted() const { return downloadStarted_; }
    bool downloadCompleted() const { return downloadCompleted_; }
    float progressValue() const { return progress_; }
    const std::string& status() const { return status_; }
    const std::string& zipFilePath() const { return zipFilePath_; }
    void setZipFilePath(std::string path) { zipFilePath_ = std::move(path); }
    // The texts of the last failure ("" when none).
    const std::string& errorTitle() const { return errorTitle_; }
    const std::string& errorDescription() const { return errorDescription_; }

    // Outlets.
    std::shared_ptr<platform::ProgressView> progressView;
    std::shared_ptr<platform::ActivityIndicatorView> activity;
    platform::LabelPtr statusLabel;

private:
    void postDone();
    void setStatus(std::string text);
    void setProgressValue(float value);
    void setActivity(bool on);

    float progress_ = 0.0f;
    std::string status_;
    std::string zipFilePath_ = defaultZipFilePath();
    bool downloadStarted_ = false;
    bool downloadCompleted_ = false;
    InternetFilePtr internetFile_;
    std::string errorTitle_, errorDescription_;
};
