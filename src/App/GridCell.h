// GridCell: one row of the iPad media library's grid, a shelf with up to four record covers on it.
// Each cover stands on a shadow and carries an overlay over its lower part (the front of a record
// crate for playlists and artists, a sleeve for tracks) with its label centred in it. The cell
// draws the whole row in one pass and, when a finger is lifted from a cover, posts
// "gridItemTapped" (object: the cell) for the library screen to act on.
//
// The pictures, the label font and colour and the table of cover positions are class-level state
// made once per process and shared by every cell. They are guarded by the class lock; only the
// main thread rebuilds the table, so a record read under the lock stays valid for the drawing
// that follows.
//
// Threads: main thread only (drawing and touches), like every view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/TableView.h"

// Where the parts of one cover position lie, in cell coordinates (points).
struct GridItemInfo {
    platform::Rect coverRect;
    platform::Point shadowPoint;
    platform::Point cratePoint;
    platform::Rect sleeveRect;
    platform::Rect collectionLabelRect;
    platform::Rect trackLabelRect;
};

class GridCell : public platform::TableViewCell {
public:
    static constexpr const char* kGridItemTapped = "gridItemTapped";
    static constexpr double kDefaultWidthPt = 1024;   // without the shelf picture
    static constexpr double kDefaultHeightPt = 191;
    static constexpr int kContentTracks = 1;          // the library's content type for a playlist's tracks

    GridCell(Style style, std::string reuseIdentifier);  // initWithStyle:reuseIdentifier:
    std::string className() const override { return "GridCell"; }

    void configureForItems(std::vector<std::string> labels, std::vector<platform::ImagePtr> images,
                           unsigned row, int contentType);
    void setLabels(std::vector<std::string> labels) { arrLabels = processLabels(std::move(labels)); }
    std::vector<std::string> processLabels(std::vector<std::string> labels) { return labels; }

    platform::Rect getTappedItemRect() const { return tappedItemRect; }
    unsigned tappedItemNumber() const { return tappedItemNumber_; }  // 1-based; 0 before any tap
    unsigned row() const { return row_; }
    int contentType() const { return contentType_; }
    const std::vector<std::string>& labels() const { return arrLabels; }
    const std::vector<platform::ImagePtr>& images() const { return arrImages; }

    void drawRect(platform::Context& context, const platform::Rect& rect) override;
    void touchesEnded(const platform::TouchSet& touches, platform::Event* event) override;

    // --- Class-level state --------------------------------------------------------------------------
    static void initialize();  // made once; later calls do nothing
    static void setMainLabelColor(platform::Color color);
    static void setMainLabelFont(platform::Font font);
    static void calculateGridItems(unsigned count);
    static void calculateGridItem(GridItemInfo& info, unsigned position);
    // Grows the table to position + 1 records when needed.
    static GridItemInfo getItemInfo(unsigned position);
    static unsigned gridItemCount();
    static platform::Size itemOverlaySize();  // the sleeve picture's size
    static platform::Size listOverlaySize();  // the crate picture's size

private:
    int contentType_ = 0;
    std::vector<platform::ImagePtr> arrImages;
    std::vector<std::string> arrLabels;
    unsigned row_ = 0;
    unsigned tappedItemNumber_ = 0;
    platform::Rect tappedItemRect;
    uint64_t lastTouchEndedEvent = 0;  // kept for layout compatibility; nothing reads it
};
using GridCellPtr = std::shared_ptr<GridCell>;
