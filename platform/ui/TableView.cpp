/*
 * Shows a scrolling list of rows grouped in sections, keeping cells just for the rows in view and
 * recycling them through a pool keyed by reuse identifier. computeGeometry asks the data source
 * and delegate for counts and heights and caches each row's position; layoutSubviews compares that
 * cache with the current bounds, pools the cells that left and asks for new ones. Touch handlers
 * turn one touch into a selection, a delete confirmation, a row move or a scroll, and keep its
 * state from began to ended or cancelled. The cell lays out its own content, accessory and editing
 * controls from flags that the table sets on it. After the data changes, reloadData must run
 * before the cached positions match it again.
 */
#include "platform/ui/TableView.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/ui/Layout.h"
#include "platform/ui/MainThread.h"

namespace platform {

// ---------------------------------------------------------------- TableViewCell

// The editing controls of a cell, drawn over its subviews (a cover image or an opaque label must
// not hide the delete control or the confirmation). Touches pass through to the table.
class TableViewCellEditControls : public View {
public:
    // Holds a plain reference, as the cell owns this view and makes it for itself. Its frame is
    // set to the cell's bounds, so drawEditControls can draw in the cell's own coordinates.
    explicit TableViewCellEditControls(TableViewCell& cell) : cell_(cell) {
        setUserInteractionEnabled(false);
        setBackgroundColor(std::nullopt);
    }
    void drawRect(Context& c, const Rect&) override { cell_.drawEditControls(c); }

private:
    TableViewCell& cell_;
};

// The built-in accessory marks (check mark, disclosure chevron) are drawn by a view kept above
// the cell's other subviews, so that a background a cell puts under its content (a progress
// fill, a picture) never covers them.
class TableViewCellAccessoryMark : public View {
public:
    // Drawn in its own narrow bounds rather than the cell's, so drawAccessoryMark measures from
    // this view's right edge. It is not opaque because the content beneath must show around the
    // strokes.
    explicit TableViewCellAccessoryMark(TableViewCell& cell) : cell_(cell) {
        setUserInteractionEnabled(false);
        setBackgroundColor(std::nullopt);
        setOpaque(false);
    }
    void drawRect(Context& c, const Rect&) override { cell_.drawAccessoryMark(c); }

private:
    TableViewCell& cell_;
};

namespace {
constexpr double kEditControlWidth = 38;  // the delete control's and the grip's column
constexpr double kAccessoryMarkWidth = 30;  // the column the built-in marks are drawn in
// The button is 64 wide with 8 points on either side: 8 + 64 + 8 = 80, matching the offsets in
// deleteConfirmationRect.
constexpr double kConfirmationSpace = 80;  // the confirmation button and its margins
}  // namespace

TableViewCell::TableViewCell() : TableViewCell(Style::Default, "") {}

// The 320 by 44 frame is a starting size; the table gives the cell its row's rectangle before it
// is shown. The content view ignores touches so that they reach the table, which does the row
// tracking.
TableViewCell::TableViewCell(Style style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    setBackgroundColor(Color::whiteColor());
    contentView_ = std::make_shared<View>(bounds());
    contentView_->setUserInteractionEnabled(false);
    addSubview(contentView_);
}

// Makes labels on first use, so a cell that draws its own content carries none. Each label takes
// its font from the style at the moment it is made. The text label always comes first, which lets
// layoutSubviews treat a missing text label as having no labels at all.
void TableViewCell::ensureLabels() {
    if (!textLabel_) {
        textLabel_ = std::make_shared<Label>();
        textLabel_->setBackgroundColor(std::nullopt);
        textLabel_->setFont(Font::boldSystemFont(style_ == Style::Subtitle ? 18 : 20));
        textLabel_->setHighlightedTextColor(Color::whiteColor());
        contentView_->addSubview(textLabel_);
    }
    if (!detailLabel_ && style_ != Style::Default) {
        detailLabel_ = std::make_shared<Label>();
        detailLabel_->setBackgroundColor(std::nullopt);
        detailLabel_->setFont(Font::systemFont(style_ == Style::Subtitle ? 14 : 17));
        detailLabel_->setTextColor(style_ == Style::Subtitle ? Color::gray() : Color(0.22, 0.33, 0.53, 1));
        detailLabel_->setHighlightedTextColor(Color::whiteColor());
        if (style_ == Style::Value1) detailLabel_->setTextAlignment(TextAlignment::Right);
        contentView_->addSubview(detailLabel_);
    }
}

Label& TableViewCell::textLabel() {
    ensureLabels();
    return *textLabel_;
}
// Returns null when the style is Default and no detail label was made earlier, so callers must
// check it.
Label* TableViewCell::detailTextLabel() {
    ensureLabels();
    return detailLabel_.get();
}
ImageView& TableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<ImageView>();
        imageView_->setContentMode(ContentMode::Center);
        contentView_->addSubview(imageView_);
    }
    return *imageView_;
}

