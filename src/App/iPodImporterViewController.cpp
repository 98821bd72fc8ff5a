/*
 * Runs the import screen, which brings songs into the library from a media picker or from files in
 * the documents folder. Each chosen song or file gets a MediaItemImporter, which is observed first
 * and then started from a queued main-thread call. Its notifications reload the table, and its end
 * adds a result line and, in shared-files mode, starts the next waiting path. The table shows
 * arrResults_ first and the running importers after it, so both must be read in that order
 * wherever a row is worked out. The screen does not close itself: it gives the delegate a reason
 * number through dismissImporter.
 */
#include "App/iPodImporterViewController.h"

#include <algorithm>

#include "Support/AppUtils.h"
#include "App/PlaylistsController.h"
#include "App/QuorvaneAppDelegate.h"
#include "App/WebPages.h"
#include "Library/Playlists.h"
#include "Mixer/Controls.h"
#include "Networking/DesktopTransferViewController.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Image.h"

using namespace platform;

namespace {

// These four names are registered for each importer in addObserversFromSender and taken off one by
// one in removeObserversFromSender, so a name added to one must be added to the other.
constexpr const char* kStepStarted = "iPodImportNewStepStarted";
constexpr const char* kProgressUpdated = "iPodImportProgressUpdated";
constexpr const char* kAudioAvailable = "ImportedAudioAvailable";
constexpr const char* kImportDone = "iPodProcessingImportDone";

}  // namespace

// ------------------------------------------------------------------------------------ progress cell

ImportProgressTableCell::ImportProgressTableCell() : ImportProgressTableCell(Style::Default, "importProgressCell") {
    // The two-argument constructor makes no subviews. That leaves copyWithZone free to build them
    // once at the template's frames instead of getting a second set on top of these default ones.
    buildSubviews(Rect(8, 8, 48, 48), Rect(64, 6, 248, 20), Rect(64, 26, 248, 18), Rect(64, 48, 248, 9));
}

ImportProgressTableCell::ImportProgressTableCell(Style style, std::string reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)) {
    setSelectionStyle(SelectionStyle::None);
}

// Adds new subviews without removing earlier ones, so it is to be called once for a cell.
void ImportProgressTableCell::buildSubviews(const Rect& art, const Rect& title, const Rect& description,
                                            const Rect& progress) {
    _albumArt = std::make_shared<ImageView>(art);
    _titleLabel = std::make_shared<Label>(title);
    _titleLabel->setFont(Font::boldSystemFont(15));
    _descriptionLabel = std::make_shared<Label>(description);
    _descriptionLabel->setFont(Font::systemFont(11));
    _descriptionLabel->setTextColor(Color::fromRGB24(0x606060));
    _progressView = std::make_shared<ProgressView>(progress);
    // The wrapping in ViewPtr gives the braced list a single element type, which the loop needs
    // because the four pointers are of different classes.
    for (ViewPtr v : {ViewPtr(_albumArt), ViewPtr(_titleLabel), ViewPtr(_descriptionLabel), ViewPtr(_progressView)})
        contentView()->addSubview(v);
}

std::shared_ptr<ImportProgressTableCell> ImportProgressTableCell::copyWithZone() const {
    // Only the frames are copied: the copy gets new subviews at the template's places.
    auto copy = std::make_shared<ImportProgressTableCell>(Style::Default, reuseIdentifier());
    copy->setFrame(frame());
    copy->buildSubviews(_albumArt ? _albumArt->frame() : Rect(), _titleLabel ? _titleLabel->frame() : Rect(),
                        _descriptionLabel ? _descriptionLabel->frame() : Rect(),
                        _progressView ? _progressView->frame() : Rect());
    return copy;
}

// Copies the importer's state at this moment; the cell does not follow the importer. Later
// progress appears because the notifications reload the table, which fills its cells again.
void ImportProgressTableCell::updateFromImporter(const MediaItemImporter& importer) {
    if (_albumArt) _albumArt->setImage(importer.thumbnailImage());
    if (_titleLabel) _titleLabel->setText(importer.mediaItemName());
    if (_descriptionLabel) _descriptionLabel->setText(importer.importStepName());
    if (_progressView) _progressView->setProgress(importer.importProgress());
}

// ------------------------------------------------------------------------------------- creation

iPodImporterViewController::iPodImporterViewController(std::string nibName) : ViewController(std::move(nibName)) {
    arrResults_.reserve(4);
    addAction("onAddTrackButtonTapped", [this] { onAddTrackButtonTapped(); });
    addAction("onDoneTapped", [this] { onDoneTapped(); });
    addAction("onCancelTapped", [this] { onCancelTapped(); });
    addAction("onIpadInstructionImportTapped", [this] { onIpadInstructionImportTapped(); });
}

