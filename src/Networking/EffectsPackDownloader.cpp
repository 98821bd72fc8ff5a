/*
 * Fetches a zip of sound effects from the web service, unpacks it into the user's effects folder
 * and shows the progress on screen. The first appearance of the view starts the download; the
 * InternetFile then reports back through progress(), failedWithError() and finishedDownloading(),
 * the last of which also does the installing. Success and failure both end in postDone(), which
 * sends one and the same notification, so the result has to be read from downloadCompleted_ and
 * the stored error texts.
 */
#include "Networking/EffectsPackDownloader.h"

#include "Library/ZipArchive.h"
#include "Support/AppUtils.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

std::string EffectsPackDownloader::iPadHint() {
    return "The newly downloaded sound effects will be added to your samples library. To access and play them, tap "
           "the Samples button in the Mixer screen or in the Pro DJ screen";
}

// Creates the object under a shared_ptr, which startDownloadingFromUrl() and postDone() need for
// shared_from_this().
EffectsPackDownloaderPtr EffectsPackDownloader::init() { return std::make_shared<EffectsPackDownloader>(); }

EffectsPackDownloader::EffectsPackDownloader() : platform::ViewController("EffectsPackDownloader") {
    setTitle(kTitle);
    addOutlet("progressView", progressView);
    addOutlet("activity", activity);
    addOutlet("status", statusLabel);
}

void EffectsPackDownloader::viewDidLoad() {
    setStatus("");
    setProgressValue(0.0f);
    if (Utils::isiPad()) {
        if (auto* hint = dynamic_cast<platform::Label*>(view()->viewWithTag(66))) hint->setText(iPadHint());
    }
    setContentSizeForViewInPopover(platform::Size(kPopoverWidth, kPopoverHeight));
}

void EffectsPackDownloader::viewWillAppear(bool) {
    setContentSizeForViewInPopover(platform::Size(kPopoverWidth, kPopoverHeight));
}

void EffectsPackDownloader::viewDidAppear(bool) {
    // The view can appear again while a download runs; the flag keeps that from starting a second
    // one.
    if (!downloadStarted_) startDownload();
}

void EffectsPackDownloader::viewDidUnload() {
    downloadStarted_ = false;
    progressView.reset();
    activity.reset();
    statusLabel.reset();
}

// The text is kept in status_ as well, so it survives when the label is not loaded or was released
// by viewDidUnload().
void EffectsPackDownloader::setStatus(std::string text) {
    status_ = std::move(text);
    if (statusLabel) statusLabel->setText(status_);
}

void EffectsPackDownloader::setProgressValue(float value) {
    progress_ = value;
    if (progressView) progressView->setProgress(value);
}

void EffectsPackDownloader::setActivity(bool on) {
    if (!activity) return;
    if (on) activity->startAnimating();
    else activity->stopAnimating();
}

void EffectsPackDownloader::progress(float fraction) { setProgressValue(fraction); }

EffectsPackDownloader::~EffectsPackDownloader() {
    if (internetFile_) internetFile_->cancel();
}

std::string EffectsPackDownloader::packUrl() {
    std::string root = platform::bundle::infoValue("RootFolder").stringOr("");
    // No separator is put between base and root: base "B" and root "/R" give
    // "B/R/effects/pack.zip". A missing RootFolder entry counts as empty text.
    return UserData::webServiceBaseUrl() + root + "/effects/pack.zip";
}

std::string EffectsPackDownloader::defaultZipFilePath() {
    return platform::paths::append(platform::paths::tempBase(), "effectspack.zip");
}

void EffectsPackDownloader::startDownload() {
    if (downloadStarted_) return;
    downloadStarted_ = true;
    if (!appUtils().canReachMusicServerVerbose()) return;
    startDownloadingFromUrl(packUrl());
}