// Makes the button or mark on first need and from then on hides or shows it. A custom accessory
// view takes precedence over both, which is why setAccessoryView calls this again with the
// unchanged type.
void TableViewCell::setAccessoryType(Accessory a) {
    accessory_ = a;
    if (a == Accessory::DetailDisclosureButton && !detailButton_) {
        detailButton_ = Button::buttonWithType(Button::Type::DetailDisclosure);
        // The row is read from indexPath_ at the time of the tap, not captured here, so a recycled
        // cell reports the row it now stands for.
        detailButton_->addHandler([this](Control*, Event*) {
            if (table_ && table_->delegate()) table_->delegate()->accessoryButtonTappedForRowWithIndexPath(*table_, indexPath_);
        }, TouchUpInside);
        addSubview(detailButton_);
    }
    if (detailButton_) detailButton_->setHidden(a != Accessory::DetailDisclosureButton || accessoryView_ != nullptr);
    bool marked = (a == Accessory::Checkmark || a == Accessory::DisclosureIndicator) && !accessoryView_;
    if (marked && !accessoryMark_) {
        accessoryMark_ = std::make_shared<TableViewCellAccessoryMark>(*this);
        Rect b = bounds();
        accessoryMark_->setFrame(Rect(b.maxX() - kAccessoryMarkWidth, b.y(), kAccessoryMarkWidth, b.height()));
        addSubview(accessoryMark_);
    }
    if (accessoryMark_) {
        accessoryMark_->setHidden(!marked || hidAccessory_);
        accessoryMark_->setNeedsDisplay();
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void TableViewCell::setAccessoryView(ViewPtr v) {
    if (accessoryView_) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(v);
    if (accessoryView_) addSubview(accessoryView_);
    setAccessoryType(accessory_);
}

// While a row is lit (selected or touched) the labels inside it (its content view's, and those a
// layout put in the cell itself) are highlighted and draw without their own backgrounds, so that
// the selection colour shows behind their text (no white boxes). The backgrounds taken away are
// kept here, by label, until the row goes dark again (main thread).
namespace {
// The key is a raw address, which a new label can receive after an old one is destroyed. The weak
// pointer stored beside it tells the two apart.
std::map<const View*, std::pair<std::weak_ptr<View>, Color>>& litLabelBackgrounds() {
    static std::map<const View*, std::pair<std::weak_ptr<View>, Color>> kept;
    return kept;
}
// The rows lit now: a row going dark gives its labels back only when it was lit.
std::set<const void*>& litCells() {
    static std::set<const void*> cells;
    return cells;
}
// Walks the whole subview tree below v, so labels nested in containers are included. A white label
// has its white stored and its background removed when lit, then gets the white back when dark.
void lightLabels(View& v, bool lit) {
    auto& kept = litLabelBackgrounds();
    for (auto& sub : v.subviews()) {
        if (auto* label = dynamic_cast<Label*>(sub.get())) {
            label->setHighlighted(lit);
            auto it = kept.find(label);
            // An expired weak pointer yields null, which differs from sub, so a stale entry is
            // dropped before its colour could be given to the wrong label.
            if (it != kept.end() && it->second.first.lock() != sub) {
                kept.erase(it);  // a label gone since, whose place a new one took
                it = kept.end();
            }
            if (lit) {
                // Requiring no kept entry stops a second lighting from overwriting the stored
                // colour.
                if (auto bg = label->backgroundColor(); bg && bg->a > 0 && it == kept.end()) {
                    kept[label] = {sub, *bg};
                    label->setBackgroundColor(std::nullopt);
                }
            } else if (it != kept.end()) {
                // A background that was set while the row was lit wins over the kept one, so the
                // kept colour goes back just when the label still has none.
                if (!label->backgroundColor()) label->setBackgroundColor(it->second.second);
                kept.erase(it);
            }
        }
        lightLabels(*sub, lit);
    }
}
}  // namespace

// Both flags feed one lit state, and setHighlighted comes through here as well, so the two can't
// disagree on the look.
void TableViewCell::setSelected(bool s, bool) {
    selected_ = s;
    bool lit = (selected_ || highlighted_) && selectionStyle_ != SelectionStyle::None;
    if (textLabel_) textLabel_->setHighlighted(lit);
    if (detailLabel_) detailLabel_->setHighlighted(lit);
    // The label walk runs on a change of state alone: insert reports true the first time, erase
    // reports 1 if the cell was lit. A touch that highlights and then selects walks once, since
    // the second insert returns false; letting go of the highlight keeps the row lit because it is
    // selected.
    if (lit ? litCells().insert(this).second : litCells().erase(this) > 0) lightLabels(*this, lit);
    setNeedsDisplay();
}

void TableViewCell::setHighlighted(bool h, bool animated) {
    highlighted_ = h;
    setSelected(selected_, animated);
}

// Resets state that belongs to the old row. Text, image and accessory are kept, so the data source
// must set each of those that differs between rows. Two calls are needed because a selected cell
// stays lit after its highlight is cleared.
void TableViewCell::prepareForReuse() {
    setHighlighted(false);
    setSelected(false);
    showsDeleteConfirmation_ = false;
}

// Centred in the 38-point column: 9 points, a 20-point disc, 9 points. In a 44-point row it spans
// y 12 to 32.
Rect TableViewCell::deleteControlRect() const { return Rect(9, bounds().midY() - 10, 20, 20); }

Rect TableViewCell::reorderControlRect() const {
    Rect b = bounds();
    return Rect(b.maxX() - kEditControlWidth, b.y(), kEditControlWidth, b.height());
}

// Given in cell coordinates and used for drawing, layout and hit testing alike, so the three stay
// in step. In a 320 by 44 cell the button spans x 248 to 312 and y 7 to 37; with the grip shown it
// moves 38 left, to 210 to 274.
Rect TableViewCell::deleteConfirmationRect() const {
    Rect b = bounds();
    double end = b.maxX() - (editing_ && movable_ ? kEditControlWidth : 0);
    return Rect(end - 72, b.midY() - 15, 64, 30);
}

// Moves the subviews that were added to the cell directly, as opposed to those in the content
// view, out of the way of the controls. The first shifted layout records each view's frame in
// restFrames_, and later ones start from that record, so repeated layouts don't add up. With left
// and right both zero the recorded frames are put back and forgotten.
void TableViewCell::placeOwnSubviews(double left, double right, double aside) {
    Rect b = bounds();
    bool shift = left > 0 || right > 0;
    // The delete confirmation narrows only the rows of the cell it stands in: a view above or
    // below it keeps the room it has in editing (`aside` on the right), one beside it ends a few
    // points before it.
    const Rect confirm = showsDeleteConfirmation_ ? deleteConfirmationRect() : Rect();
    constexpr double kConfirmationGap = 4;
    for (const auto& v : subviews()) {
        const View* own = v.get();
        if (own == contentView_.get() || own == detailButton_.get() || own == accessoryView_.get() || own == editControls_.get() ||
            own == accessoryMark_.get())
            continue;
        auto it = restFrames_.find(own);
        if (!shift) {
            if (it != restFrames_.end()) v->setFrame(it->second);
            continue;
        }
        if (it == restFrames_.end()) it = restFrames_.emplace(own, v->frame()).first;
        Rect f = it->second;
        double r = right;
        if (showsDeleteConfirmation_) {
            // In a 320 by 100 cell the button spans y 35 to 65. A view at y 0 to 30 is not beside
            // it and keeps the editing room, while one at y 20 to 50 is, and gives up 320 - 248 +
            // 4 = 76 points on the right.
            const bool beside = f.maxY() > confirm.minY() && f.minY() < confirm.maxY();
            r = beside ? b.maxX() - confirm.minX() + kConfirmationGap : aside;
        }
        // As a content view's subviews follow its width: one of flexible width gives up the room
        // the controls take, one held to the right end (flexible left margin) moves left with
        // that end, any other moves right past the delete control and ends where the room does.
        const unsigned mask = v->autoresizingMask();
        double x, w;
        // With a 320-point cell and 38 taken on both sides, a flexible view at x 10, width 300
        // becomes x 48, width 224. When a view has both flags, flexible width decides.
        if (mask & FlexibleWidth) {
            x = f.x() + left;
            w = std::max(0.0, f.width() - left - r);
        } else if (mask & FlexibleLeftMargin) {
            x = f.x() - r;
            w = f.width();
        } else {
            x = f.x() + left;
            // With the same 38 points on both sides, a view at x 10, width 290 moves to 48 and is
            // cut to 320 - 38 - 48 = 234, whereas one 200 wide keeps its width.
            w = std::max(0.0, std::min(f.width(), b.maxX() - r - x));
        }
        v->setFrame(Rect(x, f.y(), w, f.height()));
    }
    // Forgetting the frames here lets the next editing session record whatever positions the views
    // have by then.
    if (!shift) restFrames_.clear();
}

// The order matters: first whether the accessory is hidden, then the room it takes on the right,
// then the controls' room, and last the content view and labels that get what is left.
void TableViewCell::layoutSubviews() {
    Rect b = bounds();
    double left = editing_ && editingStyle_ != EditingStyle::None ? kEditControlWidth : 0;
    double right = 0;
    // In editing the grip takes the accessory's place (a detail button there would take its
    // drags); the accessory comes back after editing.
    bool hide = (editing_ && (movable_ || editingStyle_ != EditingStyle::None)) || showsDeleteConfirmation_;
    // Hidden flags of the accessory view and button are touched when the state flips, not on each
    // layout.
    if (hide != hidAccessory_) {
        hidAccessory_ = hide;
        if (accessoryView_) accessoryView_->setHidden(hide);
        if (detailButton_) detailButton_->setHidden(hide || accessory_ != Accessory::DetailDisclosureButton || accessoryView_ != nullptr);
    }
    if (accessoryMark_) {
        bool marked = (accessory_ == Accessory::Checkmark || accessory_ == Accessory::DisclosureIndicator) && !accessoryView_;
        accessoryMark_->setHidden(!marked || hidAccessory_);
        accessoryMark_->setFrame(Rect(b.maxX() - kAccessoryMarkWidth, b.y(), kAccessoryMarkWidth, b.height()));
        // The mark comes to the front first and the editing controls later in this method, so the
        // controls end up above it.
        bringSubviewToFront(accessoryMark_.get());
    }
    if (hidAccessory_) {
        // nothing on the right but the editing controls
    } else if (accessoryView_) {
        Rect f = accessoryView_->frame();
        accessoryView_->setFrame(Rect(b.maxX() - f.width() - 10, b.midY() - f.height() / 2, f.width(), f.height()));
        // The view stands 10 points from the right edge and keeps 10 more free on its left, so a
        // 40-point accessory takes 60.
        right = f.width() + 20;
    } else if (accessory_ == Accessory::DetailDisclosureButton && detailButton_) {
        detailButton_->setFrame(Rect(b.maxX() - 39, b.midY() - 15.5, 29, 31));
        right = 40;
    } else if (accessory_ != Accessory::None) {
        right = 30;
    }
    if (editing_ && movable_) right = std::max(right, kEditControlWidth);
    const double aside = editing_ && movable_ ? kEditControlWidth : 0;
    // Replaces the value found so far, since the accessory is hidden by now. A swiped row outside
    // editing gives up 80 points; one with a grip gives up 38 + 80 = 118.
    if (showsDeleteConfirmation_) right = aside + kConfirmationSpace;
    // Outside editing and confirmation the right side is passed as 0, so an accessory narrows the
    // content view but leaves the cell's direct subviews where their owner put them.
    placeOwnSubviews(left, editing_ || showsDeleteConfirmation_ ? right : 0, aside);
    if (editing_ || showsDeleteConfirmation_) {
        if (!editControls_) {
            editControls_ = std::make_shared<TableViewCellEditControls>(*this);
            addSubview(editControls_);
        }
        editControls_->setFrame(b);
        editControls_->setHidden(false);
        bringSubviewToFront(editControls_.get());
        editControls_->setNeedsDisplay();
    } else if (editControls_) {
        editControls_->setHidden(true);
    }
    // The width stops at zero, so a very narrow cell never gets a negative content size.
    contentView_->setFrame(Rect(b.x() + left, b.y(), std::max(0.0, b.width() - left - right), b.height()));
    Rect c = contentView_->bounds();
    double x = 10;
    if (imageView_ && imageView_->image()) {
        Size s = imageView_->image()->size();
        // The image column is at least as wide as the row is high, which lines up text across rows
        // with small images. A 30-point image in a 44-point row gets 44 points, and the text
        // starts at 54.
        imageView_->setFrame(Rect(0, 0, std::max(s.width, c.height()), c.height()));
        x = imageView_->frame().width() + 10;
    }
    double w = std::max(0.0, c.width() - x - 10);
    if (!textLabel_) return;
    switch (style_) {
        case Style::Default: textLabel_->setFrame(Rect(x, 0, w, c.height())); break;
        case Style::Subtitle:
            // Both lines meet just below the middle: in a 44-point row the title spans y 2 to 24
            // and the detail 24 to 42.
            textLabel_->setFrame(Rect(x, c.height() / 2 - 20, w, 22));
            if (detailLabel_) detailLabel_->setFrame(Rect(x, c.height() / 2 + 2, w, 18));
            break;
        case Style::Value1:
        case Style::Value2:
            // Each label gets 60 percent of the width, so they share the middle fifth. With w =
            // 300 and x = 10 the text spans 10 to 190 and the detail 130 to 310.
            textLabel_->setFrame(Rect(x, 0, w * 0.6, c.height()));
            if (detailLabel_) detailLabel_->setFrame(Rect(x + w * 0.4, 0, w * 0.6, c.height()));
            break;
    }
}

// Paints just the selection colour over the cell's background. It lies under the subviews, so it
// shows where they have no background of their own.
void TableViewCell::drawRect(Context& c, const Rect&) {
    Rect b = bounds();
    if ((selected_ || highlighted_) && selectionStyle_ != SelectionStyle::None) {
        c.setFillColor(selectionStyle_ == SelectionStyle::Blue ? Color(0.02, 0.45, 0.93, 1) : Color(0.6, 0.6, 0.6, 1));
        c.fillRect(b);
    }
}

void TableViewCell::drawAccessoryMark(Context& c) {
    if (!accessoryMark_) return;
    Rect b = accessoryMark_->bounds();  // the cell's last kAccessoryMarkWidth points
    if (accessory_ == Accessory::DisclosureIndicator && !accessoryView_) {
        c.setStrokeColor(Color::gray());
        c.setLineWidth(3);
        double x = b.maxX() - 18, y = b.midY();
        c.strokeLine(Point(x - 4, y - 5), Point(x + 1, y));
        c.strokeLine(Point(x + 1, y), Point(x - 4, y + 5));
    } else if (accessory_ == Accessory::Checkmark && !accessoryView_) {
        c.setStrokeColor(Color(0.22, 0.33, 0.53, 1));
        c.setLineWidth(3);
        double x = b.maxX() - 22, y = b.midY();
        c.strokeLine(Point(x, y), Point(x + 4, y + 5));
        c.strokeLine(Point(x + 4, y + 5), Point(x + 12, y - 6));
    }
}

// Uses the same rectangles as layout and hit testing. A cell can show the confirmation without the
// other controls, after a swipe outside editing.
void TableViewCell::drawEditControls(Context& c) {
    Rect b = bounds();
    if (editing_ && editingStyle_ == EditingStyle::Delete) {
        Rect d = deleteControlRect();
        c.setFillColor(Color(0.85, 0.1, 0.1, 1));
        c.fillEllipse(d);
        c.setFillColor(Color::whiteColor());
        c.fillRect(Rect(d.x() + 4, d.midY() - 1.5, 12, 3));
    }
    if (showsDeleteConfirmation_) {
        Rect r = deleteConfirmationRect();
        c.setFillColor(Color(0.85, 0.1, 0.1, 1));
        c.fillRoundedRect(r, 5);
        c.setFillColor(Color::whiteColor());
        c.drawText(deleteConfirmationTitle_, Rect(r.x(), r.y() + 6, r.width(), 18), Font::boldSystemFont(13), TextAlignment::Center);
    }
    if (editing_ && movable_) {
        c.setFillColor(Color::gray());
        // Three bars, 2 points thick and 5 apart: in a 44-point row they start at y 16, 21 and 26.
        for (int i = -1; i <= 1; ++i) c.fillRect(Rect(b.maxX() - 30, b.midY() + i * 5 - 1, 20, 2));
    }
}

// Keys not handled here go to View. "text" creates the labels with the current style's fonts, so
// "style" has to be applied before it.
bool TableViewCell::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "reuseIdentifier") { reuseIdentifier_ = v.stringOr(""); return true; }
    if (key == "style") {
        std::string s = v.stringOr("");
        style_ = s == "subtitle" ? Style::Subtitle : s == "value1" ? Style::Value1 : s == "value2" ? Style::Value2 : Style::Default;
        return true;
    }
    if (key == "accessoryType") {
        std::string s = v.stringOr("");
        setAccessoryType(s == "disclosureIndicator" ? Accessory::DisclosureIndicator
                         : s == "detailDisclosureButton" ? Accessory::DetailDisclosureButton
                         : s == "checkmark" ? Accessory::Checkmark : Accessory::None);
        return true;
    }
    if (key == "selectionStyle") {
        std::string s = v.stringOr("");
        setSelectionStyle(s == "none" ? SelectionStyle::None : s == "gray" ? SelectionStyle::Gray : SelectionStyle::Blue);
        return true;
    }
    if (key == "text") { textLabel().setText(v.stringOr("")); return true; }
    // A cell on a dark background needs its text in a colour of its own.
    if (key == "textColor" || key == "font") return textLabel().setLayoutProperty(key, v, ctx);
    return View::setLayoutProperty(key, v, ctx);
}

