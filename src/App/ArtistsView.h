// ArtistsView: the artists of the library, sorted by name without regard to case; a tap opens the
// artist's tracks as a playlist (read-only, sortable, Auto DJ mode).
//
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "Library/Artist.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class PlaylistViewController2;

class ArtistsView : public platform::ViewController, private platform::TableViewDataSource, private platform::TableViewDelegate {
public:
    ArtistsView();
    ~ArtistsView() override;
    std::string className() const override { return "ArtistsView"; }

    void reloadData();
    bool useInAutoDJMode() const { return useInAutoDJMode_; }
    void setUseInAutoDJMode(bool v) { useInAutoDJMode_ = v; }
    const std::vector<ArtistPtr>& arrArtists() const { return arrArtists_; }
    const std::shared_ptr<PlaylistViewController2>& playlistViewController() const { return playlistViewController_; }
    platform::TableView* table() const { return table_.get(); }
    void selectRow(int row);

    // Case-insensitive order of names; the same record compares equal.
    static bool compareByArtistName(const ArtistPtr& a, const ArtistPtr& b);

    void loadView() override;
    void viewWillAppear(bool animated) override;

private:
    int numberOfRowsInSection(platform::TableView&, int) override { return int(arrArtists_.size()); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    void didSelectRowAtIndexPath(platform::TableView&, platform::IndexPath ip) override { selectRow(ip.row); }

    std::vector<ArtistPtr> arrArtists_;
    std::shared_ptr<PlaylistViewController2> playlistViewController_;
    bool useInAutoDJMode_ = false;
    std::shared_ptr<platform::TableView> table_;
};
