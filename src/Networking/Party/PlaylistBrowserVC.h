// PlaylistBrowserVC: the DJ's current playlist as a guest sees it, loaded afresh at each
// appearance over the link; a like ("request") or a dislike of a song is sent to the DJ, whose
// answer is the playlist as it then stands. A failed load is tried once more; after two
// failures in a row the link counts as failed and the screen goes back with the disconnection
// alert.
//
// Threads: each load runs on a background thread of its own; its outcome reaches the screen on
// the main thread, where everything else happens.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Networking/Party/PlaylistRequest.h"
#include "platform/ui/Bars.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class PlaylistBrowserVC : public platform::ViewController,
                          public platform::TableViewDataSource,
                          public platform::TableViewDelegate {
public:
    PlaylistBrowserVC();
    ~PlaylistBrowserVC() override;
    std::string className() const override { return "PlaylistBrowserVC"; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

    void loadPlaylist();
    void onReloadTapped();
    void asyncLoadPlaylistFromURL(const std::string& url);
    void clearPlaylist();
    void updateInformationDisplay();
    // rating 1 like, 2 dislike, for the song of a row.
    void onVoteTapped(size_t row, int rating);

    // The request's outcome (main thread).
    void playlistRequestFailed(const std::string& error);
    void playlistRequestLoaded(const std::vector<MediaItemPtr>& items);

    // Only the answer to the latest load or vote is shown: an earlier one arriving late would
    // undo what a vote showed.
    bool isLatestLoad(unsigned generation) const { return generation == loadGeneration_; }
    const std::vector<MediaItemPtr>& playlist() const { return playlist_; }
    std::string titleText() const;
    std::string statusLine() const;

    int numberOfRowsInSection(platform::TableView& t, int section) override { return int(playlist_.size()); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    double heightForRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return 80; }
    void willDisplayCell(platform::TableView& t, platform::TableViewCell& cell, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }

    std::shared_ptr<platform::TableView> table;
    platform::BarButtonItemPtr titleItem, reloadButtonItem, statusLineButtonItem;

private:
    std::vector<MediaItemPtr> playlist_;
    std::string _lastPlaylistURL;
    // Counts loads, so that only the answer to the latest one is shown.
    unsigned loadGeneration_ = 0;
};