// The notification centre, the run loop, the alert and the picker all know this object by a plain
// pointer. Each link is cut here because the alert and the picker are shared objects that may
// outlive the screen and would then call a destroyed delegate.
iPodImporterViewController::~iPodImporterViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    RunLoop::main().cancelPerforms(this);
    if (confirmCancel_) confirmCancel_->setDelegate(nullptr);
    if (picker_) picker_->setDelegate(nullptr);
}

iPodImporterViewControllerPtr iPodImporterViewController::initForiPodImportWithNibName(const std::string& nibName,
                                                                                       iPodImporterDelegate* delegate) {
    auto s = std::make_shared<iPodImporterViewController>(nibName);
    // Kept as a plain pointer, so the delegate must stay valid for as long as this screen can
    // report to it.
    s->_delegate = delegate;
    return s;
}

iPodImporterViewControllerPtr iPodImporterViewController::initForSharedFilesWithNibName(const std::string& nibName,
                                                                                        iPodImporterDelegate* delegate,
                                                                                        std::vector<std::string> files) {
    auto s = initForiPodImportWithNibName(nibName, delegate);
    // The mode has to be set before the view loads, because viewDidLoad reads it to choose the
    // title and to attach the instructions panel.
    s->sharedFilesMode_ = true;
    s->_arrAudioFilesPaths = std::move(files);
    return s;
}

// Rebuilds a screen for imports that are already running, judging the mode by the first of them:
// type 2 gives the picker mode and type 1 the shared-files mode. The file list starts empty, so
// the next tap on the add button reads the folder again. Null means there is nothing to show or
// the type is another one.
iPodImporterViewControllerPtr iPodImporterViewController::importerForSessionsInProgressWithDelegate(iPodImporterDelegate* delegate) {
    auto running = MediaItemImporter::importsInProgress();
    if (running.empty()) return nullptr;
    switch (running.front()->importType()) {
        case 2: return initForiPodImportWithNibName("iPodImporterViewController", delegate);
        case 1: return initForSharedFilesWithNibName("iPodImporterViewController", delegate, {});
        default: return nullptr;
    }
}

bool iPodImporterViewController::anyImportsInProgress() { return MediaItemImporter::anyImportsInProgress(); }
bool iPodImporterViewController::canImportiPodTracks() { return MediaItemImporter::canImportiPodTracks(); }

// ---------------------------------------------------------------------------------- presenters

void iPodImporterViewController::setTargetChannel(int channel) {
    // A different channel makes the next appearance open the picker by itself again. Setting the
    // same channel twice leaves the flag alone, so coming back to the screen does not reopen the
    // picker.
    if (channel != targetChannel_) _presentedNextViewAutomatically = false;
    targetChannel_ = channel;
}

bool iPodImporterViewController::inPopover(const PopoverController* popover) const {
    // The content is compared too, because presentPicker puts the picker into the same popover in
    // place of this screen; during that time the answer is false.
    return popover && popover == popover_.lock().get() && popover->contentViewController().get() == this;
}

void iPodImporterViewController::hideNavigationBar() {
    // Called only to load the view: loadView creates the title item and the bar, and without them
    // the lines below would have nothing to work on.
    view();
    if (navigationController() && titleItem_) setTitle(titleItem_->title());
    setOwnBarHidden(true);
    // The next appearance then counts as a first one and may open the picker automatically.
    _presentedNextViewAutomatically = false;
}

void iPodImporterViewController::unhideNavigationBar() {
    view();
    setOwnBarHidden(false);
}

// The screen's own bar hidden (pushed under the presenter's bar): the picture, the add button and
// the table move up into its place instead of leaving an empty strip under the presenter's bar.
static void moveBesideBar(const ViewPtr& root, const ViewPtr& bar, const ViewPtr& instructions, bool hidden) {
    // The comparison with the present state stops a second shift when the same value is set twice.
    // With a bar 44 points high, hiding it moves the table from y 116 to 72, and showing it again
    // moves the table back to 116.
    if (!root || !bar || bar->isHidden() == hidden) return;
    double dy = bar->frame().size.height;
    bar->setHidden(hidden);
    for (const auto& v : root->subviews()) {
        if (v == bar || v == instructions) continue;  // the instructions panel has its own bar
        Rect f = v->frame();
        f.origin.y += hidden ? -dy : dy;
        v->setFrame(f);
    }
}

void iPodImporterViewController::setOwnBarHidden(bool hidden) {
    // The check comes before view() is called, so that changing the bar does not itself load the
    // view.
    if (isViewLoaded()) moveBesideBar(view(), _navigationBar, iPadInstructionsView_, hidden);
}

