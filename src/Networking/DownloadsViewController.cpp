/*
 * Lists the tracks the web service offers, downloads the picked ones one at a time and plays short
 * previews. A pick puts the row's item in queue_; processDownloadsQueue hands the first one to
 * beginDownloading, and the end of that download, through finishedProcessing or failedWithError,
 * starts the next. downloadInProgress_ and currDownloadItem_ describe the running download and are
 * set and cleared together. The list may hold a different object for the same track, so state
 * changes are written to the item and also to the row with the same file hash. From the third
 * requested download on, a user without a stored e-mail address is asked for one.
 */
#include "Networking/DownloadsViewController.h"

#include <regex>

#include "Library/LibraryServices.h"
#include "Library/Playlists.h"
#include "Library/TrackNumbers.h"
#include "Mixer/Controls.h"
#include "Networking/DownloadsTableCell.h"
#include "Networking/NetworkPlaylist.h"
#include "Support/AppUtils.h"
#include "Support/NetworkStatus.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layout.h"

namespace {

// The white button look with dark text and no image.
// A number from a properties value: a number, or a text that starts with one.
double numberOf(const platform::Value* v) {
    // A missing key counts as 0, which installTrack passes over in favour of the next key.
    if (!v) return 0;
    if (auto s = v->asString()) return NetworkPlaylist::floatValue(*s);
    return v->realOr(0);
}

}  // namespace

DownloadsViewController::DownloadsViewController() : platform::ViewController("Downloads") {
    // The layout file names the cell class, so the class has to be registered before the first row
    // is loaded.
    DownloadsTableCell::registerClass();
    arrDownloads_.reserve(3);
    queue_ = std::make_shared<DownloadsQueue>();
    addOutlet("downloadsTable", downloadsTable);
    addOutlet("statusView", statusView);
    addOutlet("tvCell", tvCell);
    addOutlet("doneButton", doneButton);
    addOutlet("indicator", indicator);
    addOutlet("statusLabel", statusLabel);
    addOutlet("progress", progressBar);
    addOutlet("navItem", navItem);
    addOutlet("emailTextView", emailTextView);
    addOutlet("submitEmailButton", submitEmailButton);
    addOutlet("emailView", emailView);
    addOutlet("termsOfUseButton", termsOfUseButton);
    addAction("onDownloadClicked:withEvent:", [this](platform::Object* s, platform::Event* e) { onDownloadClicked(s, e); });
    addAction("onPlayPreviewButtonTouched:withEvent:",
              [this](platform::Object* s, platform::Event* e) { onPlayPreviewButtonTouched(s, e); });
    addAction("onSubmitEmailButtonTapped:withEvent:",
              [this](platform::Object* s, platform::Event* e) { onSubmitEmailButtonTapped(s, e); });
    addAction("onReadPrivacyPolicyButtonTapped:withEvent:",
              [this](platform::Object* s, platform::Event* e) { onReadPrivacyPolicyButtonTapped(s, e); });
    addAction("textFieldDoneEditing:", [this](platform::Object* s, platform::Event*) { textFieldDoneEditing(s); });
}

std::shared_ptr<DownloadsViewController> DownloadsViewController::init() {
    return std::make_shared<DownloadsViewController>();
}

DownloadsViewController::~DownloadsViewController() {
    // Withdraws a check that viewDidAppear scheduled and that has not run yet.
    platform::RunLoop::main().cancelPerforms(this);
    detachPreview();
    if (downloadsTable) {
        // The table was given plain pointers to this screen and may outlive it if something else
        // holds it.
        downloadsTable->setDataSource(nullptr);
        downloadsTable->setDelegate(nullptr);
    }
}

std::shared_ptr<DownloadsViewController> DownloadsViewController::selfPtr() {
    // Needs the screen to be owned by a shared_ptr, as init() provides; shared_from_this() throws
    // otherwise. It cannot be used in the constructor or the destructor.
    return std::static_pointer_cast<DownloadsViewController>(shared_from_this());
}

// ------------------------------------------------------------------------------------------ view

void DownloadsViewController::viewDidLoad() {
    if (downloadsTable) {
        downloadsTable->setRowHeight(kRowHeight);
        downloadsTable->setDataSource(this);
        downloadsTable->setDelegate(this);
    }
    // A layout that connects no navItem leaves the controller's own navigation item in use.
    if (!navItem) navItem = navigationItemPtr();
    setProgressShown(false);
    setIndicatorShown(false);
}

