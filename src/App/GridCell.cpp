/*
 * Draws one shelf row of covers and turns a lifted finger into a notification. The constructor
 * fills the shared pictures and position table through initialize(), and configureForItems() then
 * stores a row's data and asks for a redraw. Drawing and hit testing both take positions from
 * getItemInfo(), so the area that reacts is the area where the cover was drawn.
 */
#include "App/GridCell.h"

#include <algorithm>
#include <mutex>

#include "Support/Utils.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Responder.h"

using platform::Color;
using platform::Font;
using platform::ImagePtr;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

// The class lock and what it guards.
struct Shared {
    // Recursive because initialize() and getItemInfo() call calculateGridItems() while already
    // holding it; a plain mutex would deadlock there.
    std::recursive_mutex lock;
    bool initialized = false;
    Color labelColor = Color::black();
    Font labelFont{"Marker Felt", 18};
    ImagePtr shelf, sleeve, shadow, crate;
    Size sleeveSize;
    std::vector<GridItemInfo> items;
};

Shared& shared() {
    static Shared s;
    return s;
}

}  // namespace

void GridCell::initialize() {
    Shared& s = shared();
    std::lock_guard lock(s.lock);
    if (s.initialized) return;
    // Set before the pictures load, so one that comes back null is not asked for again; code that
    // draws them tests for null.
    s.initialized = true;
    s.shelf = platform::Image::imageNamed("shelf_tile_temp.png");
    s.sleeve = platform::Image::imageNamed("record_wrapper.png");
    s.shadow = platform::Image::imageNamed("record_cover_shadow.png");
    s.crate = platform::Image::imageNamed("records_crate1.png");
    // Must be known before calculateGridItems() below, which copies it into each sleeveRect.
    s.sleeveSize = s.sleeve ? s.sleeve->size() : Size{};
    s.labelFont = Font("Marker Felt", 18);
    s.labelColor = Color::black();
    calculateGridItems(4);
}

void GridCell::setMainLabelColor(Color color) {
    std::lock_guard lock(shared().lock);
    shared().labelColor = color;
}

void GridCell::setMainLabelFont(Font font) {
    std::lock_guard lock(shared().lock);
    shared().labelFont = std::move(font);
}

// Takes no lock itself: calculateGridItems() holds it around the call.
void GridCell::calculateGridItem(GridItemInfo& info, unsigned position) {
    // Covers start 242 points apart: 55, 297, 539 and 781. The fourth ends at 781 + 160 = 941,
    // inside the default width of 1024.
    const double x = 55.0 + 242.0 * position;
    const Size sleeve = shared().sleeveSize;
    info.coverRect = Rect(x, 12, 160, 160);
    info.shadowPoint = Point(x - 6, 7);
    info.cratePoint = Point(x - 18, 94);
    info.sleeveRect = Rect(x - 2, 96, sleeve.width, sleeve.height);
    info.collectionLabelRect = Rect(x + 10, 107, 140, 40);
    info.trackLabelRect = Rect(x + 10, 101, 140, 60);
}

void GridCell::calculateGridItems(unsigned count) {
    std::lock_guard lock(shared().lock);
    // Built aside and moved in, so the table is replaced whole. A smaller count also shrinks it,
    // and getItemInfo() grows it again on demand.
    std::vector<GridItemInfo> items(count);
    for (unsigned p = 0; p < count; ++p) calculateGridItem(items[p], p);
    shared().items = std::move(items);
}

GridItemInfo GridCell::getItemInfo(unsigned position) {
    std::lock_guard lock(shared().lock);
    // With four records, position 5 rebuilds the table with six. The lock spans the rebuild and
    // the read, so the index stays valid, and the caller gets a copy.
    if (position >= shared().items.size()) calculateGridItems(position + 1);
    return shared().items[position];
}

unsigned GridCell::gridItemCount() {
    std::lock_guard lock(shared().lock);
    return static_cast<unsigned>(shared().items.size());
}

Size GridCell::itemOverlaySize() {
    initialize();
    return shared().sleeveSize;
}

Size GridCell::listOverlaySize() {
    initialize();
    std::lock_guard lock(shared().lock);
    return shared().crate ? shared().crate->size() : Size{};
}

