/*
 * Scrolls by moving the origin of the view's own bounds, and turns touches into such moves. A
 * touch's start is recorded first, each move then sets the offset from that start, and the end
 * brings it back into range. All offset changes here go through setContentOffset, which does not
 * limit the value; callers clamp first where they need to.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Layout.h"

namespace platform {

ScrollView::ScrollView() { setClipsToBounds(true); }
ScrollView::ScrollView(const Rect& frame) : View(frame) { setClipsToBounds(true); }

void ScrollView::setContentSize(Size s) {
    contentSize_ = s;
    setNeedsLayout();
}

Point ScrollView::maximumContentOffset() const {
    Rect b = bounds();
    // Content 300 wide in a view 320 wide gives -20, which max raises to 0 with no insets. The
    // result is thus never below the minimum offset, as std::clamp requires.
    return Point(std::max(-inset_.left, contentSize_.width + inset_.right - b.width()),
                 std::max(-inset_.top, contentSize_.height + inset_.bottom - b.height()));
}

Point ScrollView::clamp(Point p) const {
    Point m = maximumContentOffset();
    return Point(std::clamp(p.x, -inset_.left, m.x), std::clamp(p.y, -inset_.top, m.y));
}

void ScrollView::setContentOffset(Point p, bool animated) {
    Rect b = bounds();
    if (b.origin == p) return;
    setBounds(Rect(p, b.size));
    setNeedsLayout();
    // Laid out before the delegate is told, so it finds the subviews placed for the new offset.
    layoutIfNeeded();
    if (scrollDelegate_) scrollDelegate_->scrollViewDidScroll(*this);
    if (animated && scrollDelegate_) scrollDelegate_->scrollViewDidEndScrollingAnimation(*this);
}

void ScrollView::scrollRectToVisible(const Rect& r, bool animated) {
    Rect b = bounds();
    Point o = b.origin;
    // The top edge is tested first, so a rectangle reaching past both edges is aligned at its top.
    if (r.minY() < b.minY()) o.y = r.minY();
    else if (r.maxY() > b.maxY()) o.y = r.maxY() - b.height();
    if (r.minX() < b.minX()) o.x = r.minX();
    else if (r.maxX() > b.maxX()) o.x = r.maxX() - b.width();
    setContentOffset(clamp(o), animated);
}

void ScrollView::touchesBegan(const TouchSet& touches, Event*) {
    Touch* t = touches.anyObject();
    if (!t) return;
    tracking_ = true;
    dragging_ = false;
    // Kept in window points, because the view's own coordinates shift as it scrolls.
    touchStartWindow_ = t->locationInView(nullptr);
    offsetAtStart_ = contentOffset();
}

void ScrollView::touchesMoved(const TouchSet& touches, Event*) {
    Touch* t = touches.anyObject();
    if (!t || !tracking_ || !scrollEnabled_) return;
    Point now = t->locationInView(nullptr);
    double dx = now.x - touchStartWindow_.x, dy = now.y - touchStartWindow_.y;
    if (!dragging_) {
        if (std::hypot(dx, dy) < kDragStartPoints) return;
        dragging_ = true;
        if (scrollDelegate_) scrollDelegate_->scrollViewWillBeginDragging(*this);
    }
    // Only axes with room to scroll move (vertical when the content fits sideways).
    Point m = maximumContentOffset();
    bool horiz = m.x > -inset_.left;
    bool vert = m.y > -inset_.top || alwaysBounceVertical_;
    Point want(horiz ? offsetAtStart_.x - dx : contentOffset().x, vert ? offsetAtStart_.y - dy : contentOffset().y);
    Point c = clamp(want);
    // Beyond the edge only half the distance counts: from offset 0, a finger 40 points down wants
    // -40, c is 0, and the result is -20. Within range c equals want and nothing changes.
    if (bounces_) want = Point(c.x + (want.x - c.x) / 2, c.y + (want.y - c.y) / 2);
    else want = c;
    setContentOffset(want);
}

void ScrollView::touchesEnded(const TouchSet&, Event*) {
    bool wasDragging = dragging_;
    // Both flags are cleared before the delegate calls, so isDragging() is false inside them; the
    // copy tells a drag from a tap, which reports nothing.
    tracking_ = false;
    dragging_ = false;
    if (!wasDragging) return;
    if (scrollDelegate_) scrollDelegate_->scrollViewDidEndDragging(*this, false);
    setContentOffset(clamp(contentOffset()));
    if (scrollDelegate_) scrollDelegate_->scrollViewDidEndDecelerating(*this);
}

// A cancelled drag must also return into range.
void ScrollView::touchesCancelled(const TouchSet& t, Event* e) { touchesEnded(t, e); }

bool ScrollView::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "contentSize") {
        if (auto s = LayoutContext::size(v)) setContentSize(*s);
        else ctx.error("bad contentSize");
        // The key counts as handled even when its value is bad; the old size then stays.
        return true;
    }
    if (key == "bounces") { setBounces(v.boolOr(true)); return true; }
    if (key == "scrollEnabled") { setScrollEnabled(v.boolOr(true)); return true; }
    if (key == "alwaysBounceVertical") { setAlwaysBounceVertical(v.boolOr(false)); return true; }
    if (key == "showsVerticalScrollIndicator" || key == "showsHorizontalScrollIndicator" || key == "pagingEnabled") return true;
    return View::setLayoutProperty(key, v, ctx);
}

}  // namespace platform
