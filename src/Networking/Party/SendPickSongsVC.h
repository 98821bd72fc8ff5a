// SendPickSongsVC: the song screen: adds songs of the music library to the link's queue (one
// picked, the five most played, the five top rated), shows each song's status and progress, and
// opens the DJ's playlist. Main thread only; it follows the link's notifications while its view
// is loaded.
#pragma once

#include <memory>
#include <vector>

#include "Library/ShareMusicServerInfo.h"
#include "Networking/Party/SharedSong.h"
#include "platform/ui/Control.h"
#include "platform/ui/MediaPicker.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"

class SendPickSongsVC : public platform::ViewController,
                        public platform::TableViewDataSource,
                        public platform::TableViewDelegate,
                        public platform::MediaPickerControllerDelegate {
public:
    SendPickSongsVC();
    ~SendPickSongsVC() override;
    std::string className() const override { return "SendPickSongsVC"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;

    void shareSong();
    void shareMostPlayedSongs();
    void shareTopRatedSongs();
    void browsePartyPlaylist();
    std::shared_ptr<ShareMusicServerInfo> getSendMusic();
    void configureUI();
    void clearSongsTable();
    void updateSongsTable();
    void begingSharing();
    void endSharing();
    // A tap on a song's row: cancel a song under way, retry one that ended unshared.
    void onSongCellTappedOn(size_t row);

    // Table.
    int numberOfRowsInSection(platform::TableView& t, int section) override { return int(arrSongs.size()); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    // Music picker.
    void mediaPickerDidPickMediaItems(platform::MediaPickerController& picker,
                                      const std::vector<platform::media::MediaLibraryItemPtr>& items) override;
    void mediaPickerDidCancel(platform::MediaPickerController& picker) override;

    const std::vector<SharedSongPtr>& songs() const { return arrSongs; }
    std::shared_ptr<platform::Label> statusLabel;
    std::shared_ptr<platform::ActivityIndicatorView> activityIndicator;
    std::shared_ptr<platform::TableView> table;
    std::shared_ptr<platform::Button> buttonAddSong, buttonAddTop5Rated, buttonAddTop5MostPlayed, buttonBrowse;

private:
    void observeLink();
    void onServerInfoUpdated();
    void dismissPickerAnimated(bool animated);
    // The library's automatic picks query the music library: off the main thread.
    void pickInBackground(const std::string& threadName, int (ShareMusicServerInfo::*pick)());
    std::vector<SharedSongPtr> arrSongs;
    std::shared_ptr<platform::MediaPickerController> picker_;
    std::shared_ptr<platform::Label> _titleLabel;
    const ShareMusicServerInfo* observed_ = nullptr;
};