GridCell::GridCell(Style style, std::string reuseIdentifier) : TableViewCell(style, std::move(reuseIdentifier)) {
    initialize();
    ImagePtr shelf;
    {
        std::lock_guard lock(shared().lock);
        shelf = shared().shelf;
    }
    Size size = shelf ? shelf->size() : Size(kDefaultWidthPt, kDefaultHeightPt);
    setFrame(Rect(0, 0, size.width, size.height));
    setOpaque(true);
    setSelectionStyle(SelectionStyle::None);
}

void GridCell::configureForItems(std::vector<std::string> labels, std::vector<ImagePtr> images, unsigned row,
                                 int contentType) {
    contentType_ = contentType;
    setLabels(std::move(labels));
    // The two lists may differ in length: images decide how many covers are drawn, labels how many
    // answer a tap.
    arrImages = std::move(images);
    row_ = row;
    setNeedsDisplay();
}

void GridCell::drawRect(platform::Context& context, const Rect&) {
    // Copied out under the lock, so that it is not held while the row is painted.
    ImagePtr shelf, shadow, sleeve, crate;
    Color color;
    Font font;
    {
        std::lock_guard lock(shared().lock);
        shelf = shared().shelf;
        shadow = shared().shadow;
        sleeve = shared().sleeve;
        crate = shared().crate;
        color = shared().labelColor;
        font = shared().labelFont;
    }
    if (shelf) {
        context.drawImageAt(Point(0, 0), shelf);
    } else {
        context.setFillColor(Color::whiteColor());
        context.fillRect(bounds());
    }
    // Painted back to front: shadow, cover, overlay, label. A null image still gets its shadow,
    // overlay and label.
    for (size_t i = 0; i < arrImages.size(); ++i) {
        GridItemInfo info = getItemInfo(static_cast<unsigned>(i));
        if (shadow) context.drawImageAt(info.shadowPoint, shadow);
        if (arrImages[i]) context.drawImage(info.coverRect, arrImages[i]);
        Rect labelRect;
        if (contentType_ == kContentTracks) {
            if (sleeve) context.drawImage(info.sleeveRect, sleeve);
            labelRect = info.trackLabelRect;
        } else {
            if (crate) context.drawImageAt(info.cratePoint, crate);
            labelRect = info.collectionLabelRect;
        }
        if (i >= arrLabels.size()) continue;
        context.setFillColor(color);
        // Wrapped onto the lines the label has; a name longer than they hold ends in an ellipsis,
        // never in a cut that reads as the whole name.
        Size measured = platform::text::measure(arrLabels[i], font, labelRect.size, platform::LineBreakMode::TailTruncation);
        // Capped so that the offset below cannot go negative. A text 20 points high in the
        // 40-point collection label starts at 107 + (40 - 20) * 0.5 = 117.
        measured.height = std::min(measured.height, labelRect.height());
        Rect textRect{labelRect.x(), labelRect.y() + (labelRect.height() - measured.height) * 0.5, labelRect.width(),
                      measured.height};
        context.drawText(arrLabels[i], textRect, font, platform::TextAlignment::Center,
                         platform::LineBreakMode::TailTruncation);
    }
}

void GridCell::touchesEnded(const platform::TouchSet& touches, platform::Event*) {
    // The touch is not passed on: the table never selects a grid row.
    if (!superview()) return;
    const platform::Touch* ended = nullptr;
    // Only the first ended touch counts, so one call posts at most one tap.
    for (const auto& t : touches.touches)
        if (t && t->phase() == platform::TouchPhase::Ended) {
            ended = t.get();
            break;
        }
    if (!ended) return;
    Point at = ended->locationInView(this);
    for (unsigned p = 0; p < arrLabels.size(); ++p) {
        Rect cover = getItemInfo(p).coverRect;
        if (platform::rectContainsPoint(cover, at)) {
            // Number and rectangle are stored before posting, because an observer receives only
            // the cell and reads them from it.
            tappedItemNumber_ = p + 1;
            tappedItemRect = cover;
            Utils::sendNotification(kGridItemTapped, shared_from_this());
            return;
        }
    }
}
