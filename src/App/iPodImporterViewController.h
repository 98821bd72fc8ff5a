// iPodImporterViewController: the screen through which the user brings their own music in, in one
// of two modes fixed at creation: music-library mode (the user picks one song at a time with the
// media picker; a MediaItemImporter exports and analyses it) or shared-files mode (the audio files
// copied into the documents folder are imported one after another). While imports run, a table
// shows one finished-import line per completed import (newest first) and one progress row per
// import of the whole application that is still registered.
//
// The screen never closes itself: it asks its delegate (iPodImporterDelegate) with a reason:
// 1 done, 2 cancelled, 3 a track went onto a deck. Imports outlive the screen: they stay in the
// importer registry, and a screen made later (importerForSessionsInProgressWithDelegate) shows them.
//
// The library does the import's work (Playlists::observeMediaImporter adds the track and loads it
// onto the target deck); this screen only starts imports, follows their notifications and shows them.
//
// Main thread only. Importer notifications arrive on the main thread; table reloads and the start
// of an import are still deferred to the run loop so that they never run inside a notification.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Library/MediaItemImporter.h"
#include "Support/Utils.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/MediaPicker.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"

class iPodImporterViewController;
using iPodImporterViewControllerPtr = std::shared_ptr<iPodImporterViewController>;

// Whoever shows the import screen closes it when asked.
class iPodImporterDelegate {
public:
    virtual ~iPodImporterDelegate() = default;
    // reason: 1 done, 2 cancelled, 3 a track was sent to the target deck. Adopters answer YES.
    virtual bool iPodImporter(iPodImporterViewController& importer, int closedWithReason) = 0;
};

// A progress row of the import table: picture, title, step and progress bar. Every row is a copy
// of the template cell of the screen (copyWithZone copies the subviews' frames only).
class ImportProgressTableCell : public platform::TableViewCell {
public:
    ImportProgressTableCell();
    ImportProgressTableCell(Style style, std::string reuseIdentifier);
    std::string className() const override { return "ImportProgressTableCell"; }
    std::shared_ptr<ImportProgressTableCell> copyWithZone() const;
    void updateFromImporter(const MediaItemImporter& importer);

    std::shared_ptr<platform::ImageView> _albumArt;
    std::shared_ptr<platform::ProgressView> _progressView;
    std::shared_ptr<platform::Label> _titleLabel;
    std::shared_ptr<platform::Label> _descriptionLabel;

private:
    void buildSubviews(const platform::Rect& art, const platform::Rect& title, const platform::Rect& description,
                       const platform::Rect& progress);
};

