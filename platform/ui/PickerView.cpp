/*
 * Draws columns of rows around a fixed middle band and turns touches into selections. Each
 * component stores its row count, its selected row and a drag offset; drawing places every row
 * relative to the selected one, so moving the offset moves the column. A touch picks a column when
 * it begins, shifts that column's offset as it moves, and on release is turned into a new selected
 * row with the offset back at zero. Counts are cached, so reloadAllComponents has to run when the
 * data changes.
 */
#include "platform/ui/PickerView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Layout.h"

namespace platform {

PickerView::PickerView() : PickerView(Rect(0, 0, 320, 216)) {}
PickerView::PickerView(const Rect& frame) : View(frame) { setBackgroundColor(Color(0.85, 0.85, 0.87, 1)); }

void PickerView::reloadAllComponents() {
    int n = dataSource_ ? std::max(0, dataSource_->numberOfComponentsInPickerView(*this)) : 0;
    // Components that remain keep their selection, clamped to the new count: row 9 of a list now 5
    // rows long becomes row 4.
    components_.resize(size_t(n));
    for (int c = 0; c < n; ++c) {
        auto& comp = components_[size_t(c)];
        comp.rows = std::max(0, dataSource_->numberOfRowsInComponent(*this, c));
        comp.selected = comp.rows ? std::clamp(comp.selected, 0, comp.rows - 1) : 0;
        comp.offset = 0;
    }
    setNeedsDisplay();
}

int PickerView::numberOfRowsInComponent(int c) const {
    return c >= 0 && c < numberOfComponents() ? components_[size_t(c)].rows : 0;
}

double PickerView::rowHeightForComponent(int c) const {
    double h = delegate_ ? delegate_->rowHeightForComponent(const_cast<PickerView&>(*this), c) : -1;
    // The result is above zero in all cases, which the divisions by it in drawRect and finishDrag
    // need.
    return h > 0 ? h : kDefaultRowHeight;
}

double PickerView::widthForComponent(int c) const {
    double w = delegate_ ? delegate_->widthForComponent(const_cast<PickerView&>(*this), c) : -1;
    if (w > 0) return w;
    // Equal shares after 20 points are set aside: two components in a width of 320 get 150 each,
    // and centring puts them at x 10 and 160.
    return numberOfComponents() ? (bounds().width() - 20) / numberOfComponents() : 0;
}

Rect PickerView::rectForComponent(int c) const {
    double total = 0;
    for (int i = 0; i < numberOfComponents(); ++i) total += widthForComponent(i);
    // Components are centred in the picker, side by side.
    double x = bounds().x() + (bounds().width() - total) / 2;
    for (int i = 0; i < c; ++i) x += widthForComponent(i);
    return Rect(x, bounds().y(), widthForComponent(c), bounds().height());
}

int PickerView::componentAtX(double x) const {
    for (int c = 0; c < numberOfComponents(); ++c) {
        Rect r = rectForComponent(c);
        // The right edge is exclusive, so an x on the border of two components belongs to the
        // right one only.
        if (x >= r.minX() && x < r.maxX()) return c;
    }
    return -1;
}

int PickerView::selectedRowInComponent(int c) const {
    if (c < 0 || c >= numberOfComponents() || components_[size_t(c)].rows == 0) return -1;
    return components_[size_t(c)].selected;
}

void PickerView::selectRow(int row, int c, bool) {
    if (c < 0 || c >= numberOfComponents()) return;
    auto& comp = components_[size_t(c)];
    if (comp.rows == 0) return;
    comp.selected = std::clamp(row, 0, comp.rows - 1);
    comp.offset = 0;
    setNeedsDisplay();
}

void PickerView::drawRect(Context& ctx, const Rect&) {
    Rect b = bounds();
    for (int c = 0; c < numberOfComponents(); ++c) {
        Rect r = rectForComponent(c);
        auto& comp = components_[size_t(c)];
        double h = rowHeightForComponent(c);
        ctx.saveGState();
        ctx.clipToRect(r);
        ctx.setFillColor(Color::whiteColor());
        ctx.fillRect(rectInset(r, 2, 8));
        Font f = Font::boldSystemFont(20);
        double mid = b.midY() - h / 2 + comp.offset;
        // One row more than fits is drawn on each side. With height 216, row height 44 and no
        // offset, ceil(108 / 44) + 1 = 4, so selected row 10 draws rows 6 to 14, and the clip cuts
        // what sticks out.
        int first = std::max(0, comp.selected - int(std::ceil((b.height() / 2 + std::abs(comp.offset)) / h)) - 1);
        int last = std::min(comp.rows - 1, comp.selected + int(std::ceil((b.height() / 2 + std::abs(comp.offset)) / h)) + 1);
        for (int row = first; row <= last; ++row) {
            double y = mid + (row - comp.selected) * h;
            std::string title = delegate_ ? delegate_->titleForRow(*this, row, c) : std::to_string(row);
            ctx.setFillColor(Color::black());
            ctx.drawText(title, Rect(r.x() + 12, y + (h - f.lineHeight()) / 2, r.width() - 24, f.lineHeight() + 1), f,
                         TextAlignment::Left, LineBreakMode::TailTruncation);
        }
        ctx.restoreGState();
    }
    if (showsIndicator_ && numberOfComponents()) {
        double h = rowHeightForComponent(0);
        ctx.setFillColor(Color(0.4, 0.45, 0.8, 0.35));
        ctx.fillRect(Rect(b.x(), b.midY() - h / 2, b.width(), h));
    }
}

void PickerView::touchesBegan(const TouchSet& touches, Event*) {
    Touch* t = touches.anyObject();
    if (!t) return;
    Point p = t->locationInView(this);
    dragging_ = componentAtX(p.x);
    startY_ = p.y;
    moved_ = false;
}

void PickerView::touchesMoved(const TouchSet& touches, Event*) {
    Touch* t = touches.anyObject();
    if (!t || dragging_ < 0) return;
    double dy = t->locationInView(this).y - startY_;
    // Up to 5 points of movement still count as a tap. Once passed, moved_ stays true even if the
    // finger comes back.
    if (std::abs(dy) > 5) moved_ = true;
    if (!moved_) return;
    components_[size_t(dragging_)].offset = dy;
    setNeedsDisplay();
}

void PickerView::finishDrag(Touch* t) {
    int c = dragging_;
    dragging_ = -1;
    // A reload during the drag can have removed the component.
    if (c < 0 || c >= numberOfComponents()) return;
    auto& comp = components_[size_t(c)];
    if (comp.rows == 0) return;
    double h = rowHeightForComponent(c);
    int row;
    if (moved_) {
        // Dragging up gives a negative offset and a higher row: -100 / 44 rounds to -2, so row 10
        // becomes 12.
        row = comp.selected - int(std::lround(comp.offset / h));
    } else {
        // A tap: the row under the finger.
        double y = t->locationInView(this).y - (bounds().midY() - h / 2);
        // floor, not truncation, so that a tap just above the band gives -1: at y 50 in a height
        // of 216, (50 - 86) / 44 is about -0.8.
        row = comp.selected + int(std::floor(y / h));
    }
    row = std::clamp(row, 0, comp.rows - 1);
    comp.offset = 0;
    bool changed = row != comp.selected;
    comp.selected = row;
    setNeedsDisplay();
    (void)changed;  // the original tells the delegate after every spin or tap, changed or not
    // Called last, when the state is settled: the delegate may reload the picker, which can
    // invalidate comp.
    if (delegate_) delegate_->didSelectRow(*this, row, c);
}

void PickerView::touchesEnded(const TouchSet& touches, Event*) {
    if (Touch* t = touches.anyObject()) finishDrag(t);
}

void PickerView::touchesCancelled(const TouchSet&, Event*) {
    // A cancelled touch keeps the old selection, and the delegate is not told.
    if (dragging_ >= 0 && dragging_ < numberOfComponents()) components_[size_t(dragging_)].offset = 0;
    dragging_ = -1;
    setNeedsDisplay();
}

bool PickerView::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "showsSelectionIndicator") { setShowsSelectionIndicator(v.boolOr(true)); return true; }
    return View::setLayoutProperty(key, v, ctx);
}

}  // namespace platform