void DownloadsViewController::viewDidUnload() {
    // Only the preview and the views go. The list, the queue and a running download stay, which is
    // why the methods they call test each outlet for null.
    detachPreview();
    if (downloadsTable) {
        downloadsTable->setDataSource(nullptr);
        downloadsTable->setDelegate(nullptr);
    }
    downloadsTable.reset();
    statusView.reset();
    tvCell.reset();
    doneButton.reset();
    indicator.reset();
    statusLabel.reset();
    progressBar.reset();
    emailTextView.reset();
    submitEmailButton.reset();
    emailView.reset();
    termsOfUseButton.reset();
    // A newly loaded e-mail view has to be placed in the view tree again.
    emailViewInserted_ = false;
}

platform::Size DownloadsViewController::contentSizeForViewInPopover() const {
    platform::Size s = platform::ViewController::contentSizeForViewInPopover();
    s.height = kPopoverHeight;
    return s;
}

void DownloadsViewController::viewDidAppear(bool animated) {
    setTitle("Downloads");
    if (auto* nav = navigationController()) nav->setToolbarHidden(true, animated);
    // While the address is being asked for, no check starts here; onSubmitEmailButtonTapped makes
    // up for it.
    if (showEmailRequestViewIfNecessary()) return;
    if (emailView) emailView->setHidden(true);
    if (!checkingForDownloadsInProgress_ && !downloadInProgress_) {
        // The weak pointer keeps the pending call from extending the life of a screen that is
        // closed within the 0.3 seconds.
        std::weak_ptr<DownloadsViewController> weak = selfPtr();
        platform::RunLoop::main().performAfter(0.3, this, [weak] {
            if (auto s = weak.lock()) s->checkForDownloads();
        });
    } else {
        // During a check the spinner comes back; during a download it stays off, as the progress
        // bar shows that state.
        setIndicatorShown(checkingForDownloadsInProgress_);
    }
}

void DownloadsViewController::viewWillDisappear(bool animated) {
    detachPreview();
    if (auto* nav = navigationController()) nav->setToolbarHidden(false, animated);
}

void DownloadsViewController::detachPreview() {
    if (!audioStream_) return;
    // The delegate is cleared before stop(), so this screen does not get playbackStopped for a
    // stop it caused itself. currPlayingPreviewItem_ and the button are left alone:
    // onPlayPreviewButtonTouched still needs to know which preview was on.
    audioStream_->setDelegate({});
    audioStream_->stop();
    audioStream_.reset();
}

// ------------------------------------------------------------------------------------ status bits

void DownloadsViewController::setIndicatorShown(bool shown) {
    if (!indicator) return;
    if (shown) {
        indicator->setHidden(false);
        indicator->startAnimating();
    } else {
        indicator->stopAnimating();
        indicator->setHidden(true);
    }
}

namespace {
// The status line takes the strip's two lines while the progress bar is hidden, so that a long
// message (an error naming the service's host) is shown whole; with the bar, the one line above it.
void fitStatusLabel(platform::Label* label, const platform::View* progress) {
    if (!label) return;
    // A missing progress bar counts as hidden.
    const bool twoLines = !progress || progress->isHidden();
    const platform::Rect f = label->frame();
    label->setNumberOfLines(twoLines ? 2 : 1);
    label->setLineBreakMode(twoLines ? platform::LineBreakMode::WordWrap : platform::LineBreakMode::TailTruncation);
    // Only the top and the height change; x and width are taken from the current frame, so
    // repeated calls do not shift the label.
    label->setFrame(twoLines ? platform::Rect(f.x(), 3, f.width(), 44) : platform::Rect(f.x(), 4, f.width(), 22));
}
}  // namespace

void DownloadsViewController::setProgressShown(bool shown) {
    if (progressBar) progressBar->setHidden(!shown);
    // Must follow the change of the bar's visibility, which fitStatusLabel reads to choose one
    // line or two.
    fitStatusLabel(statusLabel.get(), progressBar.get());
}

void DownloadsViewController::setStatus(const std::string& text) {
    // Kept apart from the label so that statusText() also works while no view is loaded.
    status_ = text;
    if (statusLabel) statusLabel->setText(text);
    fitStatusLabel(statusLabel.get(), progressBar.get());
}

std::string DownloadsViewController::statusText() const { return status_; }

void DownloadsViewController::reloadTable() {
    if (downloadsTable) downloadsTable->reloadData();
}