// ------------------------------------------------------------------------------------------ view

void iPodImporterViewController::loadView() {
    // The screen's own layout: its top bar (hidden when pushed), the import picture and the add
    // button over the progress table, and, in shared-files mode, the instructions panel on top.
    auto root = std::make_shared<View>(Rect(0, 0, 320, 460));
    root->setBackgroundColor(Color::fromRGB24(0xF0F0F0));

    _navigationBar = std::make_shared<NavigationBar>(Rect(0, 0, 320, NavigationBar::kHeight));
    _navigationBar->setBarStyle(Toolbar::BarStyle::Black);
    // Left without a title here; viewDidLoad fills it once the mode has decided the text.
    titleItem_ = std::make_shared<NavigationItem>();
    auto done = BarButtonItem::withTitle("Done", BarButtonItem::Style::Done);
    done->setHandler([this](BarButtonItem*) { onDoneTapped(); });
    auto cancel = BarButtonItem::withTitle("Cancel", BarButtonItem::Style::Bordered);
    cancel->setHandler([this](BarButtonItem*) { onCancelTapped(); });
    titleItem_->setLeftBarButtonItem(cancel);
    titleItem_->setRightBarButtonItem(done);
    _navigationBar->setItems({titleItem_});
    root->addSubview(_navigationBar);

    _importGraphicView = std::make_shared<ImageView>(Rect(0, 50, 120, 60));
    _importGraphicView->setImage(Image::imageNamed("import_graphic.png"));
    root->addSubview(_importGraphicView);

    addTrackButton_ = std::make_shared<Button>(Rect(130, 60, 180, 40));
    addTrackButton_->setTitle("Add a song");
    addTrackButton_->addHandler([this](Control*, Event*) { onAddTrackButtonTapped(); }, TouchUpInside);
    root->addSubview(addTrackButton_);

    // The table takes the rest of the 460-point root: 116 + 344 = 460.
    resultsTable_ = std::make_shared<TableView>(Rect(0, 116, 320, 344), TableView::Style::Plain);
    resultsTable_->setDataSource(this);
    resultsTable_->setDelegate(this);
    root->addSubview(resultsTable_);

    // A template that is not put on the screen. cellForRowAtIndexPath copies it for each new
    // progress row, so its frames decide the layout of those rows.
    _progressCell = std::make_shared<ImportProgressTableCell>();

    // Built in both modes but not added to the root here; viewDidLoad attaches it only in
    // shared-files mode.
    iPadInstructionsView_ = std::make_shared<View>(Rect(0, 0, 320, 460));
    iPadInstructionsView_->setBackgroundColor(Color::fromRGB24(0x202020));
    iPadInstructionsTopBar_ = std::make_shared<NavigationBar>(Rect(0, 0, 320, NavigationBar::kHeight));
    iPadInstructionsTopBar_->setBarStyle(Toolbar::BarStyle::Black);
    auto instructionsItem = std::make_shared<NavigationItem>();
    instructionsItem->setTitle("Add Desktop Music");
    auto instructionsCancel = BarButtonItem::withTitle("Cancel", BarButtonItem::Style::Bordered);
    instructionsCancel->setHandler([this](BarButtonItem*) { onCancelTapped(); });
    instructionsItem->setLeftBarButtonItem(instructionsCancel);
    iPadInstructionsTopBar_->setItems({instructionsItem});
    iPadInstructionsView_->addSubview(iPadInstructionsTopBar_);
    auto text = std::make_shared<Label>(Rect(16, 56, 288, 200));
    // Zero means no limit on the number of lines, so the long text wraps within the label.
    text->setNumberOfLines(0);
    text->setTextColor(Color::whiteColor());
    text->setBackgroundColor(Color::clear());  // a label is white unless told: white text on the dark panel
    text->setFont(Font::systemFont(15));
    text->setText("Copy your MP3, M4A, WAV or AIF files into the documents folder (" +
                  platform::paths::documentsFolder() + "), then tap Import. Each file is analysed and added to your library. A desktop program can also send "
                  "tracks over the network: tap Over the Network.");
    iPadInstructionsView_->addSubview(text);
    iPadInstructionsDoneButton_ = std::make_shared<Button>(Rect(60, 280, 200, 44));
    iPadInstructionsDoneButton_->setTitle("Import");
    iPadInstructionsDoneButton_->addHandler([this](Control*, Event*) { onIpadInstructionImportTapped(); }, TouchUpInside);
    iPadInstructionsView_->addSubview(iPadInstructionsDoneButton_);
    desktopTransferButton_ = std::make_shared<Button>(Rect(60, 340, 200, 44));
    desktopTransferButton_->setTitle("Over the Network");
    desktopTransferButton_->addHandler([this](Control*, Event*) { onDesktopTransferTapped(); }, TouchUpInside);
    iPadInstructionsView_->addSubview(desktopTransferButton_);

    setView(root);
}