// ---------------------------------------------------------------- TableView

TableView::TableView() : TableView(Rect(0, 0, 320, 416), Style::Plain) {}

TableView::TableView(const Rect& frame, Style style) : ScrollView(frame), style_(style) {
    setBackgroundColor(Color::whiteColor());
    setAlwaysBounceVertical(true);
}

// Answers from the cached geometry, not the data source, and gives 0 for a section out of range.
int TableView::numberOfRowsInSection(int s) const {
    return s >= 0 && size_t(s) < sections_.size() ? int(sections_[size_t(s)].rowY.size()) : 0;
}

// Stacks headers and rows from y = 0 and sets the content height to the total. A 22-point header
// and two 44-point rows give rows at 22 and 66 and a height of 110. Negative counts are read as 0.
// Cells on screen are not touched; reloadData and layoutSubviews do that.
void TableView::computeGeometry() {
    sections_.clear();
    if (!dataSource_) {
        setContentSize(Size(bounds().width(), 0));
        return;
    }
    int n = std::max(0, dataSource_->numberOfSectionsInTableView(*this));
    double y = 0;
    for (int s = 0; s < n; ++s) {
        Section sec;
        sec.title = dataSource_->titleForHeaderInSection(*this, s);
        double hh = delegate_ ? delegate_->heightForHeaderInSection(*this, s) : -1;
        // A negative height, from the delegate or for lack of one, asks for the default: the
        // table's header height with a title, nothing without. A delegate's 0 is kept as 0. Rows
        // follow the same convention with rowHeight_.
        if (hh < 0) hh = sec.title.empty() ? 0 : headerHeight_;
        sec.headerY = y;
        sec.headerH = hh;
        y += hh;
        int rows = std::max(0, dataSource_->numberOfRowsInSection(*this, s));
        for (int r = 0; r < rows; ++r) {
            double h = delegate_ ? delegate_->heightForRowAtIndexPath(*this, {s, r}) : -1;
            if (h < 0) h = rowHeight_;
            sec.rowY.push_back(y);
            sec.rowH.push_back(h);
            y += h;
        }
        sections_.push_back(std::move(sec));
    }
    setContentSize(Size(bounds().width(), y));
}

