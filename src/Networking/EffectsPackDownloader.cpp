#include "Networking/EffectsPackDownloader.h"

#include "Library/ZipArchive.h"
#include "Support/NetworkStatus.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

EffectsPackDownloaderPtr EffectsPackDownloader::init() { return std::make_shared<EffectsPackDownloader>(); }

EffectsPackDownloader::~EffectsPackDownloader() {
    if (internetFile_) internetFile_->cancel();
}

std::string EffectsPackDownloader::packUrl() {
    std::string root = platform::bundle::infoValue("RootFolder").stringOr("");
    return UserData::webServiceBaseUrl() + root + "/effects/pack.zip";
}

std::string EffectsPackDownloader::defaultZipFilePath() {
    return platform::paths::append(platform::paths::tempBase(), "effectspack.zip");
}

void EffectsPackDownloader::startDownload() {
    if (downloadStarted_) return;
    downloadStarted_ = true;
    NetworkStatus& net = NetworkStatus::sharedNetworkStatus();
    if (!net.canConnectToInternet()) {
        Utils().showAlert("No Internet Connection", "Please connect your device to the Internet and try again");
        return;
    }
    if (!net.canConnectToHost()) {
        Utils().showAlert("Cannot Connect to server", "Music server is down. Please try again later");
        return;
    }
    startDownloadingFromUrl(packUrl());
}

void EffectsPackDownloader::startDownloadingFromUrl(const std::string& url) {
    downloadStarted_ = true;
    errorTitle_.clear();
    errorDescription_.clear();
    if (internetFile_) internetFile_->cancel();
    auto self = std::dynamic_pointer_cast<EffectsPackDownloader>(shared_from_this());
    internetFile_ = InternetFile::initWithUrl(url, zipFilePath_, self);
    status_ = "Downloading effects pack, please wait...";
    internetFile_->startDownloading();
}

void EffectsPackDownloader::failedWithError(const std::string& message) {
    QV_ERROR("effects pack download failed: %s", message.c_str());
    onError(kErrorTitle, kErrorDescription);
}

void EffectsPackDownloader::finishedDownloading() {
    downloadStarted_ = false;
    downloadCompleted_ = false;
    progress_ = 0.0f;
    status_ = "Installing effects, please wait...";

    std::string folder = UserData::userData()->effectsPack1FilePath();
    if (!platform::files::createDirectory(folder, true, 0700) && !platform::files::isDirectory(folder)) {
        progress_ = 1.0f;
        status_ = "Failed to install effects.";
        onError(kErrorTitle, kErrorDescription);
        return;
    }
    ZipArchive::ExtractResult r = ZipArchive::extractFlat(zipFilePath_, folder);
    if (r.status == ZipArchive::ExtractStatus::OpenFailed) {
        QV_ERROR("effects pack: cannot open the archive: %s", r.error.c_str());
        progress_ = 1.0f;
        status_ = "Failed to install effects. Please try again later.";
        onError(kErrorTitle, kErrorDescription);
        return;
    }
    if (r.status != ZipArchive::ExtractStatus::Ok) {
        QV_ERROR("effects pack: extraction failed: %s", r.error.c_str());
        progress_ = 1.0f;
        status_ = "Failed to install effects.";
        onError(kErrorTitle, kErrorDescription);
        return;
    }
    for (const auto& skipped : r.skipped) QV_LOG("effects pack: entry \"%s\" not installed", skipped.c_str());
    progress_ = 1.0f;
    status_ = "Effects pack successfully installed. Enjoy!";
    UserData::userData()->setEffectsPackInstalled(true);
    platform::files::remove(zipFilePath_);
    downloadCompleted_ = true;
    postDone();
}

void EffectsPackDownloader::onError(const std::string& title, const std::string& description) {
    downloadStarted_ = false;
    downloadCompleted_ = false;
    errorTitle_ = title;
    errorDescription_ = description;
    status_.clear();
    postDone();
}

void EffectsPackDownloader::postDone() {
    internetFile_.reset();
    Utils::sendNotification("effectsPackDownloadComplete", shared_from_this());
}