void iPodImporterViewController::viewDidLoad() {
    _presentedNextViewAutomatically = false;
    if (sharedFilesMode_) {
        setTitle("Add Desktop Music");
        if (addTrackButton_) addTrackButton_->setTitle("Add more files");
        // The superview check keeps the panel from being added twice. Being added after everything
        // else, it covers the bar, the button and the table until Import hides it.
        if (iPadInstructionsView_ && !iPadInstructionsView_->superview()) {
            Rect f = iPadInstructionsView_->frame();
            f.origin = Point(0, 0);
            iPadInstructionsView_->setFrame(f);
            view()->addSubview(iPadInstructionsView_);
        }
        if (iPadInstructionsDoneButton_) Controls::customizeButton(*iPadInstructionsDoneButton_, true, nullptr);
        if (desktopTransferButton_) Controls::customizeButton(*desktopTransferButton_, true, nullptr);
    } else {
        setTitle("Add iPod Library Music");
    }
    if (titleItem_) titleItem_->setTitle(title());
    if (addTrackButton_) Controls::customizeButton(*addTrackButton_, true, nullptr);
    // Starts with the add button hidden; it comes back when the picker is canceled or an import
    // ends.
    setControlsToInitialState();
}

void iPodImporterViewController::viewDidUnload() {
    // Observers go first, so that importers still running do not notify a screen whose views are
    // gone. The imports themselves are not stopped. After this the view fields are null, which is
    // why the methods that may run later test them.
    removeAllImporterObservers();
    addTrackButton_.reset();
    titleItem_.reset();
    iPadInstructionsView_.reset();
    iPadInstructionsDoneButton_.reset();
    desktopTransferButton_.reset();
    iPadInstructionsTopBar_.reset();
    resultsTable_.reset();
    _importGraphicView.reset();
    _navigationBar.reset();
    _progressCell.reset();
    arrResults_.clear();
    // Cleared together with the result lines: the names recorded here have lost their lines, so
    // the next reading of the folder may list them again.
    passedOverShown_.clear();
}

void iPodImporterViewController::setInstructionsTopBarHidden(bool hidden) {
    // Works like moveBesideBar but inside the instructions panel: the state check prevents a
    // second shift, and everything except the bar moves by the bar's height.
    if (!iPadInstructionsTopBar_ || !iPadInstructionsView_ || iPadInstructionsTopBar_->isHidden() == hidden) return;
    double dy = iPadInstructionsTopBar_->frame().size.height;
    iPadInstructionsTopBar_->setHidden(hidden);
    for (const auto& v : iPadInstructionsView_->subviews()) {
        if (v == iPadInstructionsTopBar_) continue;
        Rect f = v->frame();
        f.origin.y += hidden ? -dy : dy;
        v->setFrame(f);
    }
}

void iPodImporterViewController::viewWillAppear(bool) {
    // Under a navigation controller the presenter's bar is already visible, so the panel's own bar
    // would be a second one.
    if (navigationController()) setInstructionsTopBarHidden(true);
}

void iPodImporterViewController::viewDidAppear(bool animated) {
    // Takes up imports that were started before this appearance, for example by an earlier
    // instance of the screen. Importers already observed are skipped inside
    // addObserversFromSender.
    for (const auto& importer : MediaItemImporter::importsInProgress()) addObserversFromSender(importer);
    if (resultsTable_) resultsTable_->reloadData();
    // Transitions here are instant: a presenter's calls right after a push (hideNavigationBar)
    // would otherwise come after this appearance, where an animated push has them before it.
    std::weak_ptr<iPodImporterViewController> weak = selfPtr();
    performOnMainThread([weak, animated] {
        if (auto s = weak.lock()) s->afterAppearing(animated);
    }, false);
}

void iPodImporterViewController::afterAppearing(bool animated) {
    // This runs from a queued call, so the screen may have gone in the meantime. Without a
    // navigation controller to hold it, nothing more is presented.
    if (!isAppearingOrAppeared() && !navigationController()) return;
    // The flag separates the first appearance from a return. The first pass may open the picker
    // and sets the flag; when a canceled picker uncovers the screen again, the second pass comes
    // here and pops the screen if it has no results and no import is running.
    if (_presentedNextViewAutomatically) {
        // Back from a picker that imported nothing: a pushed screen with nothing to show leads back.
        auto* nav = navigationController();
        if (arrResults_.empty() && !MediaItemImporter::anyImportsInProgress() && nav && nav->topViewController() == this)
            nav->popViewControllerAnimated(animated);
        return;
    }
    // The picker opens by itself only in picker mode, when it has not been dismissed before, and
    // while fewer files are being processed than the allowed maximum.
    if (!sharedFilesMode_ && !_mediaPickerDismissed &&
        MediaItemImporter::currentConcurrentAudioFilesProcessed() < MediaItemImporter::maximumConcurrentAudioFilesProcessed)
        presentPicker();
    _presentedNextViewAutomatically = true;
}