// A cell without an identifier can't be asked for again, so it is taken off the table and not
// kept.
void TableView::enqueue(const TableViewCellPtr& cell) {
    cell->removeFromSuperview();
    if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

size_t TableView::reusePoolSize() const {
    size_t n = 0;
    for (auto& [k, v] : pool_) n += v.size();
    return n;
}

// Pools all cells before anything is laid out, so the data source can dequeue them for the new
// rows. The selection is kept by index while that index still exists, even if other data now
// stands there; a pending delete confirmation is dropped.
void TableView::reloadData() {
    QV_ASSERT_MAIN();
    auto cells = std::move(visible_);
    visible_.clear();
    for (auto& [ip, c] : cells) enqueue(c);
    confirming_.reset();
    computeGeometry();
    if (selected_ && (selected_->section >= numberOfSections() || selected_->row >= numberOfRowsInSection(selected_->section)))
        selected_.reset();
    // Set before the layout below, which would otherwise compute the geometry a second time.
    loaded_ = true;
    // Keep the offset inside the new content.
    Point m = maximumContentOffset();
    Point o = contentOffset();
    // If the content shrinks so that the largest offset is 100, an offset of 600 becomes 100. The
    // inner maximum with 0 covers content shorter than the table, where the limit may be negative.
    if (o.y > std::max(0.0, m.y)) setBounds(Rect(Point(o.x, std::max(0.0, m.y)), bounds().size));
    setNeedsLayout();
    layoutIfNeeded();
    setNeedsDisplay();
}

// Hands out the most recently pooled cell and removes it from the pool. Null means that none is
// waiting and the caller has to create one.
TableViewCellPtr TableView::dequeueReusableCell(const std::string& id) {
    auto it = pool_.find(id);
    if (it == pool_.end() || it->second.empty()) return nullptr;
    auto cell = it->second.back();
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

// Null for a row that has no cell at the moment, such as one scrolled out of view, so callers
// check the result.
TableViewCell* TableView::cellForRowAtIndexPath(IndexPath ip) const {
    auto it = visible_.find(ip);
    return it == visible_.end() ? nullptr : it->second.get();
}

std::vector<TableViewCell*> TableView::visibleCells() const {
    std::vector<TableViewCell*> out;
    for (auto& [ip, c] : visible_) out.push_back(c.get());
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (auto& [ip, c] : visible_) out.push_back(ip);
    return out;
}

// An index out of range gives an empty rectangle, which scrollToRowAtIndexPath relies on to do
// nothing.
Rect TableView::rectForRowAtIndexPath(IndexPath ip) const {
    if (ip.section < 0 || size_t(ip.section) >= sections_.size()) return Rect();
    auto& s = sections_[size_t(ip.section)];
    if (ip.row < 0 || size_t(ip.row) >= s.rowY.size()) return Rect();
    return Rect(0, s.rowY[size_t(ip.row)], bounds().width(), s.rowH[size_t(ip.row)]);
}

Rect TableView::rectForHeaderInSection(int section) const {
    if (section < 0 || size_t(section) >= sections_.size()) return Rect();
    auto& s = sections_[size_t(section)];
    return Rect(0, s.headerY, bounds().width(), s.headerH);
}

// Row ranges include their top and exclude their bottom, so at a shared edge of 44 the lower row
// is found. Points on a header, beyond the last row or outside the width give no row.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
    for (size_t s = 0; s < sections_.size(); ++s) {
        auto& sec = sections_[s];
        for (size_t r = 0; r < sec.rowY.size(); ++r)
            if (p.y >= sec.rowY[r] && p.y < sec.rowY[r] + sec.rowH[r] && p.x >= 0 && p.x < bounds().width())
                return IndexPath{int(s), int(r)};
    }
    return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
    for (auto& [ip, c] : visible_)
        if (c.get() == cell) return ip;
    return std::nullopt;
}

// Loads the geometry first if needed, since rows have no position before that. None scrolls the
// least distance that brings the row in, and not at all if it is already visible.
void TableView::scrollToRowAtIndexPath(IndexPath ip, ScrollPosition pos, bool animated) {
    if (!loaded_) reloadData();
    Rect r = rectForRowAtIndexPath(ip);
    if (r.isEmpty()) return;
    Rect b = bounds();
    double y = b.y();
    switch (pos) {
        case ScrollPosition::Top: y = r.minY(); break;
        case ScrollPosition::Middle: y = r.midY() - b.height() / 2; break;
        case ScrollPosition::Bottom: y = r.maxY() - b.height(); break;
        case ScrollPosition::None:
            if (r.minY() < b.minY()) y = r.minY();
            else if (r.maxY() > b.maxY()) y = r.maxY() - b.height();
            break;
    }
    Point m = maximumContentOffset();
    // Keeps the target within the content. Asking for the row at 44 to 88 at the bottom of a
    // 400-point table gives 88 - 400 = -312, which becomes 0.
    setContentOffset(Point(b.x(), std::clamp(y, 0.0, std::max(0.0, m.y))), animated);
}

// Selects from code without telling the delegate; userSelectRow adds those calls. Passing no row
// clears the selection.
void TableView::selectRowAtIndexPath(std::optional<IndexPath> ip, bool animated, ScrollPosition pos) {
    if (selected_ && selected_ != ip)
        if (auto c = cellForRowAtIndexPath(*selected_)) c->setSelected(false, animated);
    // Stored before scrolling, because a cell that layoutSubviews creates for this row takes its
    // selected look from here.
    selected_ = ip;
    if (!ip) return;
    if (pos != ScrollPosition::None) scrollToRowAtIndexPath(*ip, pos, animated);
    if (auto c = cellForRowAtIndexPath(*ip)) c->setSelected(true, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath ip, bool animated) {
    if (auto c = cellForRowAtIndexPath(ip)) {
        c->setSelected(false, animated);
        c->setHighlighted(false, animated);
    }
    if (selected_ == ip) selected_.reset();
}

// Passes the mode to the cells on screen; cells created later pick it up from editing_ in
// layoutSubviews.
void TableView::setEditing(bool e, bool animated) {
    editing_ = e;
    confirming_.reset();
    for (auto& [ip, c] : visible_) {
        c->showsDeleteConfirmation_ = false;
        c->setEditing(e, animated);
    }
    setNeedsLayout();
    layoutIfNeeded();
}

// State is cleared before the data source is called, as it may reload the table from inside that
// call. The row itself stays in the cached geometry until that is computed again.
void TableView::commitDeleteAtIndexPath(IndexPath ip) {
    confirming_.reset();
    if (auto c = cellForRowAtIndexPath(ip)) c->showsDeleteConfirmation_ = false;
    if (dataSource_) dataSource_->commitEditingStyle(*this, TableViewCell::EditingStyle::Delete, ip);
}

void TableView::userSelectRow(IndexPath ip) {
    if (!allowsSelection_ || (editing_ && !allowsSelectionDuringEditing_)) return;
    // Delegate calls below may release the table's last outside owner, so it holds itself until
    // the method ends. For the same reason of outside changes, cells are looked up again after
    // each call instead of being kept.
    ViewPtr keep = self();
    // The delegate may refuse with no value or redirect to another row, in which case the touched
    // row loses its highlight and the other is selected.
    std::optional<IndexPath> target = delegate_ ? delegate_->willSelectRowAtIndexPath(*this, ip) : ip;
    if (!target) {
        if (auto c = cellForRowAtIndexPath(ip)) c->setHighlighted(false);
        return;
    }
    if (selected_ && *selected_ != *target) {
        // Copied because deselectRowAtIndexPath resets selected_, and the delegate still needs the
        // old row afterwards.
        IndexPath old = *selected_;
        deselectRowAtIndexPath(old, false);
        if (delegate_) delegate_->didDeselectRowAtIndexPath(*this, old);
    }
    if (auto c = cellForRowAtIndexPath(ip); c && ip != *target) c->setHighlighted(false);
    selectRowAtIndexPath(*target, false, ScrollPosition::None);
    // Done after selecting, so the row stays lit throughout and does not go dark in between.
    if (auto c = cellForRowAtIndexPath(*target)) c->setHighlighted(false);
    if (delegate_) delegate_->didSelectRowAtIndexPath(*this, *target);
}

// Brings the cells in line with the visible bounds. Rows that already have a cell just get their
// frame again; new rows are asked for and fully set up before willDisplayCell is called.
void TableView::layoutSubviews() {
    if (!loaded_) {
        loaded_ = true;
        computeGeometry();
    }
    Rect b = bounds();
    std::map<IndexPath, TableViewCellPtr> still;
    std::vector<IndexPath> wanted;
    for (size_t s = 0; s < sections_.size(); ++s) {
        auto& sec = sections_[s];
        // A row counts if it overlaps the bounds, not if it merely touches them. With bounds 100
        // to 500 and 44-point rows, rows 2 (88 to 132) through 11 (484 to 528) are wanted.
        for (size_t r = 0; r < sec.rowY.size(); ++r)
            if (sec.rowY[r] + sec.rowH[r] > b.minY() && sec.rowY[r] < b.maxY()) wanted.push_back({int(s), int(r)});
    }
    // Cells that left the screen go to the pool first, so new rows can reuse them.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
            // A copy holds the cell, since erasing the map entry destroys the pointer kept there.
            auto c = it->second;
            it = visible_.erase(it);
            enqueue(c);
        } else {
            ++it;
        }
    }
    for (auto& ip : wanted) {
        Rect r = rectForRowAtIndexPath(ip);
        auto it = visible_.find(ip);
        if (it != visible_.end()) {
            it->second->setFrame(r);
            continue;
        }
        if (!dataSource_) continue;
        TableViewCellPtr cell = dataSource_->cellForRowAtIndexPath(*this, ip);
        // A row without a cell stays blank, and as it isn't recorded in visible_ the data source
        // is asked again at the next layout.
        if (!cell) continue;
        cell->table_ = this;
        cell->indexPath_ = ip;
        bool canEdit = dataSource_->canEditRowAtIndexPath(*this, ip);
        // The delegate decides the style of an editable row; without a delegate it is Delete, and
        // a row that can't be edited gets None.
        cell->editingStyle_ = canEdit && delegate_ ? delegate_->editingStyleForRowAtIndexPath(*this, ip)
                                                   : (canEdit ? TableViewCell::EditingStyle::Delete : TableViewCell::EditingStyle::None);
        cell->movable_ = dataSource_->canMoveRowAtIndexPath(*this, ip);
        cell->setEditing(editing_);
        cell->showsDeleteConfirmation_ = confirming_ == ip;
        cell->setFrame(r);
        cell->setSelected(selected_ == ip);
        // Goes in at the back, so that cells don't cover the table's other subviews.
        insertSubview(cell, 0);
        visible_[ip] = cell;
        cell->setNeedsLayout();
        cell->layoutIfNeeded();
        if (delegate_) delegate_->willDisplayCell(*this, *cell, ip);
    }
    // Section headers (plain style titles).
    for (auto& h : headerViews_) h->removeFromSuperview();
    headerViews_.clear();
    for (size_t s = 0; s < sections_.size(); ++s) {
        auto& sec = sections_[s];
        if (sec.headerH <= 0 || sec.title.empty()) continue;
        if (sec.headerY + sec.headerH <= b.minY() || sec.headerY >= b.maxY()) continue;
        auto l = std::make_shared<Label>(Rect(0, sec.headerY, b.width(), sec.headerH));
        l->setText("  " + sec.title);
        l->setFont(Font::boldSystemFont(16));
        l->setTextColor(Color::whiteColor());
        l->setBackgroundColor(Color(0.56, 0.6, 0.65, 0.95));
        addSubview(l);
        headerViews_.push_back(l);
    }
}

