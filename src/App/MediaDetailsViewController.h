// MediaDetailsViewController: one track's details as a two-section table: its cover with title and
// artist, then six facts (title, artist, duration, BPM, play count, last played). Title, artist and
// BPM open their editors (pushed on the same navigation controller); the cover opens the cover-art
// chooser when there is one. Every change is written to the track and the library saved at once.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "App/TrackEditors.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Value.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class MediaDetailsViewController : public platform::ViewController,
                                   private platform::TableViewDataSource,
                                   private platform::TableViewDelegate {
public:
    static constexpr double kTitleRowHeight = 74;  // points
    static constexpr double kFactRowHeight = 55;   // points
    static constexpr int kNameTag = 1, kValueTag = 2;

    explicit MediaDetailsViewController(std::string nibName = "MediaDetailsViewController");
    ~MediaDetailsViewController() override;
    std::string className() const override { return "MediaDetailsViewController"; }

    const MediaItemPtr& mediaItem() const { return mediaItem_; }
    void setMediaItem(MediaItemPtr item) { mediaItem_ = std::move(item); }
    platform::TableView* table() const { return table_.get(); }
    const std::shared_ptr<TextEditorViewController>& textEditor() const { return textEditor_; }
    const std::shared_ptr<BPMEditorViewController>& bpmEditor() const { return bpmEditor_; }

    // "Never played" for none or the distant past, else "MMMM d, yyyy" (full month name).
    static std::string lastPlayedText(const std::optional<platform::Date>& date);

    void showTextEditor(bool artist, const std::string& title);
    void showBPMEditor();
    void onImageTapped();
    // A detail-disclosure button of a fact row.
    void accessoryTappedForRow(int row);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override { table_.reset(); }
    platform::Size contentSizeForViewInPopover() const override { return platform::Size(320, 450); }

private:
    void onTextEdited();
    void onBpmEdited();
    void trackChanged();
    int numberOfSectionsInTableView(platform::TableView&) override { return 2; }
    int numberOfRowsInSection(platform::TableView&, int section) override { return section == 0 ? 1 : 6; }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    double heightForRowAtIndexPath(platform::TableView&, platform::IndexPath ip) override {
        return ip.section == 0 ? kTitleRowHeight : kFactRowHeight;
    }
    void didSelectRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override { t.deselectRowAtIndexPath(ip, true); }
    void accessoryButtonTappedForRowWithIndexPath(platform::TableView&, platform::IndexPath ip) override {
        if (ip.section == 1) accessoryTappedForRow(ip.row);
    }

    MediaItemPtr mediaItem_;
    std::shared_ptr<platform::TableView> table_;
    platform::ViewControllerPtr cas;
    std::shared_ptr<BPMEditorViewController> bpmEditor_;
    std::shared_ptr<TextEditorViewController> textEditor_;
};