// --------------------------------------------------------------------------------- controls

void iPodImporterViewController::setAddButtonHidden(bool hidden) {
    if (!addTrackButton_) return;
    addTrackButton_->setHidden(hidden);
    if (!_importGraphicView || !isViewLoaded()) return;
    Point c = _importGraphicView->center();
    // With the button hidden the picture is centred, at x 160 in a 320-point view. With the button
    // visible its centre is half its own width, 60 for the 120-point picture, which puts its left
    // edge at 0 and leaves room for the button.
    c.x = hidden ? view()->bounds().size.width / 2 : _importGraphicView->frame().size.width / 2;
    _importGraphicView->setCenter(c);
}

void iPodImporterViewController::setControlsToInitialState() { setAddButtonHidden(true); }

// ----------------------------------------------------------------------------------- picker

void iPodImporterViewController::presentPicker() {
    setControlsToInitialState();
    picker_ = std::make_shared<MediaPickerController>();
    picker_->setDelegate(this);
    // Reset for each new picker, since dismissMediaPicker leaves it true after the previous one.
    _mediaPickerDismissed = false;
    // The picker replaces this screen inside its popover, is pushed where there is a navigation
    // controller, and is shown modally otherwise. dismissMediaPicker has to recognise the same
    // three cases to undo them.
    if (auto popover = popover_.lock()) {
        popover->setContentViewController(picker_, true);
    } else if (auto* nav = navigationController()) {
        picker_->setHidesBottomBarWhenPushed(hidesBottomBarWhenPushed());
        picker_->view()->setFrame(view()->bounds());
        nav->pushViewController(picker_, true);
    } else {
        presentModalViewController(picker_, true);
    }
}

void iPodImporterViewController::dismissMediaPicker(bool animated) {
    // With no picker made yet, the flag alone is set, which keeps afterAppearing from opening one
    // automatically.
    if (!picker_) {
        _mediaPickerDismissed = true;
        return;
    }
    auto* nav = picker_->navigationController();
    // The picker's own place is examined, not this screen's, because only a pushed picker that is
    // on top can be popped. In a popover this screen is put back as the content instead.
    if (nav && nav->topViewController() == picker_.get()) {
        nav->popViewControllerAnimated(true);
    } else if (auto popover = popover_.lock()) {
        popover->setContentViewController(selfPtr(), animated);
    } else if (presentedViewController() == picker_.get()) {
        dismissModalViewControllerAnimated(animated);
    }
    _mediaPickerDismissed = true;
}

void iPodImporterViewController::mediaPickerDidPickMediaItems(MediaPickerController&,
                                                              const std::vector<media::MediaLibraryItemPtr>& items) {
    if (items.empty()) return;
    // Only the last item of the selection is used; earlier ones are ignored.
    const auto& song = items.back();
    // The persistent ID stands in for a file hash in the library lookup: an ID of 42 is looked up
    // as "iPod42".
    std::string key = "iPod" + std::to_string(song->persistentID());
    std::string displayName = song->title() + " - " + song->artist();
    auto lib = PlaylistsController::playlists();
    MediaItemPtr known = lib ? lib->getMediaItemForFileHash(key) : nullptr;
    // The target is read and cleared in one go, so it serves a single pick. A later pick without a
    // new setTargetChannel goes to the library and not to a deck.
    int channel = targetChannel_;
    targetChannel_ = kNoChannel;
    if (!known) {
        dismissMediaPicker(true);
        auto importer = MediaItemImporter::importerWithiPodTrack(song, channel);
        // Observing comes before starting, so that the first notifications of the import are not
        // missed.
        addObserversFromSender(importer);
        startOrRefresh(importer);
    } else if (channel != kNoChannel) {
        // Never imported twice: the known track goes onto the deck from a new entry.
        auto entry = PlaylistItem::playlistItemWithMediaItem(known);
        // lib needs no test here: known is non-null in this branch, and it can only have come from
        // lib.
        if (auto current = lib->currentPlaylist()) current->addItem(entry);
        lib->loadMediaItemToChannel(channel, entry, true);
        dismissMediaPicker(false);
        dismissImporter(3);
    } else {
        // The picker stays open behind the alert, so the user can choose another song.
        appUtils().showAlert(title(), "\"" + displayName + "\" has already been imported into your library.");
    }
}