int DownloadsViewController::rowOfItem(const MediaItemPtr& item) const {
    if (!item) return -1;
    // The object itself is looked for first, then its file hash. The second pass finds a track
    // whose item comes from an earlier list, since a new check fills the rows with new objects.
    for (size_t i = 0; i < arrDownloads_.size(); ++i)
        if (arrDownloads_[i] == item) return int(i);
    for (size_t i = 0; i < arrDownloads_.size(); ++i)
        if (arrDownloads_[i]->fileHash() == item->fileHash()) return int(i);
    // Callers test for this before converting the row to size_t.
    return -1;
}

std::string DownloadsViewController::serviceHostName() {
    std::string url = UserData::webServiceBaseUrl();
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/:?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string DownloadsViewController::termsOfUseUrl() {
    std::string site = platform::bundle::infoValue("ProductWebSiteURL").stringOr("https://www.quorvane.com/");
    // Adds the slash when it is missing, so the joined path has one whether or not the configured
    // value ends in it.
    if (site.empty() || site.back() != '/') site += '/';
    return site + "terms/";
}

void DownloadsViewController::showAlert(const std::string& title, const std::string& message) {
    setIndicatorShown(false);
    appUtils().showAlert(title, message);
}

void DownloadsViewController::setStatusErrorMessage(const std::string& text) {
    // Despite its name this also closes a successful check: it clears the checking flag, hides the
    // bar and the spinner and sets the text. If a download is marked as running, its track goes
    // back to status 2 and can be picked again.
    checkingForDownloadsInProgress_ = false;
    setProgressShown(false);
    setIndicatorShown(false);
    setStatus(text);
    if (downloadInProgress_) {
        downloadInProgress_ = false;
        if (currDownloadItem_) currDownloadItem_->setDownloadStatus(2);
        int row = rowOfItem(currDownloadItem_);
        // The row may hold another object for the same track, so its status is set separately from
        // currDownloadItem_.
        if (row >= 0) arrDownloads_[size_t(row)]->setDownloadStatus(2);
        currDownloadItem_.reset();
        reloadTable();
    }
}

// ---------------------------------------------------------------------------------------- table

int DownloadsViewController::numberOfRowsInSection(platform::TableView&, int) { return int(arrDownloads_.size()); }

platform::TableViewCellPtr DownloadsViewController::cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<DownloadsTableCell>(t.dequeueReusableCell("TrackCellIdentifier"));
    if (!cell) {
        // This screen is passed as the layout's owner, and loading fills the tvCell outlet with
        // the new cell.
        platform::LayoutResult r = platform::layout::load("NetworkPlaylistCell", shared_from_this());
        if (!r.ok) QV_ERROR("layout NetworkPlaylistCell: %s", r.error.c_str());
        // If loading left no cell, a bare one is used; its outlets are null and updateCellWithItem
        // skips them.
        cell = tvCell ? tvCell : std::make_shared<DownloadsTableCell>();
        // The cell now belongs to one row. Left in the outlet, it could be handed to a second row
        // if a later load brought no cell.
        tvCell.reset();
        // The white button look of the other screens' buttons: drawn as a button on the white row,
        // not as bare text beside the round preview button.
        if (auto* b = dynamic_cast<platform::Button*>(cell->viewWithTag(4))) Controls::customizeButton(*b, true, nullptr);
    }
    // A row outside the list gets its cell back unfilled instead of reading past the end.
    if (ip.row >= 0 && size_t(ip.row) < arrDownloads_.size()) {
        const MediaItemPtr& item = arrDownloads_[size_t(ip.row)];
        cell->updateCellWithItem(item);
        // The stop image belongs to the row of the track whose preview plays, wherever a reload
        // puts the cells: a reused cell's button shows its new row's state, and the current
        // preview button is the one of the playing track's row.
        const bool on = currPlayingPreviewItem_ && item == currPlayingPreviewItem_;
        // Has to follow updateCellWithItem, which deselects the preview button and may hide it for
        // a track downloaded meanwhile.
        cell->showPreviewState(on);
        if (on)
            currPreviewPlayButton_ = cell->_btnPreview;
        else if (currPreviewPlayButton_ && currPreviewPlayButton_ == cell->_btnPreview)
            currPreviewPlayButton_.reset();
    }
    return cell;
}

