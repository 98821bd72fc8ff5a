/*
 * Shows the pictures CoverArt finds for a media item in a cover flow and gives the chosen one to
 * the item. Appearing starts a lookup, and its end fills the address lists and tells the flow how
 * many images there are. Previews the flow requests are downloaded on a queue and set on the main
 * thread. Both done and cancel leave through finish, which sets dismissed_, and from then on late
 * results are ignored.
 */
#include "Library/CoverArtSelector.h"

#include "Support/AppUtils.h"
#include "Support/ImageExtras.h"
#include "Support/Utils.h"
#include "platform/foundation/HttpClient.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Control.h"
#include "platform/ui/ValueControls.h"

namespace {

// A picture from a web address: none for another scheme, a failed transfer, an error status, an
// oversized body or bytes that are not an image.
platform::ImagePtr downloadImage(const std::string& url) {
    if (!coverart::isWebAddress(url)) return nullptr;
    // The transfer is synchronous, so the calling thread waits until it ends or times out.
    platform::HttpSyncResult r =
        platform::httpGetSync(url, CoverArtSelector::kDownloadTimeoutSec, false, CoverArtSelector::kMaxImageBytes);
    if (!r.ok || r.status != 200 || r.body.empty() || r.body.size() > CoverArtSelector::kMaxImageBytes) return nullptr;
    return platform::Image::imageWithData(r.body);
}

}  // namespace

CoverArtSelector::CoverArtSelector(std::string nibName) : platform::ViewController(std::move(nibName)) {
    CoverFlowView::registerClass();
    // The actions capture a plain this; a shared pointer held in the controller's own actions
    // would keep it alive for good.
    addAction("done", [this](platform::Object*, platform::Event*) { done(); });
    addAction("cancel", [this](platform::Object*, platform::Event*) { cancel(); });
}

CoverArtSelector::~CoverArtSelector() {
    // The lookup can outlive the chooser, because its running queries hold it.
    if (coverArt_) coverArt_->cancel();
    loadImagesOperationQueue.stop();
}

std::shared_ptr<CoverArtSelector> CoverArtSelector::initWithNibName(const std::string& nibName,
                                                                    const MediaItemPtr& mediaItem) {
    auto s = std::make_shared<CoverArtSelector>(nibName);
    s->mediaItem_ = mediaItem;
    std::string artist = mediaItem ? mediaItem->artist() : "";
    std::string title = mediaItem ? mediaItem->title() : "";
    // The weak pointer needs an existing shared owner, so the lookup is made here and not in the
    // constructor. Without a media item, artist and title are empty.
    s->coverArt_ = CoverArt::init(artist, title, std::weak_ptr<CoverArtEvents>(s));
    s->setContentSizeForViewInPopover(platform::Size(320, 460));
    return s;
}

// Null when the root view is not a CoverFlowView, so callers test the result.
CoverFlowView* CoverArtSelector::coverFlow() { return dynamic_cast<CoverFlowView*>(view().get()); }

void CoverArtSelector::viewDidLoad() {
    if (auto* flow = coverFlow()) {
        flow->setDataSource(this);
        flow->setDelegate(this);
    }
    if (auto* busy = dynamic_cast<platform::ActivityIndicatorView*>(view()->viewWithTag(1))) busy->startAnimating();
}

void CoverArtSelector::viewWillAppear(bool) {
    setContentSizeForViewInPopover(platform::Size(320, 460));
    if (dismissed_) return;
    if (searched_) {
        // Showing the chooser again looks up again from scratch, so results are not doubled.
        coverArt_->cancel();
        coverArt_ = CoverArt::init(mediaItem_ ? mediaItem_->artist() : "", mediaItem_ ? mediaItem_->title() : "",
                                   std::weak_ptr<CoverArtEvents>(selfPtr()));
    }
    searched_ = true;
    coverArt_->searchForImages();
}

std::string CoverArtSelector::statusText() {
    auto* label = dynamic_cast<platform::Label*>(view()->viewWithTag(2));
    return label ? label->text() : "";
}