void iPodImporterViewController::mediaPickerDidCancel(MediaPickerController&) {
    setControlsToInitialState();
    setAddButtonHidden(false);
    // The add button is made visible before the picker goes, so a screen that stays offers a way
    // to open the picker again.
    dismissMediaPicker(true);
}

// --------------------------------------------------------------------------------- actions

std::string iPodImporterViewController::noFilesMessage([[maybe_unused]] bool fromInstructions) const {
    // Where songs come from here: the documents folder, filled by hand or over the network.
    std::string message =
        "No new shared audio files were found. Please add unprotected audio files such as M4A, MP3, WAV, or AIF files into the "
        "documents folder " + platform::paths::documentsFolderPath() +
        " (copy them there, or send them with \"Over the Network\") and try again. For more information visit " + webpages::importHelpUrl();
    // What the folder holds that was passed over, and why: otherwise the user is only told that
    // there is nothing, beside the files they just copied there.
    for (size_t i = 0; i < passedOver_.size(); ++i) message += (i == 0 ? "\n\n" : "\n") + Utils::passedOverLine(passedOver_[i]);
    return message;
}

// Answers the importable files and keeps the rejected ones in passedOver_ for noFilesMessage, so
// it has to run before that message is built. Each rejected file also gets a line in the table.
std::vector<std::string> iPodImporterViewController::readSharedFiles() {
    passedOver_.clear();
    std::vector<std::string> files = appUtils().getUserAddedMusicFiles(&passedOver_);
    bool added = false;
    for (const Utils::PassedOverFile& file : passedOver_) {
        // insert reports false for a name that was listed before, so tapping the button repeatedly
        // does not repeat the line. The name alone decides, not the reason.
        if (!passedOverShown_.insert(file.name).second) continue;
        std::string line = Utils::passedOverLine(file);
        QV_LOG("import screen: %s", line.c_str());
        arrResults_.insert(arrResults_.begin(), line);
        added = true;
    }
    if (added && resultsTable_) resultsTable_->reloadData();
    return files;
}

void iPodImporterViewController::onAddTrackButtonTapped() {
    if (!sharedFilesMode_) {
        // Opened from a queued call, after the button's own event handling has finished; the weak
        // pointer covers a screen that is gone by then.
        std::weak_ptr<iPodImporterViewController> weak = selfPtr();
        performOnMainThread([weak] {
            if (auto s = weak.lock()) s->presentPicker();
        }, false);
        return;
    }
    // Paths still waiting are used up first, and the folder is read only when none are left.
    if (_arrAudioFilesPaths.empty()) _arrAudioFilesPaths = readSharedFiles();
    if (_arrAudioFilesPaths.empty()) {
        appUtils().showAlert("No audio files found", noFilesMessage(false));
        return;
    }
    processNewAudioFiles();
}

void iPodImporterViewController::onIpadInstructionImportTapped() {
    // Unlike the add button, this replaces whatever list was there with a fresh reading of the
    // folder.
    _arrAudioFilesPaths = readSharedFiles();
    if (!_arrAudioFilesPaths.empty()) {
        // Uncovers the table beneath the panel, where the progress rows appear.
        if (iPadInstructionsView_) iPadInstructionsView_->setHidden(true);
        processNewAudioFiles();
        return;
    }
    appUtils().showAlert("No audio files found", noFilesMessage(true));
    dismissImporter(1);
}

void iPodImporterViewController::onDesktopTransferTapped() {
    // A new screen each time: it runs its server from its appearance to its disappearance, and
    // goes with its own Done button. Shown inside the popover or screen that holds this one.
    auto transfer = DesktopTransferViewController::initWithNibName();
    transfer->setModalPresentationStyle(platform::ModalPresentationStyle::CurrentContext);
    transfer->setModalTransitionStyle(platform::ModalTransitionStyle::CoverVertical);
    presentModalViewController(transfer, true);
}

// Starts one file and leaves the rest to onImportDone, which calls this again. With [a, b]
// waiting, a is taken off and started; when it ends, b is taken and the list is empty. The path is
// removed before the start so that the next call cannot pick the same file.
void iPodImporterViewController::processNewAudioFiles() {
    if (_arrAudioFilesPaths.empty()) return;
    std::string path = _arrAudioFilesPaths.front();
    _arrAudioFilesPaths.erase(_arrAudioFilesPaths.begin());
    setControlsToInitialState();
    auto importer = MediaItemImporter::importerWithFile(path);
    addObserversFromSender(importer);
    startOrRefresh(importer);
}