int DownloadsViewController::getRowForEvent(platform::Event* event, platform::Object* sender) {
    if (!downloadsTable) return -1;
    // A touch is decisive: if its point lies on no row, the answer is -1 and the sender is not
    // consulted.
    if (event) {
        if (platform::Touch* touch = event->allTouches().anyObject()) {
            auto ip = downloadsTable->indexPathForRowAtPoint(touch->locationInView(downloadsTable.get()));
            return ip ? ip->row : -1;
        }
    }
    // Without a touch, for example when the action is sent from code, the walk goes up from the
    // sender to the cell that contains it.
    for (auto* v = dynamic_cast<platform::View*>(sender); v; v = v->superview()) {
        if (auto* cell = dynamic_cast<platform::TableViewCell*>(v)) {
            auto ip = downloadsTable->indexPathForCell(cell);
            return ip ? ip->row : -1;
        }
    }
    return -1;
}

// ------------------------------------------------------------------------------------- checking

void DownloadsViewController::checkForDownloads() {
    // The resets below drop the state of a running download, so both callers test the two progress
    // flags before asking for a check.
    LibraryServices::shared().logEvent("CHECK_DOWNLOADS", platform::Value::dict());
    checkingForDownloadsInProgress_ = true;
    if (navItem) navItem->setRightBarButtonItem(nullptr);
    // Emptied before the reload, so the table shows no rows while the check runs.
    arrDownloads_.clear();
    reloadTable();
    setProgressShown(false);
    setIndicatorShown(true);
    downloadInProgress_ = false;
    currDownloadIndex_ = -1;
    currDownload_.reset();
    currDownloadItem_.reset();
    setStatus("Checking for downloads...");

    NetworkStatus& net = NetworkStatus::sharedNetworkStatus();
    std::string host = serviceHostName();
    if (!net.canConnectToInternet()) {
        // Each early way out goes through setStatusErrorMessage, which clears the checking flag;
        // left set, the flag would keep viewDidAppear from starting another check.
        setStatusErrorMessage("Cannot connect to the Internet");
        showAlert("Cannot connect to the Internet", "Connect your device to the Internet and try again");
        return;
    }
    if (!net.canConnectToHost()) {
        setStatusErrorMessage("Cannot connect to " + host);
        showAlert(Utils::kServiceUnreachableTitle, Utils::serviceUnreachableMessage());
        return;
    }

    auto user = UserData::userData();
    auto request = NetworkPlaylist::initWithPassCode(std::to_string(user->getPasscode()), user->getEmailAddress(), nullptr);
    // The songs the library holds are left out as the list is read, before it is cut to what the
    // screen keeps: a list whose first songs are all downloaded still shows the new ones after them.
    // The reading thread asks the library (under its own lock) song by song; nothing here walks
    // the library, whose size is the DJ's whole collection.
    if (auto held = user->playlists()) {
        // The filter holds the library weakly, so a request does not keep it alive. If the library
        // is gone, the filter answers false and leaves nothing out.
        std::weak_ptr<Playlists> library = held;
        request->setLeftOut([library](const std::string& fileHash) {
            auto lib = library.lock();
            return lib && lib->getMediaItemForFileHash(fileHash) != nullptr;
        });
    }
    // Holds the screen until this method returns, as its members are still used after download().
    auto keepAlive = selfPtr();
    std::optional<std::vector<MediaItemPtr>> list = request->download();
    // No list at all means the request failed; an empty list is a valid answer and is handled
    // separately below.
    if (!list) {
        setStatusErrorMessage("Cannot get downloads from " + host);
        // A service that answered with a refusal is there; one that gave no list is not.
        if (request->errorMessage() == NetworkPlaylist::kUnknownPasscode)
            showAlert("Failed to check for downloads", std::string(NetworkPlaylist::kUnknownPasscode) + " Please check your passcode.");
        else
            showAlert(Utils::kServiceUnreachableTitle, Utils::serviceUnreachableMessage());
        return;
    }
    // A list that named only songs the library holds is not an empty list: said below.
    if (list->empty() && request->leftOutItems() == 0) {
        setStatusErrorMessage("No new available downloads");
        showAlert("No new tracks", "You have downloaded all available tracks");
        return;
    }
    // Asked again here because a song can have entered the library after the reader's filter
    // looked for it. Such a song gets status 0 and no row.
    auto library = user->playlists();
    for (const MediaItemPtr& item : *list) {
        if (library && library->getMediaItemForFileHash(item->fileHash())) {
            item->setDownloadStatus(0);
            continue;
        }
        // A track picked before this check keeps its state in the new list.
        if (currDownloadItem_ && currDownloadItem_->fileHash() == item->fileHash()) item->setDownloadStatus(1);
        else if (queue_->containsHash(item->fileHash())) item->setDownloadStatus(3);
        else item->setDownloadStatus(2);
        arrDownloads_.push_back(item);
    }
    if (navItem) navItem->setRightBarButtonItem(nullptr);
    // A list longer than the screen keeps was cut when it was read: the status line says so, so
    // that nobody takes the rows for the whole list.
    std::string cut = request->listWasCut() ? " (list cut to its first " + std::to_string(NetworkPlaylist::kMaxListItems) +
                                                  " new songs of " + std::to_string(request->listedItems()) + ")"
                                            : "";
    if (!arrDownloads_.empty()) {
        size_t n = arrDownloads_.size();
        // Ends the check on success too. One row gives "1 new available download", three give "3
        // available downloads", each followed by the note about a cut list if there is one.
        setStatusErrorMessage((n == 1 ? "1 new available download" : std::to_string(n) + " available downloads") + cut);
        reloadTable();
        QV_LOG("downloads list: %zu new", n);
        if (!cut.empty()) QV_LOG("downloads screen says: %s", status_.c_str());
    } else {
        setStatusErrorMessage("No new available downloads" + cut);
        if (!cut.empty()) QV_LOG("downloads screen says: %s", status_.c_str());
        showAlert("No new downloads", "You already downloaded all available tracks.");
    }
}