void TableView::drawRect(Context& c, const Rect&) {
    if (separatorStyle_ == SeparatorStyle::None) return;
    c.setFillColor(separatorColor_);
    // The line takes the last point of each row's height: a row from 0 to 44 has it at 43.
    for (auto& sec : sections_)
        for (size_t r = 0; r < sec.rowY.size(); ++r) c.fillRect(Rect(0, sec.rowY[r] + sec.rowH[r] - 1, bounds().width(), 1));
}

// Keeps at most one confirmation up by clearing the old row first; passing no row just dismisses
// it. If the row has no cell now, confirming_ still remembers it and layoutSubviews sets the flag
// when a cell is made.
void TableView::showDeleteConfirmation(std::optional<IndexPath> ip) {
    if (confirming_)
        if (auto old = cellForRowAtIndexPath(*confirming_)) {
            old->showsDeleteConfirmation_ = false;
            old->setNeedsLayout();
            old->setNeedsDisplay();
        }
    confirming_ = ip;
    if (!ip) return;
    if (auto cell = cellForRowAtIndexPath(*ip)) {
        cell->deleteConfirmationTitle_ = delegate_ ? delegate_->titleForDeleteConfirmationButton(*this, *ip) : "Delete";
        cell->showsDeleteConfirmation_ = true;
        cell->setNeedsLayout();
        cell->setNeedsDisplay();
    }
}

