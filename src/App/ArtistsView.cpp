/*
 * Shows a sorted snapshot of the library's artists, refreshed at each appearance. A tap hands the
 * artist's playlist to one track screen that is made on the first tap and reused afterwards.
 */
#include "App/ArtistsView.h"

#include <algorithm>
#include <strings.h>

#include "App/PlaylistViewController2.h"
#include "App/PlaylistsController.h"
#include "Library/Playlists.h"

using namespace platform;

ArtistsView::ArtistsView() : ViewController("") {
    setTitle("All Artists");
    // No table exists yet at this point; only the list is filled, and the table reads it once it
    // is loaded.
    reloadData();
}

ArtistsView::~ArtistsView() {
    // The view hierarchy may hold the table longer than this object lives, so its pointers back
    // here are cleared.
    if (table_) {
        table_->setDataSource(nullptr);
        table_->setDelegate(nullptr);
    }
}

void ArtistsView::loadView() {
    table_ = std::make_shared<TableView>(Rect(0, 0, 320, 600), TableView::Style::Plain);
    table_->setDataSource(this);
    table_->setDelegate(this);
    setView(table_);
}

// A strict order, as the sort needs: "abba" and "ABBA" compare as 0, so neither comes before the
// other, and the stable sort keeps them in the library's order.
bool ArtistsView::compareByArtistName(const ArtistPtr& a, const ArtistPtr& b) {
    if (a == b) return false;
    return strcasecmp(a->artistName().c_str(), b->artistName().c_str()) < 0;
}

void ArtistsView::reloadData() {
    auto lib = PlaylistsController::playlists();
    arrArtists_ = lib ? lib->getArtists() : std::vector<ArtistPtr>{};
    std::stable_sort(arrArtists_.begin(), arrArtists_.end(), compareByArtistName);
    if (table_) table_->reloadData();
}

void ArtistsView::viewWillAppear(bool) { reloadData(); }

TableViewCellPtr ArtistsView::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    if (ip.row < 0 || size_t(ip.row) >= arrArtists_.size()) return nullptr;
    auto cell = t.dequeueReusableCell("cid");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "cid");
    cell->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
    cell->textLabel().setText(arrArtists_[size_t(ip.row)]->artistName());
    return cell;
}

void ArtistsView::selectRow(int row) {
    // Deselects before the range check, so a stale row does not stay highlighted.
    if (table_) table_->deselectRowAtIndexPath(IndexPath{0, row}, false);
    if (row < 0 || size_t(row) >= arrArtists_.size()) return;
    // The read-only setup is done once; what changes with each tap is the playlist given to
    // prepare below.
    if (!playlistViewController_) {
        playlistViewController_ = std::make_shared<PlaylistViewController2>("PlaylistViewController2");
        playlistViewController_->setEditable(false);
        playlistViewController_->setRenameable(false);
        playlistViewController_->setDeletable(false);
        playlistViewController_->setShowDetailsOn(false);
        playlistViewController_->setSortable(true);
        playlistViewController_->setUsedInAutoDJMode(true);
    }
    if (auto* nav = navigationController()) nav->pushViewController(playlistViewController_, true);
    playlistViewController_->prepare(arrArtists_[size_t(row)]->playlist());
}