// ------------------------------------------------------------------------------------ downloads

void DownloadsViewController::onDownloadClicked(platform::Object* sender, platform::Event* event) {
    pickRow(getRowForEvent(event, sender));
}

bool DownloadsViewController::pickRow(int row) {
    // Also turns away the -1 that getRowForEvent answers when no row was hit.
    if (row < 0 || size_t(row) >= arrDownloads_.size()) return false;
    // The track is first marked as waiting (3). If nothing else is downloading,
    // processDownloadsQueue takes it straight back out and marks it as running (1), so the reload
    // after both calls shows the final state.
    queue_->addItem(arrDownloads_[size_t(row)]);
    processDownloadsQueue();
    reloadTable();
    auto user = UserData::userData();
    // Picks are counted here, not finished downloads. The first two pass quietly; with the third
    // the count is 3, and without a stored address the e-mail view appears while the download just
    // started goes on.
    user->setDownloadedFreeTacksRequested(user->downloadedFreeTacksRequested() + 1);
    user->setDownloadedTacksRequested(user->downloadedTacksRequested() + 1);
    showEmailRequestViewIfNecessary();
    return true;
}

void DownloadsViewController::processDownloadsQueue() {
    // This is what keeps downloads to one at a time: a pick made meanwhile stays queued until the
    // running one ends and calls here again.
    if (downloadInProgress_ || queue_->count() == 0) return;
    beginDownloading(queue_->getItem());
}

void DownloadsViewController::beginDownloading(const MediaItemPtr& item) {
    // Status 0 means the track is on the device already. The item has left the queue by now, so
    // one refused here is dropped.
    if (!item || downloadInProgress_ || item->downloadStatus() == 0) return;
    // Set before the connection tests on purpose: when one of them fails, setStatusErrorMessage
    // sees a running download, puts the track back to status 2 and clears the flag and the item.
    downloadInProgress_ = true;
    setProgressShown(true);
    setIndicatorShown(false);
    item->setDownloadStatus(1);
    currDownloadItem_ = item;
    currDownloadIndex_ = rowOfItem(item);
    if (currDownloadIndex_ >= 0) arrDownloads_[size_t(currDownloadIndex_)]->setDownloadStatus(1);

    NetworkStatus& net = NetworkStatus::sharedNetworkStatus();
    if (!net.canConnectToInternet()) {
        setStatusErrorMessage("Cannot connect to the Internet");
        showAlert("Cannot connect to the Internet", "Check your internet connection and try again");
        return;
    }
    if (!net.canConnectToHost()) {
        setStatusErrorMessage("Cannot connect to the server");
        showAlert("Cannot connect to the server. It is unreachable.", "Please try again later");
        return;
    }
    // The limit applies to host status 1 alone. An unknown file size counts as 0 and passes.
    if (net.remoteHostStatus() == 1 && item->fileSize().value_or(0) > kCarrierMaxBytes) {
        setStatusErrorMessage("Cannot download track");
        showAlert("Cannot download track",
                  "Your track is too big to be downloaded over your mobile carrier data connection. Please connect to the "
                  "Internet using WiFi and try again.");
        return;
    }
    reloadTable();
    std::shared_ptr<AudioFileProcessingListener> listener = selfPtr();
    // The audio path is joined to the service's base URL here, while the image and beats URLs are
    // handed over as the item gives them.
    currDownload_ = NetworkAudioFile::initWithUrl(UserData::webServiceBaseUrl() + item->url(), item->fileHash(),
                                                  item->fileType(), item->fileName(), listener, item->loudnessImageUrl(),
                                                  item->spectralImageUrl(), item->beatsfileUrl(), item->coverImageUrl(),
                                                  item->squareCoverImageUrl(), !item->hasBpm());
    currDownload_->startDownloading();
}