// Sorts the touch into one role: ignored, row move, or press. Later handlers go by the state left
// here, so all of it is reset before the first early return.
void TableView::touchesBegan(const TouchSet& touches, Event* event) {
    ScrollView::touchesBegan(touches, event);
    Touch* t = touches.anyObject();
    pressed_.reset();
    moving_.reset();
    swipeRow_.reset();
    swiped_ = false;
    ignoring_ = false;
    if (!t) return;
    Point p = t->locationInView(this);
    // Measured outside the table's own coordinates, which move with its scrolling and would
    // distort the swipe distance.
    swipeStart_ = t->locationInView(nullptr);
    auto ip = indexPathForRowAtPoint(p);
    TableViewCell* cell = ip ? cellForRowAtIndexPath(*ip) : nullptr;
    Rect r = ip ? rectForRowAtIndexPath(*ip) : Rect();
    // A confirmation button is up: a tap on it deletes, any other touch only takes it away.
    if (confirming_) {
        // Shifted by the row's origin from cell to table coordinates. Only x is compared, with 4
        // points of slack, so the full row height counts: a button at 248 to 312 takes touches
        // from 244 to 316.
        Rect button = cell ? rectOffset(cell->deleteConfirmationRect(), r.x(), r.y()) : Rect();
        if (ip && *ip == *confirming_ && cell && p.x >= button.x() - 4 && p.x <= button.maxX() + 4) {
            commitDeleteAtIndexPath(*ip);
            ignoring_ = true;
            return;
        }
        // In editing, a touch in a row's left 38 points falls through, so tapping another row's
        // delete control moves the confirmation there in one tap.
        if (!editing_ || !cell || p.x >= r.x() + 38) {
            showDeleteConfirmation(std::nullopt);
            ignoring_ = true;
            return;
        }
    }
    if (!ip) return;
    if (editing_ && cell) {
        // The grip reacts 2 points beyond its column: in a 320-point row, from just past x = 280.
        if (cell->movable_ && p.x > r.maxX() - kEditControlWidth - 2) {
            moving_ = ip;
            return;
        }
        if (cell->editingStyle_ == TableViewCell::EditingStyle::Delete && p.x < r.x() + 38) {
            showDeleteConfirmation(*ip);
            ignoring_ = true;
            return;
        }
    }
    if (!editing_) swipeRow_ = ip;
    pressed_ = ip;
    // The same conditions as in userSelectRow, so a row that can't be selected doesn't light up.
    if (cell && allowsSelection_ && (!editing_ || allowsSelectionDuringEditing_)) cell->setHighlighted(true);
}