void EffectsPackDownloader::startDownloadingFromUrl(const std::string& url) {
    downloadStarted_ = true;
    errorTitle_.clear();
    errorDescription_.clear();
    // A transfer still held here is cancelled before its replacement is created, because both
    // would write to zipFilePath_.
    if (internetFile_) internetFile_->cancel();
    auto self = std::dynamic_pointer_cast<EffectsPackDownloader>(shared_from_this());
    internetFile_ = InternetFile::initWithUrl(url, zipFilePath_, self);
    // The size limit is 512 * 1,048,576 = 536,870,912 bytes.
    internetFile_->setMaxBytes(int64_t(512) << 20);
    internetFile_->setDeadline(3600);
    setActivity(true);
    setStatus("Downloading effects pack, please wait...");
    internetFile_->startDownloading();
}

// The detailed message goes to the log only; the user sees the fixed texts.
void EffectsPackDownloader::failedWithError(const std::string& message) {
    QV_ERROR("effects pack download failed: %s", message.c_str());
    onError(kErrorTitle, kErrorDescription);
}

void EffectsPackDownloader::finishedDownloading() {
    // Cleared before any step that can fail, so each exit below leaves the screen ready for a new
    // start.
    downloadStarted_ = false;
    downloadCompleted_ = false;
    setActivity(false);
    setProgressValue(0.0f);
    setStatus("Installing effects, please wait...");

    std::string folder = UserData::userData()->effectsPack1FilePath();
    // A failed create is accepted when the folder is already there, as on a repeated install. Mode
    // 0700 gives access to the owner alone.
    if (!platform::files::createDirectory(folder, true, 0700) && !platform::files::isDirectory(folder)) {
        setProgressValue(1.0f);
        setStatus("Failed to install effects.");
        onError(kErrorTitle, kErrorDescription);
        return;
    }
    ZipArchive::ExtractResult r = ZipArchive::extractFlat(zipFilePath_, folder);
    if (r.status == ZipArchive::ExtractStatus::OpenFailed) {
        QV_ERROR("effects pack: cannot open the archive: %s", r.error.c_str());
        setProgressValue(1.0f);
        setStatus("Failed to install effects. Please try again later.");
        onError(kErrorTitle, kErrorDescription);
        return;
    }
    if (r.status != ZipArchive::ExtractStatus::Ok) {
        QV_ERROR("effects pack: extraction failed: %s", r.error.c_str());
        setProgressValue(1.0f);
        setStatus("Failed to install effects.");
        onError(kErrorTitle, kErrorDescription);
        return;
    }
    // Skipped entries do not fail the install; they are only logged. skipped and skippedWhy are
    // read by the same index, so they must have equal length. Names are cut to 100 bytes.
    for (size_t i = 0; i < r.skipped.size(); ++i)
        QV_LOG("effects pack: entry \"%.100s\" not installed: %s", r.skipped[i].c_str(), r.skippedWhy[i].c_str());
    setProgressValue(1.0f);
    setStatus("Effects pack successfully installed. Enjoy!");
    // Set only after extraction returned Ok, so a failed attempt never marks the pack as
    // installed.
    UserData::userData()->setEffectsPackInstalled(true);
    platform::files::remove(zipFilePath_);
    // Must precede postDone(), whose observers may read it to tell success from failure.
    downloadCompleted_ = true;
    postDone();
}

// Flags and error texts are stored before the alert and the notification, so whoever reacts to
// either finds the final state.
void EffectsPackDownloader::onError(const std::string& title, const std::string& description) {
    downloadStarted_ = false;
    downloadCompleted_ = false;
    errorTitle_ = title;
    errorDescription_ = description;
    setActivity(false);
    setStatus("");
    // The user hears of the failure, not only the log.
    appUtils().showAlert(title, description);
    postDone();
}

void EffectsPackDownloader::postDone() {
    // Drops this object's hold on the finished transfer; the destructor and
    // startDownloadingFromUrl() test for null before cancelling.
    internetFile_.reset();
    Utils::sendNotification("effectsPackDownloadComplete", shared_from_this());
}
