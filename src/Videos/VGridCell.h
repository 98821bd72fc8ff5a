// VGridCell: one shelf of the video library's grid, up to four items side by side, each a framed
// thumbnail (videos) or a playlist icon (playlists) with its name, drawn over the shelf picture.
// A video's thumbnail shows its loaded picture, else its default one, else the placeholder; the
// cell redraws whenever one of its pictures changes ("aswil"). A tap on an item posts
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
#include "platform/graphics/Font.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"

class VGridCell : public platform::TableViewCell {
public:
    static constexpr const char* kItemTappedNotification = "gridItemTapped";
    static constexpr const char* kReuseIdentifier = "gridCell";
    static constexpr double kRowHeight = 191;     // points
    static constexpr double kThumbWidth = 160, kThumbHeight = 120;  // points

    VGridCell();
    ~VGridCell() override;
    std::string className() const override { return "VGridCell"; }
    void drawRect(platform::Context& context, const platform::Rect& rect) override;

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
    // One transparent button per item takes its touches (the content view takes none).
    std::array<std::shared_ptr<platform::Button>, 4> buttons_;
    int contentType_ = 0;
    std::vector<std::string> arrLabels_;
    std::vector<AsyncWebImagePtr> arrImageViews_;
    int row_ = 0;
    int tappedItemNumber_ = 0;
    std::string key_;
};
