// MediaLibraryViewController: the iPad's full-screen music library. One table shows all
// playlists, the entries of one playlist or the artists, either as a record-crate grid (rows of
// four covers on a shelf, GridCell) or as a plain list; a search bar filters entries and artists.
// A tap on an entry opens its command popover (load to a deck, details, cover art, remove or
// delete, add to a playlist, buy); the toolbars hold the playlist buttons (new, rename, delete,
// sort, edit, load to mixer), the content buttons, own-music import and downloads.
//
// The iPad navigation controller makes it once and keeps it; showing and closing only slide the
// view up and down in its parent. Shown for a deck (quick mode), a tap on a cover in the grid loads
// the track onto that deck at once and closes the library.
//
// Main thread only. Everything it changes goes through the library (Playlists), which posts the
// notifications that bring the table up to date.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/GridCell.h"
#include "App/iPodImporterViewController.h"
#include "Library/Artist.h"
#include "Library/Playlist.h"
#include "Library/PlaylistItem.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"

class AddToPlaylistController;
class CoverArtSelector;
class PlaylistNameEditor;
class SortPlaylistViewController;

class MediaLibraryViewController : public platform::ViewController,
                                   public platform::TableViewDataSource,
                                   public platform::TableViewDelegate,
                                   public platform::AlertViewDelegate,
                                   public platform::SearchBarDelegate,
                                   public iPodImporterDelegate {
public:
    enum ContentType { kPlaylists = 0, kPlaylistEntries = 1, kArtists = 2 };
    static constexpr int kNoChannel = 1000;
    static constexpr int kGridColumns = 4;
    static constexpr int kMinimumGridRows = 4;  // an empty library still shows four shelves
    static constexpr double kGridRowHeightPt = 191;
    static constexpr double kListRowHeightPt = 40;
    static constexpr double kPartyListRowHeightPt = 60;
    static constexpr int kTopToolbarTag = 313;
    static constexpr int kBottomToolbarTag = 314;
    static constexpr const char* kPresentAnimation = "presentWithSuperview";

    explicit MediaLibraryViewController(std::string nibName = "MediaLibraryViewController");
    ~MediaLibraryViewController() override;
    static std::shared_ptr<MediaLibraryViewController> initWithNibName(const std::string& nibName);
    std::string className() const override { return "MediaLibraryViewController"; }

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // --- Showing and content ------------------------------------------------------------------------
    void animateLibraryInParentView(platform::View* parent, int loadTrackToChannel);
    void closeView();
    void showPlaylist(const PlaylistPtr& playlist);
    void showPlaylists();
    void showArtists();
    void updateToolbarItems();
    void onViewTypeValueChanged();
    void updateViewTypeSegmentedControl();
    std::set<std::string> possibleTitles() const;
    bool partyListView() const;

    // The lists behind the contents.
    std::vector<PlaylistItemPtr> getCurrPlaylistDisplayItems() const;
    std::vector<ArtistPtr> getFilteredArtistsList() const;
    size_t contentCount() const;

    // --- Table ----------------------------------------------------------------------------------------
    int numberOfRowsInSection(platform::TableView&, int) override;
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    double heightForRowAtIndexPath(platform::TableView&, platform::IndexPath) override;
    void willDisplayCell(platform::TableView&, platform::TableViewCell& cell, platform::IndexPath ip) override;
    void didSelectRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override;
    platform::TableViewCell::EditingStyle editingStyleForRowAtIndexPath(platform::TableView&, platform::IndexPath) override;
    void commitEditingStyle(platform::TableView&, platform::TableViewCell::EditingStyle style, platform::IndexPath ip) override;
    bool canMoveRowAtIndexPath(platform::TableView&, platform::IndexPath) override;
    void moveRowAtIndexPath(platform::TableView&, platform::IndexPath from, platform::IndexPath to) override;

    // --- Search ---------------------------------------------------------------------------------------
    void searchBarTextDidChange(platform::SearchBar& s, const std::string& text) override;
    void searchBarSearchButtonClicked(platform::SearchBar& s) override { s.resignFirstResponder(); }
    void searchBarCancelButtonClicked(platform::SearchBar& s) override { s.resignFirstResponder(); }
    void searchBarTextDidEndEditing(platform::SearchBar& s) override { s.resignFirstResponder(); }

    // --- Taps and commands ----------------------------------------------------------------------------
    void onItemTapped(const platform::ObjectPtr& object);
    void showPlaylistItemPopOver(const PlaylistItemPtr& item, const platform::Rect& rect);
    void onLoadToDeckATapped();
    void onLoadToDeckBTapped();
    void onViewTrackDetailsTapped();
    void onSetCoverArtTapped();
    void onRemoveTrackTapped();
    void onDeleteTrackTapped();
    void onAddToPlaylistTapped();
    void buyItemOniTunesTapped();
    void onEditButtonTapped();
    void onDeletePlaylistButtonTapped();
    void onRenamePlaylistButtonTapped();
    void onNewPlaylistButtonTapped();
    void onSortButtonTapped();
    void onLoadToMixerTapped();
    void onMixerPlaylistButtonTapped();
    void onPlaylistsButtonTapped() { showPlaylists(); }
    void onArtistsButtonTapped() { showArtists(); }
    void onDownloadsButtonTapped();
    void onDesktopImportTapped();
    void importIPodMusic();
    void importSharedMusic();
    void presentImporter();
    bool iPodImporter(iPodImporterViewController& importer, int closedWithReason) override;
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;

    // --- State, for the screens and tests -----------------------------------------------------------------
    int contentType() const { return contentType_; }
    const PlaylistPtr& playlist() const { return playlist_; }
    const PlaylistItemPtr& playlistItem() const { return playlistItem_; }
    bool gridView() const { return gridView_; }
    bool quickLoadToDeckMode() const { return quickLoadToDeckMode_; }
    int loadTrackToChannel() const { return _loadTrackToChannel; }
    const platform::Rect& tappedItemRect() const { return tappedItemRect_; }
    platform::TableView* table() const { return table_.get(); }
    platform::SearchBar* searchBar() const { return searchBar_.get(); }
    platform::SegmentedControl* segmentControl() const { return segmentControl_.get(); }
    platform::BarButtonItem* titleItem() const { return titleItem_.get(); }
    platform::BarButtonItem* editItem() const { return editPlaylistItem_.get(); }
    platform::BarButtonItem* sortItem() const { return sortPlaylistItem_.get(); }
    platform::BarButtonItem* deleteItem() const { return deletePlaylistItem_.get(); }
    platform::BarButtonItem* renameItem() const { return renamePlaylistItem_.get(); }
    platform::BarButtonItem* loadToMixerItem() const { return loadToMixerItem_.get(); }
    const platform::PopoverControllerPtr& popover() const { return popover_; }
    const std::shared_ptr<PlaylistNameEditor>& playlistNameEditor() const { return playlistNameEditor_; }
    const std::shared_ptr<SortPlaylistViewController>& sortController() const { return sortController_; }
    const std::shared_ptr<platform::AlertView>& deleteTrackAlertView() const { return deleteTrackAlertView_; }
    const std::shared_ptr<platform::AlertView>& playlistDeletionAlertView() const { return playlistDeletionAlertView_; }

private:
    std::shared_ptr<MediaLibraryViewController> selfPtr() {
        return std::static_pointer_cast<MediaLibraryViewController>(shared_from_this());
    }
    void addObservers();
    void onTrackInfoChanged();
    bool searching() const { return searchBar_ && !searchBar_->text().empty(); }
    std::optional<std::string> searchText() const;
    void reloadAndScrollToTop();
    void setTableLook();
    platform::PopoverControllerPtr getPopoverController(const platform::ViewControllerPtr& content);
    void dismissPopover();
    bool popoverShows(const platform::ViewController* content) const;
    void loadToDeck(int deck);
    // The name editor in the general popover: a new playlist's (no name) or a rename.
    void showNameEditor(const std::optional<std::string>& name, platform::BarButtonItem* from, unsigned arrow);
    platform::TableViewCellPtr listCellFor(platform::TableView& t, int row);
    platform::TableViewCellPtr trackCellFor(platform::TableView& t, int row);
    std::shared_ptr<platform::AlertView> makeAlert(std::shared_ptr<platform::AlertView>& field, const std::string& title,
                                                   const std::string& message, const std::string& cancel,
                                                   std::vector<std::string> others);
    void onSortControllerDone(const platform::Object* sender);
    void onPlaylistNameChanged(const platform::Object* sender);
    void onNewPlaylistNameSet(const platform::Object* sender);
    void onCoverArtSelectorDone();
    void releaseObjects();

    std::shared_ptr<platform::TableView> table_;
    // Over the table while it shows an empty playlist: how songs get into one.
    std::shared_ptr<platform::Label> emptyPlaylistHint_;
    void showEmptyPlaylistHint(bool show);
    int contentType_ = kPlaylists;
    PlaylistPtr playlist_;
    PlaylistItemPtr playlistItem_;
    bool gridView_ = true;
    bool quickLoadToDeckMode_ = false;
    std::shared_ptr<platform::BarButtonItem> titleItem_, deletePlaylistItem_, renamePlaylistItem_, editPlaylistItem_,
        sortPlaylistItem_, newPlaylistItem_, desktopImportingItem_, downloadsItem_, loadToMixerItem_;
    std::shared_ptr<platform::SearchBar> searchBar_;
    std::shared_ptr<platform::SegmentedControl> segmentControl_;
    std::shared_ptr<SortPlaylistViewController> sortController_;
    platform::PopoverControllerPtr sortPlaylistPopover_;
    platform::ViewControllerPtr mediaDetailsController_;
    std::shared_ptr<PlaylistNameEditor> playlistNameEditor_;
    std::shared_ptr<AddToPlaylistController> addToPlaylistViewController_;
    std::shared_ptr<iPodImporterViewController> iPodImporter_;
    platform::PopoverControllerPtr popover_;
    std::shared_ptr<platform::AlertView> playlistDeletionAlertView_, deleteTrackAlertView_, chooseImportMethod_;
    platform::Rect tappedItemRect_;
    std::shared_ptr<platform::NavigationController> downloadsViewWrapper_;
    std::shared_ptr<CoverArtSelector> coverArtSelector_;
    int _loadTrackToChannel = kNoChannel;
};