void iPodImporterViewController::startOrRefresh(const MediaItemImporterPtr& importer) {
    if (!importer) return;
    if (!importer->importInProgress()) {
        std::weak_ptr<MediaItemImporter> weak = importer;
        performOnMainThread([weak] {
            auto i = weak.lock();
            // Checked again because the state may have changed while the call was queued: the
            // importer may have been started elsewhere, finished or released.
            if (i && !i->importInProgress() && !i->done()) i->beginImporting();
        }, false);
    } else {
        // An import that is already running is not started twice; its row only needs to appear.
        reloadLater();
    }
}

void iPodImporterViewController::onCancelTapped() {
    // With nothing running there is nothing to confirm, so the screen reports reason 2 at once.
    if (!MediaItemImporter::anyImportsInProgress()) {
        dismissImporter(2);
        return;
    }
    // Kept in a field so that the answer can be matched to this alert and the destructor can
    // detach the delegate.
    confirmCancel_ = std::make_shared<AlertView>("Confirm Cancel", "Do you want to cancel all in-progress and pending file transfers?",
                                                 this, "No", std::vector<std::string>{"Yes"});
    confirmCancel_->show();
}

void iPodImporterViewController::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
    if (&alert != confirmCancel_.get()) return;
    // Index 0 is the cancel button "No" and index 1 is "Yes".
    if (index == 1) {
        // Nothing pending may start once the user said stop.
        _arrAudioFilesPaths.clear();
        MediaItemImporter::cancelAllImporters();
    }
    // Both answers leave the screen; after "No" the imports are not canceled and the waiting paths
    // are kept.
    dismissImporter(2);
}

void iPodImporterViewController::onDoneTapped() { dismissImporter(1); }

void iPodImporterViewController::dismissImporter(int reason) {
    // The reasons sent from here are 1 for Done and for a folder without files, 2 for Cancel, and
    // 3 when a track is meant for a deck. Without a delegate the call does nothing.
    if (_delegate) _delegate->iPodImporter(*this, reason);
}

// -------------------------------------------------------------------------------- observing

void iPodImporterViewController::addObserversFromSender(const MediaItemImporterPtr& importer) {
    // Several paths lead here for the same importer, such as a new pick and a later viewDidAppear.
    // The set keeps the handlers from being registered twice, which would run onImportDone twice
    // and add two result lines.
    if (!importer || observed_.count(importer.get())) return;
    observed_.insert(importer.get());
    auto& nc = NotificationCenter::defaultCenter();
    nc.addObserver(this, kStepStarted, importer.get(), [this](const Notification&) { reloadLater(); });
    nc.addObserver(this, kProgressUpdated, importer.get(), [this](const Notification&) { reloadLater(); });
    nc.addObserver(this, kAudioAvailable, importer.get(), [this](const Notification& n) { onImportedAudioAvailable(n); });
    nc.addObserver(this, kImportDone, importer.get(), [this](const Notification& n) { onImportDone(n); });
    // The library gets its turn only on the first registration with this screen, since repeated
    // calls return above.
    if (auto lib = PlaylistsController::playlists()) lib->observeMediaImporter(importer);
}

void iPodImporterViewController::removeObserversFromSender(const Object* importer) {
    // A null or unobserved pointer erases nothing and returns. The pointer is used only for
    // comparison and is not followed.
    if (!observed_.erase(importer)) return;
    auto& nc = NotificationCenter::defaultCenter();
    for (const char* name : {kStepStarted, kProgressUpdated, kAudioAvailable, kImportDone}) nc.removeObserver(this, name, importer);
}

void iPodImporterViewController::removeAllImporterObservers() {
    // A copy is walked because each removal erases from observed_, which would invalidate the
    // iterator of a loop over the set itself.
    auto all = observed_;
    for (const auto* i : all) removeObserversFromSender(i);
}

void iPodImporterViewController::reloadLater() {
    std::weak_ptr<iPodImporterViewController> weak = selfPtr();
    performOnMainThread([weak] {
        auto s = weak.lock();
        // Between queuing and running, the screen may be destroyed or its view unloaded, so both
        // are tested.
        if (s && s->resultsTable_) s->resultsTable_->reloadData();
    }, false);
}

void iPodImporterViewController::onImportedAudioAvailable(const Notification& n) {
    if (resultsTable_) resultsTable_->reloadData();
    auto importer = std::dynamic_pointer_cast<MediaItemImporter>(n.object);
    // The audio can be played before the import has ended, so a track chosen for a deck closes the
    // screen now instead of waiting for onImportDone.
    if (importer && importer->targetChannel() != kNoChannel) dismissImporter(3);
}

