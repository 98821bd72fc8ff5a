// MediaPickerController: the song picker over the device music library stand-in
// (platform/media). It lists the library's songs ("title - artist", by title) in a table with a
// Cancel button; a tap on a song picks it (single selection) and tells the delegate, which
// dismisses the picker itself, as with the original. Shown alone it has a bar of its own with
// Cancel and its title; pushed where a navigation bar is shown, it uses that bar instead (Cancel
// on its right), so the screen never has two bars one above the other.
//
// Main thread only; the delegate is not retained.
#pragma once

#include <vector>

#include "platform/media/MediaLibrary.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace platform {

class MediaPickerController;

class MediaPickerControllerDelegate {
public:
    virtual ~MediaPickerControllerDelegate() = default;
    virtual void mediaPickerDidPickMediaItems(MediaPickerController& picker, const std::vector<media::MediaLibraryItemPtr>& items) {}
    virtual void mediaPickerDidCancel(MediaPickerController& picker) {}
};

class MediaPickerController : public ViewController, private TableViewDataSource, private TableViewDelegate {
public:
    // The library defaults to the process-wide one.
    explicit MediaPickerController(media::MediaLibrary* library = nullptr);
    std::string className() const override { return "MPMediaPickerController"; }

    void setDelegate(MediaPickerControllerDelegate* d) { delegate_ = d; }
    MediaPickerControllerDelegate* delegate() const { return delegate_; }
    bool allowsPickingMultipleItems() const { return false; }
    const std::string& prompt() const { return prompt_; }
    void setPrompt(const std::string& p) { prompt_ = p; }
    // The songs listed (read when the view loads and on each appearance).
    const std::vector<media::MediaLibraryItemPtr>& songs() const { return songs_; }
    TableView* table() const { return table_.get(); }
    // What a tap on a row or the Cancel button does.
    void pickSongAtIndex(size_t index);
    void cancel();

    void loadView() override;
    void viewWillAppear(bool animated) override;
    Size contentSizeForViewInPopover() const override { return Size(320, 480); }

private:
    int numberOfRowsInSection(TableView& t, int section) override { return int(songs_.size()); }
    TableViewCellPtr cellForRowAtIndexPath(TableView& t, IndexPath ip) override;
    void didSelectRowAtIndexPath(TableView& t, IndexPath ip) override { pickSongAtIndex(size_t(ip.row)); }
    void reloadSongs();
    void useNavigationBarWhenShown();
    media::MediaLibrary* library_;
    MediaPickerControllerDelegate* delegate_ = nullptr;
    std::string prompt_;
    std::vector<media::MediaLibraryItemPtr> songs_;
    std::shared_ptr<TableView> table_;
    std::shared_ptr<Toolbar> bar_;
    // The own bar's title: over the whole bar, so that it stands at the screen's centre whatever
    // the Cancel beside it takes; it lets taps through to the bar.
    std::shared_ptr<Label> barTitle_;
    BarButtonItemPtr cancelItem_;
};

}  // namespace platform