void DownloadsViewController::processingStep(const std::string& text) { setStatus(text); }

void DownloadsViewController::progress(float value) {
    // -1 is a signal to hide the bar, not a fraction; it has an exact float value, so comparing
    // with == works.
    if (value == -1.0f) {
        setProgressShown(false);
        return;
    }
    setProgressShown(true);
    if (progressBar) progressBar->setProgress(value);
}

void DownloadsViewController::failedWithError(const std::string& text) {
    if (currDownloadItem_) currDownloadItem_->setDownloadStatus(2);
    int row = rowOfItem(currDownloadItem_);
    if (row >= 0) arrDownloads_[size_t(row)]->setDownloadStatus(2);
    // Cleared before the two calls at the end. setStatusErrorMessage then skips its own rollback,
    // already done above, and processDownloadsQueue can start the next waiting track, which it
    // refuses to do while the flag is set.
    downloadInProgress_ = false;
    currDownloadItem_.reset();
    reloadTable();
    setStatusErrorMessage(text);
    processDownloadsQueue();
}

void DownloadsViewController::installTrack(const MediaItemPtr& item, const platform::Value& props) {
    // The properties fill gaps only: an artist, title or positive duration the list already gave
    // is kept.
    if (item->artist().empty())
        if (auto* a = props.get("artist"); a && a->asString()) item->setArtist(*a->asString());
    if (item->title().empty())
        if (auto* t = props.get("title"); t && t->asString()) item->setTitle(*t->asString());
    if (!item->hasDuration() || item->duration() <= 0) {
        // The keys are tried in this order and the first acceptable value wins. With no "duration"
        // (read as 0) and an acceptable "estimatedDuration" of 245, the track gets 245 seconds and
        // the third key is not read.
        for (const char* key : {"duration", "estimatedDuration", "approximate duration in seconds"}) {
            double seconds = numberOf(props.get(key));
            if (seconds > 0 && tracknumbers::isAcceptableDuration(seconds)) {
                item->setDuration(seconds);
                break;
            }
        }
    }
    // A missing key counts as false for all three flags. They are set before the steps below,
    // since the one for the spectral image decides whether its bitmap file is made.
    item->setHasLoudnessImage(props.get("hasImageFile") && props.get("hasImageFile")->boolOr(false));
    item->setHasSpectralImage(props.get("hasSpectralImageFile") && props.get("hasSpectralImageFile")->boolOr(false));
    item->setHasBeatsFile(props.get("hasBeatsFile") && props.get("hasBeatsFile")->boolOr(false));
    if (Utils::isiPad()) item->preLoadCachedImages();
    item->setDownloadStatus(0);
    item->setDateCreated(platform::Date::now());
    if (item->hasSpectralImage()) item->createSpectralImageBmpFile();
    // Added last, when the texts, duration, flags, status and date are already in place.
    if (auto library = UserData::userData()->playlists()) library->addMediaItem(item);
}

void DownloadsViewController::finishedProcessing(const platform::Value& properties) {
    setProgressShown(false);
    setStatus("Creating tracks visuals...");
    // A copy of the pointer, which holds the item through the installation. Without a current item
    // nothing is installed, but the state below is still reset.
    if (MediaItemPtr item = currDownloadItem_) {
        installTrack(item, properties);
        // Matched by file hash, because a row may hold another object for the same track; its
        // status 0 hides the download button at the reload.
        for (auto& row : arrDownloads_)
            if (row->fileHash() == item->fileHash()) row->setDownloadStatus(0);
    }
    // The flag must fall before processDownloadsQueue is called, or the next waiting track would
    // not start.
    downloadInProgress_ = false;
    currDownloadItem_.reset();
    reloadTable();
    setIndicatorShown(false);
    setStatus("Download complete");
    processDownloadsQueue();
}