class iPodImporterViewController : public platform::ViewController,
                                   public platform::MediaPickerControllerDelegate,
                                   public platform::AlertViewDelegate,
                                   private platform::TableViewDataSource,
                                   private platform::TableViewDelegate {
public:
    static constexpr int kNoChannel = 1000;
    static constexpr double kResultRowHeight = 44;    // points
    static constexpr double kProgressRowHeight = 64;  // points

    // Music-library mode; target deck none.
    static iPodImporterViewControllerPtr initForiPodImportWithNibName(const std::string& nibName, iPodImporterDelegate* delegate);
    // Shared-files mode over the given full paths (usually Utils::getUserAddedMusicFiles).
    static iPodImporterViewControllerPtr initForSharedFilesWithNibName(const std::string& nibName, iPodImporterDelegate* delegate,
                                                                       std::vector<std::string> filesToImport);
    // A screen of the kind of the first running import (2 music library, 1 shared files with no
    // files), or none when nothing runs.
    static iPodImporterViewControllerPtr importerForSessionsInProgressWithDelegate(iPodImporterDelegate* delegate);
    static bool anyImportsInProgress();
    static bool canImportiPodTracks();

    explicit iPodImporterViewController(std::string nibName = "iPodImporterViewController");
    ~iPodImporterViewController() override;
    std::string className() const override { return "iPodImporterViewController"; }

    // --- For presenters ---------------------------------------------------------------------------
    int targetChannel() const { return targetChannel_; }
    // A different value also re-arms the automatic opening of the picker.
    void setTargetChannel(int channel);
    // Held weakly: the popover holds this screen as its content.
    platform::PopoverControllerPtr popover() const { return popover_.lock(); }
    void setPopover(const platform::PopoverControllerPtr& popover) { popover_ = popover; }
    bool inPopover(const platform::PopoverController* popover) const;
    void hideNavigationBar();
    void unhideNavigationBar();
    // Hides or shows the screen's own top bar, moving the content below it up or back.
    void setOwnBarHidden(bool hidden);
    bool sharedFilesMode() const { return sharedFilesMode_; }
    const platform::NavigationItemPtr& titleItem() const { return titleItem_; }
    const platform::ButtonPtr& addTrackButton() const { return addTrackButton_; }
    iPodImporterDelegate* delegate() const { return _delegate; }
    void setDelegate(iPodImporterDelegate* delegate) { _delegate = delegate; }
    // A delegate that lives as long as this screen (an adapter made for it by its presenter).
    void setOwnedDelegate(std::shared_ptr<iPodImporterDelegate> delegate) {
        ownedDelegate_ = std::move(delegate);
        _delegate = ownedDelegate_.get();
    }

    // --- Actions ------------------------------------------------------------------------------------
    void onAddTrackButtonTapped();
    void onDoneTapped();
    void onCancelTapped();
    void onIpadInstructionImportTapped();
    // The instructions panel's other way in: the desktop-transfer screen, whose server takes the
    // tracks a desktop program sends over the network.
    void onDesktopTransferTapped();

    // The finished-import line of a failed file import: the line naming the supported kinds for
    // a file of another kind, else the failure's reason ("it holds no audio").
    static std::string importFailureLine(const std::string& fileName, const std::string& reason);
    static std::string unsupportedFileLine(const std::string& name);

    // --- State (tests and presenters) ---------------------------------------------------------------
    const std::vector<std::string>& arrResults() const { return arrResults_; }
    const std::vector<std::string>& filesToImport() const { return _arrAudioFilesPaths; }
    platform::TableView* resultsTable() const { return resultsTable_.get(); }
    const std::shared_ptr<platform::MediaPickerController>& mediaPicker() const { return picker_; }
    const std::shared_ptr<platform::View>& instructionsView() const { return iPadInstructionsView_; }
    const std::shared_ptr<platform::NavigationBar>& navigationBar() const { return _navigationBar; }
    const std::shared_ptr<platform::ImageView>& importGraphicView() const { return _importGraphicView; }
    const platform::AlertViewPtr& confirmCancelAlert() const { return confirmCancel_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    platform::Size contentSizeForViewInPopover() const override { return platform::Size(320, 460); }

    // MediaPickerControllerDelegate
    void mediaPickerDidPickMediaItems(platform::MediaPickerController& picker,
                                      const std::vector<platform::media::MediaLibraryItemPtr>& items) override;
    void mediaPickerDidCancel(platform::MediaPickerController& picker) override;
    // AlertViewDelegate: the cancel confirmation.
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;

private:
    std::shared_ptr<iPodImporterViewController> selfPtr() {
        return std::static_pointer_cast<iPodImporterViewController>(shared_from_this());
    }
    void afterAppearing(bool animated);
    void presentPicker();
    void dismissMediaPicker(bool animated);
    void processNewAudioFiles();
    void dismissImporter(int reason);
    void addObserversFromSender(const MediaItemImporterPtr& importer);
    void removeObserversFromSender(const platform::Object* importer);
    void removeAllImporterObservers();
    void onImportDone(const platform::Notification& n);
    void onImportedAudioAvailable(const platform::Notification& n);
    void startOrRefresh(const MediaItemImporterPtr& importer);
    void reloadLater();
    void setControlsToInitialState();
    void setAddButtonHidden(bool hidden);
    void setInstructionsTopBarHidden(bool hidden);
    std::string noFilesMessage(bool fromInstructions) const;
    // Reads the documents folder's files to import; the files it passes over are shown as lines
    // of the table (each once per screen) and kept for the alert of a folder with nothing to import.
    std::vector<std::string> readSharedFiles();

    int numberOfRowsInSection(platform::TableView& t, int section) override;
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    double heightForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    std::optional<platform::IndexPath> willSelectRowAtIndexPath(platform::TableView&, platform::IndexPath) override {
        return std::nullopt;
    }

    platform::ButtonPtr addTrackButton_;
    std::vector<std::string> _arrAudioFilesPaths;
    platform::NavigationItemPtr titleItem_;
    std::shared_ptr<platform::View> iPadInstructionsView_;
    platform::ButtonPtr iPadInstructionsDoneButton_;
    platform::ButtonPtr desktopTransferButton_;
    std::shared_ptr<platform::NavigationBar> iPadInstructionsTopBar_;
    bool sharedFilesMode_ = false;
    std::shared_ptr<platform::TableView> resultsTable_;
    std::vector<std::string> arrResults_;  // newest first
    std::weak_ptr<platform::PopoverController> popover_;
    int targetChannel_ = kNoChannel;
    bool _mediaPickerDismissed = false;
    bool _presentedNextViewAutomatically = false;
    std::shared_ptr<platform::ImageView> _importGraphicView;
    std::shared_ptr<platform::NavigationBar> _navigationBar;
    std::shared_ptr<ImportProgressTableCell> _progressCell;
    iPodImporterDelegate* _delegate = nullptr;  // not retained
    std::shared_ptr<iPodImporterDelegate> ownedDelegate_;

    std::shared_ptr<platform::MediaPickerController> picker_;
    platform::AlertViewPtr confirmCancel_;
    std::set<const platform::Object*> observed_;  // importers this screen follows
    std::vector<Utils::PassedOverFile> passedOver_;     // as the last read found them
    std::set<std::string> passedOverShown_;              // names with a line in the table
};
