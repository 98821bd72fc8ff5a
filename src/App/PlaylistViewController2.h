// PlaylistViewController2: one playlist's tracks, on the iPhone playlists tab and in the iPad Auto
// DJ library browser (with other flags). Search filters the rows; the standard edit button deletes
// and moves entries; toolbar buttons delete, rename and sort the playlist; a tap on a track opens
// the track's actions (load onto a deck, add to a playlist, cover art, store page) or, in Auto DJ
// mode, offers to add it to the current playlist. Every change of the playlist is saved to the
// library at once.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Library/Playlist.h"
#include "Library/PlaylistItem.h"
#include "platform/ui/Alert.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class AddToPlaylistController;
class MediaDetailsViewController;
class PlaylistTrackTableCell;

class PlaylistViewController2 : public platform::ViewController,
                                public platform::ActionSheetDelegate,
                                public platform::AlertViewDelegate,
                                public platform::SearchBarDelegate,
                                private platform::TableViewDataSource,
                                private platform::TableViewDelegate {
public:
    static constexpr double kRowHeight = 80;  // points
    // Makes the cover-art chooser for a track (none: no "Set cover art..." button, and the details
    // screen's cover opens nothing). Set by the screen that provides it.
    using ScreenFactory = std::function<platform::ViewControllerPtr(const MediaItemPtr&)>;
    static ScreenFactory& coverArtChooserFactory();

    explicit PlaylistViewController2(std::string nibName = "PlaylistViewController2");
    ~PlaylistViewController2() override;
    std::string className() const override { return "PlaylistViewController2"; }

    // Shows the playlist: toolbar from the flags, title, search cleared, editing ended, reload.
    void prepare(const PlaylistPtr& playlist);
    const PlaylistPtr& playlist() const { return playlist_; }
    void setPlaylist(const PlaylistPtr& playlist);

    bool editable() const { return editable_; }
    void setEditable(bool v) { editable_ = v; }
    bool sortable() const { return sortable_; }
    void setSortable(bool v) { sortable_ = v; }
    bool renameable() const { return renameable_; }
    void setRenameable(bool v) { renameable_ = v; }
    bool deletable() const { return deletable_; }
    void setDeletable(bool v) { deletable_ = v; }
    bool showDetailsOn() const { return showDetailsOn_; }
    void setShowDetailsOn(bool v) { showDetailsOn_ = v; }
    bool usedInAutoDJMode() const { return usedInAutoDJMode_; }
    void setUsedInAutoDJMode(bool v) { usedInAutoDJMode_ = v; }

    platform::TableView* table() const { return table_.get(); }
    platform::SearchBar* searchBar() const { return searchBar_.get(); }
    const PlaylistItemPtr& selectedPlaylistItem() const { return selectedPlaylistItem_; }
    const platform::ActionSheetPtr& actionSheet() const { return actionSheet_; }
    const platform::AlertViewPtr& confirmRemoveAlert() const { return confirmRemoveAlert_; }
    const platform::AlertViewPtr& confirmDeletePlaylist() const { return confirmDeletePlaylist_; }
    const std::shared_ptr<MediaDetailsViewController>& mediaDetailsController() const { return mediaDetailsController_; }
    // The entries the rows show (the filtered ones while searching).
    std::vector<PlaylistItemPtr> rowItems() const;

    // Actions.
    void onDeletePlaylistTapped();
    void onRenameTapped();
    void onSortTapped();
    void onLoadToPlaylistPopoverCommandTapped();
    // A tap on a row, its disclosure button, a delete of a row, a move (as the table gives them).
    void selectRow(int row);
    void showDetailsForRow(int row);
    void deleteRow(int row);
    void moveRow(int from, int to);

    void actionSheetClickedButtonAtIndex(platform::ActionSheet& sheet, int index) override;
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;
    void searchBarTextDidChange(platform::SearchBar& s, const std::string& text) override;
    void searchBarSearchButtonClicked(platform::SearchBar& s) override;
    void searchBarTextDidEndEditing(platform::SearchBar& s) override;
    void setEditing(bool editing, bool animated) override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override;

private:
    std::shared_ptr<AddToPlaylistController> addToPlaylistController();
    void showActionSheetForItem(const MediaItemPtr& item);
    void showAddToPlaylist();
    void showCoverArt();
    void onRenamed();
    void onSortDone(bool done);
    void stopObservingEditors();
    void reload();

    int numberOfRowsInSection(platform::TableView&, int) override { return int(rowItems().size()); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return editable_; }
    bool canMoveRowAtIndexPath(platform::TableView&, platform::IndexPath) override;
    void commitEditingStyle(platform::TableView&, platform::TableViewCell::EditingStyle, platform::IndexPath ip) override {
        deleteRow(ip.row);
    }
    void moveRowAtIndexPath(platform::TableView&, platform::IndexPath from, platform::IndexPath to) override {
        moveRow(from.row, to.row);
    }
    double heightForRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return kRowHeight; }
    void didSelectRowAtIndexPath(platform::TableView&, platform::IndexPath ip) override { selectRow(ip.row); }
    void accessoryButtonTappedForRowWithIndexPath(platform::TableView&, platform::IndexPath ip) override { showDetailsForRow(ip.row); }

    PlaylistPtr playlist_;
    std::shared_ptr<platform::TableView> table_;
    std::shared_ptr<PlaylistTrackTableCell> tvCell;
    platform::AlertViewPtr confirmRemoveAlert_;
    platform::AlertViewPtr confirmDeletePlaylist_;
    PlaylistItemPtr selectedPlaylistItem_;
    std::shared_ptr<platform::SearchBar> searchBar_;
    platform::ViewControllerPtr cas_;
    std::shared_ptr<MediaDetailsViewController> mediaDetailsController_;
    std::shared_ptr<AddToPlaylistController> addToPlaylistController_;
    bool editable_ = true, sortable_ = true, renameable_ = true, deletable_ = true, showDetailsOn_ = true;
    bool usedInAutoDJMode_ = false;
    platform::ActionSheetPtr actionSheet_;
    bool observingAddToPlaylist_ = false;
};