// -------------------------------------------------------------------------------------- previews

void DownloadsViewController::onPlayPreviewButtonTouched(platform::Object* sender, platform::Event* event) {
    int row = getRowForEvent(event, sender);
    if (row < 0 || size_t(row) >= arrDownloads_.size()) return;
    auto* button = dynamic_cast<platform::Button*>(sender);
    platform::ButtonPtr touched =
        button ? std::static_pointer_cast<platform::Button>(button->shared_from_this()) : nullptr;
    // When the action did not come from a button, the preview button of the row's cell is used; it
    // stays null if the table has no such cell.
    if (!touched) {
        if (auto* cell = dynamic_cast<DownloadsTableCell*>(downloadsTable->cellForRowAtIndexPath({0, row})))
            touched = cell->_btnPreview;
    }
    // Stops whatever plays, silently, but leaves currPlayingPreviewItem_ set. The test below can
    // therefore tell a second touch on the same track, which means stop, from a touch on another
    // one, which means switch.
    detachPreview();
    MediaItemPtr item = arrDownloads_[size_t(row)];
    if (currPlayingPreviewItem_ && currPlayingPreviewItem_ == item) {
        setStatus("Audio preview stopped");
        setPreviewButtonState(0);
        return;
    }
    std::string url, fileName;
    // Status 2 takes the high preview and status 1 the low one; with any other status no preview
    // is started.
    switch (NetworkStatus::sharedNetworkStatus().remoteHostStatus()) {
        case 2:
            url = item->previewHighUrl();
            fileName = item->fileName() + ".preview." + item->fileType();
            break;
        case 1:
            url = item->previewLowUrl();
            // The name differs from the high preview's, so a low file left in the temporary folder
            // is not reused as the high one.
            fileName = item->fileName() + ".preview.low." + item->fileType();
            break;
        default:
            return;
    }
    if (url.empty()) return;
    audioStream_ = AudioStream::init(UserData::webServiceBaseUrl() + url, 30.0f, fileName);
    audioStream_->setDelegate(std::static_pointer_cast<AudioStreamDelegate>(selfPtr()));
    // Puts the previous preview's row back to the play image. It has to come before the next two
    // assignments, because it also clears currPlayingPreviewItem_.
    setPreviewButtonState(0);
    currPlayingPreviewItem_ = item;
    currPreviewPlayButton_ = touched;
    setStatus("Loading audio preview...");
    setPreviewButtonState(1);
    // Started after the status and the button are set, so that what the stream reports replaces
    // the loading text and is not overwritten by it.
    audioStream_->play();
}

void DownloadsViewController::previewRow(int row) {
    platform::ButtonPtr button;
    if (downloadsTable)
        if (auto* cell = dynamic_cast<DownloadsTableCell*>(downloadsTable->cellForRowAtIndexPath({0, row})))
            button = cell->_btnPreview;
    // Sends the button's own action, so the call takes the same path as a finger's touch.
    if (button) button->sendActionsForControlEvents(platform::TouchUpInside);
    else onPlayPreviewButtonTouched(nullptr, nullptr);
}

void DownloadsViewController::setPreviewButtonState(int state) {
    // State 1 means a preview is on; any other value ends it.
    if (state != 1) {
        // The preview is over even when its row shows no button now (scrolled away, or its cell
        // reused): a later touch of that row starts a new preview instead of "stopping" one.
        MediaItemPtr ended = std::move(currPlayingPreviewItem_);
        currPlayingPreviewItem_.reset();
        // A row whose track was downloaded meanwhile kept its preview button only for stopping
        // the preview: it shows the row as it is now.
        int row = rowOfItem(ended);
        if (row >= 0 && downloadsTable)
            if (auto* cell = dynamic_cast<DownloadsTableCell*>(downloadsTable->cellForRowAtIndexPath({0, row}))) {
                cell->updateCellWithItem(ended);
                // Restores the play image, which updateCellWithItem does not set.
                cell->showPreviewState(false);
            }
    }
    // With no current button there is nothing more to draw, and the progress bar stays as it is.
    if (!currPreviewPlayButton_) return;
    setProgressShown(false);
    if (state == 1) {
        currPreviewPlayButton_->setImage(platform::Image::imageNamed("StreamStop.png"));
        currPreviewPlayButton_->setSelected(true);
    } else {
        currPreviewPlayButton_->setImage(platform::Image::imageNamed("StreamPlay.png"));
        currPreviewPlayButton_->setSelected(false);
    }
}