void iPodImporterViewController::onImportDone(const Notification& n) {
    auto importer = std::dynamic_pointer_cast<MediaItemImporter>(n.object);
    setAddButtonHidden(false);
    // Without a media item there is no result line, but the steps below still run, so the queue of
    // files goes on.
    if (importer && importer->mediaItem()) {
        std::string name = importer->mediaItemName();
        std::string line = "Imported " + name;
        if (importer->error() || importer->abortImport()) {
            // A shared file is told its own reason, with a cancellation taking precedence over the
            // importer's text. An import of another type gets the general line about supported
            // kinds.
            line = importer->importType() == 1
                       ? importFailureLine(name, importer->abortImport() ? "the import was canceled" : importer->failureReason())
                       : unsupportedFileLine(name);
        }
        QV_LOG("import screen: %s", line.c_str());
        // The newest result goes to the top of the table.
        arrResults_.insert(arrResults_.begin(), line);
    }
    bool aborted = importer && importer->abortImport();
    // The finished importer is dropped before the next one starts, so observed_ holds only
    // importers still of interest.
    removeObserversFromSender(n.object.get());
    // A canceled import ends the chain: the remaining paths are not started from here. A failed
    // one does not, so one bad file does not hold up those behind it.
    if (sharedFilesMode_ && !_arrAudioFilesPaths.empty() && !aborted) processNewAudioFiles();
    // Reloaded last, after the result line is in place, because the row count depends on both
    // lists.
    if (resultsTable_) resultsTable_->reloadData();
}

std::string iPodImporterViewController::unsupportedFileLine(const std::string& name) {
    return "Failed to import " + name + ". Only M4A, MP3, WAV or AIF files are supported.";
}

std::string iPodImporterViewController::importFailureLine(const std::string& fileName, const std::string& reason) {
    // The line that names the supported kinds is for a file of another kind. A file of a
    // supported kind that failed (a WAVE with no audio in it, one that cannot be read, a full
    // disk) is told why: that line would tell the user its kind is not supported.
    std::string ext = asciiLowercase(paths::extension(fileName));
    // The extension was put in lower case above, so the case used in the file name makes no
    // difference. Only an unsupported kind gets the general line.
    if (!appUtils().getSupportedAudioFileTypes().count(ext)) return unsupportedFileLine(fileName);
    // An empty reason gets a default text: "a.wav" with no reason reads "Failed to import a.wav:
    // its import did not complete."
    return "Failed to import " + fileName + ": " + (reason.empty() ? std::string("its import did not complete") : reason) + ".";
}

// ------------------------------------------------------------------------------------- table

int iPodImporterViewController::numberOfRowsInSection(TableView&, int) {
    // With 3 result lines and 2 running imports there are 5 rows: rows 0 to 2 are results, and row
    // 3 is the first running import.
    return int(arrResults_.size() + MediaItemImporter::importsInProgress().size());
}

double iPodImporterViewController::heightForRowAtIndexPath(TableView&, IndexPath ip) {
    // Has to divide the rows at the same point as cellForRowAtIndexPath, or a progress cell would
    // get the height of a text row.
    return size_t(ip.row) < arrResults_.size() ? kResultRowHeight : kProgressRowHeight;
}

TableViewCellPtr iPodImporterViewController::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    if (ip.row < 0) return nullptr;
    size_t row = size_t(ip.row);
    if (row < arrResults_.size()) {
        // A reused cell may carry another row's content, so all of its settings are written again
        // below.
        auto cell = t.dequeueReusableCell("idResultsCell");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "idResultsCell");
        cell->setAccessoryType(TableViewCell::Accessory::None);
        cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
        cell->textLabel().setText(arrResults_[row]);
        // A failure line names the file and the supported kinds: three lines of 11 points hold it
        // in the row's 44 points, where two lines of 13 cut it.
        cell->textLabel().setFont(Font::systemFont(11));
        cell->textLabel().setNumberOfLines(3);
        return cell;
    }
    auto running = MediaItemImporter::importsInProgress();
    // Turns the table row into an index among the running imports: with 3 results, row 4 becomes
    // 1.
    row -= arrResults_.size();
    // The list of running imports is fetched anew here and may be shorter than when the rows were
    // counted, so the index is checked before use.
    if (row >= running.size()) return nullptr;
    auto cell = std::dynamic_pointer_cast<ImportProgressTableCell>(t.dequeueReusableCell("importProgressCell"));
    // New cells take their frames from the template; after viewDidUnload has released it, the
    // default constructor supplies its own frames.
    if (!cell) cell = _progressCell ? _progressCell->copyWithZone() : std::make_shared<ImportProgressTableCell>();
    cell->updateFromImporter(*running[row]);
    return cell;
}
