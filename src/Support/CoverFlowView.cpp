/*
 * Draws a row of covers around a selected index and moves that index by drags and taps. Changes to
 * the selection go through setSelectedIndex, except for the reset in setNumberOfImages; both then
 * ask the data source for the images near the selection and request a redraw. Images come back
 * later through setImage, and drawCover uses a placeholder for indexes that have none yet. Drawing
 * and tap handling share frameForIndex, so what is hit matches the upright frames of the covers.
 */
#include "Support/CoverFlowView.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Context.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Responder.h"

using platform::Color;
using platform::Point;
using platform::Rect;

CoverFlowView::CoverFlowView() : CoverFlowView(Rect(0, 0, 320, 460)) {}

CoverFlowView::CoverFlowView(const Rect& frame) : View(frame) {
    setBackgroundColor(Color::black());
    setOpaque(true);
}

void CoverFlowView::registerClass() {
    auto& registry = platform::ClassRegistry::shared();
    // The check lets callers register repeatedly; only the first call has an effect.
    if (!registry.hasClass("CoverFlowView")) registry.registerClass<CoverFlowView>("CoverFlowView");
}

void CoverFlowView::setNumberOfImages(int count) {
    count_ = std::max(0, count);
    images_.clear();
    // Without this, indexes asked for in the previous row would not be requested again.
    requested_.clear();
    // Reset directly, not through setSelectedIndex, so the delegate is not told.
    selected_ = 0;
    requestVisibleImages();
    setNeedsDisplay();
}

void CoverFlowView::setImage(const platform::ImagePtr& image, int index) {
    if (index < 0 || index >= count_) return;
    images_[index] = image;
    setNeedsDisplay();
}

platform::ImagePtr CoverFlowView::imageAt(int index) const {
    auto it = images_.find(index);
    return it == images_.end() ? nullptr : it->second;
}

void CoverFlowView::setSelectedIndex(int index) {
    // An empty row would make the upper bound of the clamp -1, below the lower one, which
    // std::clamp does not allow.
    if (count_ == 0) return;
    index = std::clamp(index, 0, count_ - 1);
    if (index == selected_) return;
    selected_ = index;
    requestVisibleImages();
    setNeedsDisplay();
    // Called last, so the delegate finds the new selection in place and its images already
    // requested.
    if (delegate_) delegate_->coverFlowSelectionDidChange(*this, selected_);
}

void CoverFlowView::requestVisibleImages() {
    if (!dataSource_) return;
    // With 10 images and 5 selected this covers 2 to 8; with 0 selected it covers 0 to 3.
    for (int i = std::max(0, selected_ - kPrefetch); i < std::min(count_, selected_ + kPrefetch + 1); ++i)
        if (requested_.insert(i).second) dataSource_->coverFlowRequestImage(*this, i);
}

Rect CoverFlowView::frameForIndex(int index) const {
    const Rect b = bounds();
    const double cx = b.midX(), cy = b.midY();
    int offset = index - selected_;
    if (offset == 0) return Rect(cx - kCoverSidePt / 2, cy - kCoverSidePt / 2, kCoverSidePt, kCoverSidePt);
    double side = kCoverSidePt * kSideScale;
    // A side cover is 90 points wide. The first one's centre lies 75 + 45 - 10 = 110 points from
    // the middle, so it reaches 10 points under the selected cover; each further one adds 30,
    // giving 140 and 170. The sign of the offset mirrors this to the left.
    double centre = cx + (offset < 0 ? -1 : 1) * (kCoverSidePt / 2 + side / 2 - 10) + (offset - (offset < 0 ? -1 : 1)) * kSideSpacingPt * 0.5;
    return Rect(centre - side / 2, cy - side / 2, side, side);
}

void CoverFlowView::drawCover(platform::Context& context, int index) {
    platform::ImagePtr image = imageAt(index);
    if (!image && dataSource_) image = dataSource_->coverFlowPlaceholderImage(*this);
    Rect r = frameForIndex(index);
    int offset = index - selected_;
    // Saving and restoring keeps the shear and the dimming of one cover from reaching the next.
    context.saveGState();
    if (offset != 0) {
        // The side images stand turned towards the middle: sheared about their centre and dimmed.
        double shear = offset < 0 ? 0.25 : -0.25;
        context.translate(r.midX(), r.midY());
        context.concat(platform::AffineTransform(1, shear, 0, 1, 0, 0));
        context.translate(-r.midX(), -r.midY());
        // Gives 0.8, 0.6 and 0.4 for the first, second and third neighbour.
        context.setAlpha(std::max(0.3, 1.0 - 0.2 * std::abs(offset)));
    }
    if (image) {
        context.drawImage(r, image);
    } else {
        context.setFillColor(Color::white(0.3));
        context.fillRect(r);
    }
    context.restoreGState();
}

void CoverFlowView::drawRect(platform::Context& context, const Rect&) {
    context.setFillColor(Color::black());
    context.fillRect(bounds());
    if (count_ == 0) return;
    // From the outside in, so the selected image lies on top.
    int reach = kPrefetch;
    // With 5 selected in a row of 10 the order is 2, 8, 3, 7, 4, 6 and then 5. The reach equals
    // the range that requestVisibleImages asks for.
    for (int d = reach; d >= 1; --d) {
        if (selected_ - d >= 0) drawCover(context, selected_ - d);
        if (selected_ + d < count_) drawCover(context, selected_ + d);
    }
    drawCover(context, selected_);
}

void CoverFlowView::touchesBegan(const platform::TouchSet& touches, platform::Event*) {
    if (auto* t = touches.anyObject()) dragStartX_ = t->locationInView(this).x;
    dragStartIndex_ = selected_;
    dragged_ = false;
}

void CoverFlowView::touchesMoved(const platform::TouchSet& touches, platform::Event*) {
    auto* t = touches.anyObject();
    if (!t) return;
    double dx = t->locationInView(this).x - dragStartX_;
    // Half a step, 25 points, is also where the rounding below first yields a whole step, so a
    // movement that changes the selection is not taken for a tap as well.
    if (std::abs(dx) >= kDragStepPt / 2) dragged_ = true;
    // Dragging to the left brings the images on the right to the middle.
    setSelectedIndex(dragStartIndex_ - static_cast<int>(std::lround(dx / kDragStepPt)));
}

void CoverFlowView::touchesEnded(const platform::TouchSet& touches, platform::Event*) {
    auto* t = touches.anyObject();
    if (!t || dragged_) return;
    Point at = t->locationInView(this);
    if (platform::rectContainsPoint(frameForIndex(selected_), at)) return;
    // A tap moves one step towards its side, however far out it lands; at either end of the row
    // the clamp leaves the selection alone.
    if (at.x < bounds().midX()) setSelectedIndex(selected_ - 1);
    else setSelectedIndex(selected_ + 1);
}

// Only the drag mark is cleared; the selection reached so far stays.
void CoverFlowView::touchesCancelled(const platform::TouchSet&, platform::Event*) { dragged_ = false; }
