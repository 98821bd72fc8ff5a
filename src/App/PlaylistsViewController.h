// PlaylistsViewController: the first screen of the iPhone playlists tab. One row per playlist of
// the library; a tap opens the playlist (or, for the music-library selection, the music-library
// import); the add button names a new playlist; the toolbar button brings the user's own music in
// through the import screen, which this screen pushes and closes.
//
// Main thread only.
#pragma once

#include <memory>

#include "App/iPodImporterViewController.h"
#include "platform/ui/Alert.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class PlaylistsController;

class PlaylistsViewController : public platform::ViewController,
                                public iPodImporterDelegate,
                                public platform::ActionSheetDelegate,
                                private platform::TableViewDataSource,
                                private platform::TableViewDelegate {
public:
    PlaylistsViewController();
    ~PlaylistsViewController() override;
    std::string className() const override { return "PlaylistsViewController"; }

    const iPodImporterViewControllerPtr& iPodImporter() const { return iPodImporter_; }
    void setIPodImporter(iPodImporterViewControllerPtr importer) { iPodImporter_ = std::move(importer); }
    const platform::BarButtonItemPtr& transferOwnMusicButton() const { return transferOwnMusicButton_; }
    platform::TableView* table() const { return table_.get(); }
    const platform::ActionSheetPtr& importChoiceSheet() const { return importSheet_; }

    // Actions.
    void onAddPlaylistTapped();
    void onDownloadsTapped();
    void onTransferOwnMusicTapped();
    // A tap on a playlist's row (or its disclosure button).
    void openPlaylistAtRow(int row);

    bool iPodImporter(iPodImporterViewController& importer, int closedWithReason) override;
    void actionSheetClickedButtonAtIndex(platform::ActionSheet& sheet, int index) override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidUnload() override;

private:
    PlaylistsController* playlistsController() const;
    void startImport(bool sharedFiles, int channel);
    void presentImporter();
    void onNewPlaylistNamed();
    void stopObservingEditor();

    int numberOfRowsInSection(platform::TableView&, int) override;
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    void didSelectRowAtIndexPath(platform::TableView&, platform::IndexPath ip) override { openPlaylistAtRow(ip.row); }
    void accessoryButtonTappedForRowWithIndexPath(platform::TableView&, platform::IndexPath ip) override { openPlaylistAtRow(ip.row); }

    platform::BarButtonItemPtr transferOwnMusicButton_;
    iPodImporterViewControllerPtr iPodImporter_;
    std::shared_ptr<platform::TableView> table_;
    platform::ActionSheetPtr importSheet_;
};