void CoverArtSelector::coverArtParsingDone() {
    if (dismissed_) return;
    if (auto* busy = dynamic_cast<platform::ActivityIndicatorView*>(view()->viewWithTag(1))) {
        busy->stopAnimating();
        busy->setHidden(true);
    }
    auto* label = dynamic_cast<platform::Label*>(view()->viewWithTag(2));
    const auto& art = *coverArt_;
    size_t total = art.arrTitleImages().size() + art.arrArtistImages().size();
    if (total == 0) {
        if (label) label->setText("No images found.");
        coverArtUrls_.reset();
        coverArtPreviewUrls_.reset();
        appUtils().showAlert(kNoImagesTitle, kNoImagesMessage);
    } else {
        if (label) label->setText(total == 1 ? std::string("One image found.") : std::to_string(total) + " images found");
        // Title images come first, then artist images, in both lists alike. With 2 title and 3
        // artist images, indexes 0 and 1 are title images and 2 to 4 artist images, so an index in
        // the flow finds both the preview and its full address.
        std::vector<std::string> urls = art.arrTitleImages(), previews = art.arrTitlePreviewImages();
        urls.insert(urls.end(), art.arrArtistImages().begin(), art.arrArtistImages().end());
        previews.insert(previews.end(), art.arrArtistPreviewImages().begin(), art.arrArtistPreviewImages().end());
        coverArtUrls_ = std::move(urls);
        coverArtPreviewUrls_ = std::move(previews);
    }
    selectedImageIndex = 0;
    // The count is set last, because preview requests from the flow are answered out of the lists
    // filled above.
    if (auto* flow = coverFlow()) flow->setNumberOfImages(static_cast<int>(total));
}

void CoverArtSelector::coverFlowRequestImage(CoverFlowView&, int index) {
    if (dismissed_ || !coverArtPreviewUrls_ || index < 0 || index >= static_cast<int>(coverArtPreviewUrls_->size()))
        return;
    if (!loadImagesOperationQueue.isRunning()) loadImagesOperationQueue.start("CoverArtPreviews");
    std::string url = (*coverArtPreviewUrls_)[index];
    // The job carries a copy of the address and a weak pointer, so it reads no member on the
    // queue's thread and a waiting download does not keep the chooser alive. The pointer is locked
    // only on the main thread.
    std::weak_ptr<CoverArtSelector> weak = selfPtr();
    loadImagesOperationQueue.perform([weak, url, index] {
        platform::ImagePtr image = downloadImage(url);
        platform::performOnMainThread(
            [weak, image, index] {
                if (auto s = weak.lock()) s->imageLoaded(image, index);
            },
            false);
    });
}

void CoverArtSelector::imageLoaded(const platform::ImagePtr& image, int index) {
    // A failed download arrives as a null image and leaves the flow unchanged.
    if (dismissed_ || !image) return;
    auto preview = KelvoraExtras::cropCenterAndScaleImageToSize(image, platform::Size(kPreviewSidePt, kPreviewSidePt));
    if (auto* flow = coverFlow()) flow->setImage(preview, index);
}

platform::ImagePtr CoverArtSelector::coverFlowPlaceholderImage(CoverFlowView&) {
    return platform::Image::imageNamed("coverloading.png");
}

void CoverArtSelector::done() {
    if (dismissed_) return;
    platform::Value userInfo = platform::Value::dict();
    // The list is unset while the lookup runs and when it found nothing; done then closes the
    // chooser without touching the item.
    if (coverArtUrls_ && selectedImageIndex >= 0 && selectedImageIndex < static_cast<int32_t>(coverArtUrls_->size())) {
        selectedImageUrl_ = (*coverArtUrls_)[selectedImageIndex];
        // If the download fails, the address stays selected and the chooser still closes, but the
        // dictionary goes out without "item".
        if (platform::ImagePtr image = downloadImage(*selectedImageUrl_); image && mediaItem_) {
            mediaItem_->processNewCoverArt(image);
            userInfo.set("item", platform::Value(std::static_pointer_cast<platform::Object>(mediaItem_)));
        }
    }
    finish(userInfo, true);
}

void CoverArtSelector::cancel() {
    if (dismissed_) return;
    selectedImageUrl_.reset();
    finish(platform::Value(), false);
}

void CoverArtSelector::finish(const platform::Value& userInfo, bool withUserInfo) {
    // Set before anything else, so a callback or second button press during the notification or
    // the dismissal returns at once.
    dismissed_ = true;
    if (coverArt_) coverArt_->cancel();
    // Holds the chooser until the dismissal below, even if a receiver of the notification lets go
    // of it.
    auto keepAlive = selfPtr();
    Utils::sendNotification(kDoneNotification, keepAlive,
                            withUserInfo ? std::optional<platform::Value>(userInfo) : std::nullopt, false);
    dismissModalViewControllerAnimated(true);
}