void DownloadsViewController::playbackStarted() {
    setStatus("Playing audio preview");
    setPreviewButtonState(1);
}

void DownloadsViewController::playbackStopped() {
    setStatus("Audio preview stopped");
    setPreviewButtonState(0);
}

void DownloadsViewController::playbackEnded() {
    // The finished stream stays in audioStream_ until detachPreview releases it, at the next
    // preview touch or when the screen goes.
    setStatus("Audio preview done");
    setPreviewButtonState(0);
}

void DownloadsViewController::playbackError() {
    setStatus("Error play audio preview");
    setPreviewButtonState(0);
}

// ---------------------------------------------------------------------------------------- e-mail

bool DownloadsViewController::isValidEmailAddress(const std::string& text) {
    // Longer texts are no address; the cap also keeps the matcher's work small.
    if (text.empty() || text.size() > 254) return false;
    // Static, so the pattern is compiled once, at the first call. It accepts dotted words or a
    // quoted string before the @, then a domain name with at least one dot or an address in square
    // brackets. Ignoring case lets the lower-case ranges match capitals too.
    static const std::regex pattern(
        R"((?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
        R"(|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*"))"
        R"(@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)"
        R"(|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3})"
        R"((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)"
        R"(|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))",
        std::regex::ECMAScript | std::regex::icase);
    // The whole text has to match, so an address with a space before or after it is refused.
    return std::regex_match(text, pattern);
}

bool DownloadsViewController::emailProvided() { return UserData::userData()->getEmailAddress().has_value(); }

bool DownloadsViewController::showEmailRequestViewIfNecessary() {
    // Compares with >=, so the request comes back at later picks and appearances until an address
    // is stored. The result tells viewDidAppear whether the request took the place of the check.
    if (UserData::userData()->downloadedFreeTacksRequested() >= 3 && !emailProvided()) {
        showEmailRequestView();
        return true;
    }
    return false;
}

void DownloadsViewController::showEmailRequestView() {
    if (!emailView) return;
    // The frame, the place in the view tree and the button colours are set once; later calls just
    // show the view again.
    if (!emailViewInserted_) {
        emailView->setFrame(platform::Rect(0, 0, 320, 436));
        // Inserting above the table needs the table to be a direct subview of this view; otherwise
        // the e-mail view is added on top of all subviews.
        if (downloadsTable && downloadsTable->superview() == view().get())
            view()->insertSubviewAbove(emailView, downloadsTable.get());
        else
            view()->addSubview(emailView);
        if (submitEmailButton) {
            submitEmailButton->setBackgroundColor(platform::Color(0, 0, 0, 1));
            submitEmailButton->setTitleColor(platform::Color(1, 1, 1, 1));
        }
        emailViewInserted_ = true;
    }
    emailView->setHidden(false);
}

void DownloadsViewController::onSubmitEmailButtonTapped(platform::Object*, platform::Event*) {
    // A missing text field gives an empty text, which is refused like any other invalid address.
    std::string text = emailTextView ? emailTextView->text() : "";
    if (!isValidEmailAddress(text)) {
        appUtils().showAlert("Invalid email address", "Please enter your email address and try again.");
        return;
    }
    // From here on emailProvided() is true and the request no longer appears.
    UserData::userData()->setEmailAddress(text);
    // The address itself goes to no log and no analytics record.
    LibraryServices::shared().logEvent("EMAIL_PROVIDED", platform::Value::dict());
    // The outlet still owns the view after it leaves the tree; with the flag cleared,
    // showEmailRequestView would insert it again.
    if (emailView) emailView->removeFromSuperview();
    emailViewInserted_ = false;
    // Makes up for the check that viewDidAppear skipped in favour of the request. It is left out
    // during a download, whose state a check would reset.
    if (!checkingForDownloadsInProgress_ && !downloadInProgress_) checkForDownloads();
}

void DownloadsViewController::onReadPrivacyPolicyButtonTapped(platform::Object*, platform::Event*) {
    platform::Application::shared().openURL(termsOfUseUrl());
}

void DownloadsViewController::textFieldDoneEditing(platform::Object* sender) {
    // Ends the editing; a sender that is not a text field is ignored.
    if (auto* field = dynamic_cast<platform::TextField*>(sender)) field->resignFirstResponder();
}
