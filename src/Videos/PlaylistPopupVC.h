// PlaylistPopupVC: a popover screen with a video playlist's name and description over a list of
// commands; choosing a command performs the action of that name on the target. Nothing in the
// application makes one.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Videos/VideoPlaylist.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class PlaylistPopupVC : public platform::ViewController,
                        private platform::TableViewDataSource,
                        private platform::TableViewDelegate {
public:
    static constexpr double kWidth = 320, kHeight = 500;  // points, in its popover

    PlaylistPopupVC();  // initWithNibName:bundle: ("PlaylistPopupVC")
    std::string className() const override { return "PlaylistPopupVC"; }
    void loadView() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }

    // Loads the view; the playlist's name becomes the title, its description the text under it.
    void setPlaylist(const VideoPlaylistPtr& playlist);
    // The command titles, the action names (row by row) and the object they are performed on.
    void setCommands(std::vector<std::string> titles, std::vector<std::string> actions, platform::ObjectPtr target);
    // What choosing a row does.
    void selectRow(int row);

    const VideoPlaylistPtr& playlist() const { return playlist_; }
    platform::NavigationItem* titleItem() const { return titleItem_.get(); }
    platform::Label* desc() const { return desc_.get(); }
    platform::TableView* table() const { return table_.get(); }
    const std::vector<std::string>& titles() const { return _titles; }

private:
    int numberOfRowsInSection(platform::TableView&, int) override { return int(_titles.size()); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    void didSelectRowAtIndexPath(platform::TableView&, platform::IndexPath ip) override { selectRow(ip.row); }

    std::shared_ptr<platform::NavigationBar> bar_;
    platform::NavigationItemPtr titleItem_;
    std::shared_ptr<platform::Label> desc_;
    std::shared_ptr<platform::TableView> table_;
    std::vector<std::string> _titles;
    std::vector<std::string> _actions;
    platform::ObjectPtr _target;
    VideoPlaylistPtr playlist_;
};