void TableView::touchesMoved(const TouchSet& touches, Event* event) {
    // A row held by its grip must not scroll the table; the move itself happens on release.
    if (moving_ || ignoring_ || swiped_) return;
    Touch* t = touches.anyObject();
    if (t && swipeRow_) {
        // A sideways swipe over a deletable row offers its delete button instead of scrolling.
        Point now = t->locationInView(nullptr);
        double dx = now.x - swipeStart_.x, dy = now.y - swipeStart_.y;
        // Sideways travel must be more than twice the vertical, in either direction: once past
        // kSwipePoints, 40 across and 15 down counts, 40 across and 25 down scrolls.
        if (std::abs(dx) >= kSwipePoints && std::abs(dx) > 2 * std::abs(dy)) {
            IndexPath ip = *swipeRow_;
            TableViewCell* cell = cellForRowAtIndexPath(ip);
            bool deletable = dataSource_ && dataSource_->canEditRowAtIndexPath(*this, ip) &&
                             (!delegate_ || delegate_->editingStyleForRowAtIndexPath(*this, ip) == TableViewCell::EditingStyle::Delete);
            if (cell && deletable) {
                if (pressed_)
                    if (auto c = cellForRowAtIndexPath(*pressed_)) c->setHighlighted(false);
                pressed_.reset();
                swiped_ = true;
                showDeleteConfirmation(ip);
                return;
            }
        }
    }
    ScrollView::touchesMoved(touches, event);
    // The scroll view has to see the movement first, as it decides whether this is a drag.
    // Dropping the press then keeps the release from selecting the row.
    if (touchBecameDrag() && pressed_) {
        if (auto c = cellForRowAtIndexPath(*pressed_)) c->setHighlighted(false);
        pressed_.reset();
    }
}

