// VGridCell: one shelf of the video library's grid, up to four items side by side, each a
// thumbnail (videos) or a plain tile (playlists) with its name under it. A tap on an item posts
// "gridItemTapped" (object: the cell) through Utils; the screen then reads row(),
// tappedItemNumber() (1 to 4) and getTappedItemRect() (cell points).
//
// Main thread only.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Support/AsyncWebImage.h"
#include "Support/AsyncWebImageView.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"

class VGridCell : public platform::TableViewCell {
public:
    static constexpr const char* kItemTappedNotification = "gridItemTapped";
    static constexpr const char* kReuseIdentifier = "gridCell";
    static constexpr double kRowHeight = 191;     // points
    static constexpr double kThumbWidth = 160, kThumbHeight = 120;  // points

    VGridCell();
    std::string className() const override { return "VGridCell"; }

    // Labels and images (videos; empty for playlists) of the row's items, in order.
    void configureForItems(const std::vector<std::string>& labels, const std::vector<AsyncWebImagePtr>& images, int row,
                           int contentType, const std::string& key);
    int row() const { return row_; }
    int tappedItemNumber() const { return tappedItemNumber_; }
    platform::Rect getTappedItemRect() const;
    const std::string& key() const { return key_; }
    // Tests: taps item k (1 to 4) as a touch would.
    void tapItem(int k);

private:
    struct Slot {
        std::shared_ptr<platform::Button> button;
        std::shared_ptr<AsyncWebImageView> thumbnail;
        std::shared_ptr<platform::View> tile;
        std::shared_ptr<platform::Label> label;
    };
    std::array<Slot, 4> slots_;
    int row_ = 0;
    int tappedItemNumber_ = 0;
    std::string key_;
};