void TableView::touchesEnded(const TouchSet& touches, Event* event) {
    Touch* t = touches.anyObject();
    if (ignoring_ || swiped_) {
        ignoring_ = swiped_ = false;
        // The scroll view saw this touch begin, so it has to learn that it is over; cancelling
        // does so without treating it as a completed touch.
        ScrollView::touchesCancelled(touches, event);
        return;
    }
    if (moving_ && t && dataSource_) {
        IndexPath from = *moving_;
        moving_.reset();
        auto to = indexPathForRowAtPoint(t->locationInView(this));
        // Releasing over a header, below the last row or on the starting row changes nothing.
        // Otherwise the data source moves its data first, and the reload then reads the new order.
        if (to && *to != from) {
            dataSource_->moveRowAtIndexPath(*this, from, *to);
            reloadData();
        }
        return;
    }
    ScrollView::touchesEnded(touches, event);
    if (pressed_) {
        IndexPath ip = *pressed_;
        // Cleared before selecting, because the delegate may run code that comes back into the
        // table.
        pressed_.reset();
        userSelectRow(ip);
    }
}

// Ends the touch without selecting: the highlight goes and all roles except a pending swipe row
// are cleared, which the next touchesBegan resets.
void TableView::touchesCancelled(const TouchSet& touches, Event* event) {
    ScrollView::touchesCancelled(touches, event);
    if (pressed_)
        if (auto c = cellForRowAtIndexPath(*pressed_)) c->setHighlighted(false);
    pressed_.reset();
    moving_.reset();
    ignoring_ = swiped_ = false;
}

// A missing or unusable number falls back to 44 for rows and 22 for headers, while a colour that
// can't be read leaves the current one in place. Keys not known here go to ScrollView.
bool TableView::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "rowHeight") { setRowHeight(v.realOr(44)); return true; }
    if (key == "sectionHeaderHeight") { setSectionHeaderHeight(v.realOr(22)); return true; }
    if (key == "style") { style_ = v.stringOr("") == "grouped" ? Style::Grouped : Style::Plain; return true; }
    if (key == "separatorStyle") {
        setSeparatorStyle(v.stringOr("") == "none" ? SeparatorStyle::None : SeparatorStyle::SingleLine);
        return true;
    }
    if (key == "separatorColor") {
        if (auto c = LayoutContext::color(v)) setSeparatorColor(*c);
        return true;
    }
    if (key == "allowsSelection") { setAllowsSelection(v.boolOr(true)); return true; }
    if (key == "allowsSelectionDuringEditing") { setAllowsSelectionDuringEditing(v.boolOr(false)); return true; }
    return ScrollView::setLayoutProperty(key, v, ctx);
}

}  // namespace platform
