// TableView: rows in sections over a scroll view. Only the rows on screen have cells; a cell that
// scrolls away (or every cell on reload) goes to a reuse pool by its identifier, and
// dequeueReusableCell hands it out again (after prepareForReuse).
//
// Touches: a touch on a row highlights its cell at once (no delay); when it ends without having
// dragged, the row is selected (willSelect, then didSelect); a drag scrolls instead. A detail
// disclosure button has its own tap (accessoryButtonTapped). In editing mode a tap on the left
// delete control asks for the confirmation button, and a tap on that commits the deletion; a drag
// that starts on the right reorder control of a movable row moves it. Outside editing mode a
// sideways swipe over a deletable row shows the same confirmation button. While a confirmation
// button is up, a touch anywhere else only takes it away.
//
// The data source and delegate are not retained. Main thread only.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/ScrollView.h"

namespace platform {

struct IndexPath {
    int section = 0;
    int row = 0;
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

class TableView;

class TableViewCell : public View {
public:
    enum class Style { Default, Value1, Value2, Subtitle };
    enum class Accessory { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
    enum class SelectionStyle { None, Blue, Gray };
    enum class EditingStyle { None, Delete, Insert };

    TableViewCell();
    TableViewCell(Style style, std::string reuseIdentifier);
    std::string className() const override { return "UITableViewCell"; }

    Style style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    const ViewPtr& contentView() const { return contentView_; }
    Label& textLabel();
    Label* detailTextLabel();  // null for the default style
    ImageView& imageView();
    Accessory accessoryType() const { return accessory_; }
    void setAccessoryType(Accessory a);
    const ViewPtr& accessoryView() const { return accessoryView_; }
    void setAccessoryView(ViewPtr v);
    SelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(SelectionStyle s) { selectionStyle_ = s; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool h, bool animated = false);
    bool isEditing() const { return editing_; }
    void setEditing(bool e, bool animated = false) { editing_ = e; setNeedsLayout(); setNeedsDisplay(); }
    // Where the editing controls lie, in the cell's coordinates: the delete control on the left,
    // the reorder grip on the right, and the delete confirmation left of the grip (or at the right
    // edge when the row has none).
    Rect deleteControlRect() const;
    Rect reorderControlRect() const;
    Rect deleteConfirmationRect() const;
    bool showsReorderControl() const { return showsReorder_; }
    void setShowsReorderControl(bool s) { showsReorder_ = s; }
    virtual void prepareForReuse();

    void layoutSubviews() override;
    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

    // Set by the table.
    TableView* table_ = nullptr;
    IndexPath indexPath_;
    bool showsDeleteConfirmation_ = false;
    std::string deleteConfirmationTitle_ = "Delete";
    EditingStyle editingStyle_ = EditingStyle::None;
    bool movable_ = false;

private:
    friend class TableViewCellEditControls;
    friend class TableViewCellAccessoryMark;
    void drawAccessoryMark(Context& c);
    void ensureLabels();
    // In editing the cell's own subviews (a layout's cover, labels...) move right of the delete
    // control and end before the grip (`right` points from the cell's right end), those beside
    // the confirmation before it; views of flexible width narrow instead and views held to the
    // right end move left with it. restFrames_ keeps where they were.
    void placeOwnSubviews(double left, double right, double aside);
    void drawEditControls(Context& c);
    std::map<const View*, Rect> restFrames_;
    ViewPtr editControls_;  // drawn over every subview
    ViewPtr accessoryMark_;  // the check mark or chevron, over the cell's own subviews
    bool hidAccessory_ = false;
    Style style_ = Style::Default;
    std::string reuseIdentifier_;
    ViewPtr contentView_;
    LabelPtr textLabel_, detailLabel_;
    ImageViewPtr imageView_;
    Accessory accessory_ = Accessory::None;
    ViewPtr accessoryView_;
    ButtonPtr detailButton_;
    SelectionStyle selectionStyle_ = SelectionStyle::Blue;
    bool selected_ = false, highlighted_ = false, editing_ = false, showsReorder_ = false;
};
using TableViewCellPtr = std::shared_ptr<TableViewCell>;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView& t) { return 1; }
    virtual int numberOfRowsInSection(TableView& t, int section) = 0;
    virtual TableViewCellPtr cellForRowAtIndexPath(TableView& t, IndexPath ip) = 0;
    virtual std::string titleForHeaderInSection(TableView& t, int section) { return ""; }
    virtual bool canEditRowAtIndexPath(TableView& t, IndexPath ip) { return true; }
    virtual void commitEditingStyle(TableView& t, TableViewCell::EditingStyle style, IndexPath ip) {}
    virtual bool canMoveRowAtIndexPath(TableView& t, IndexPath ip) { return false; }
    virtual void moveRowAtIndexPath(TableView& t, IndexPath from, IndexPath to) {}
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    // Negative: the table's rowHeight.
    virtual double heightForRowAtIndexPath(TableView& t, IndexPath ip) { return -1; }
    virtual double heightForHeaderInSection(TableView& t, int section) { return -1; }
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView& t, IndexPath ip) { return ip; }
    virtual void didSelectRowAtIndexPath(TableView& t, IndexPath ip) {}
    virtual void didDeselectRowAtIndexPath(TableView& t, IndexPath ip) {}
    virtual void willDisplayCell(TableView& t, TableViewCell& cell, IndexPath ip) {}
    virtual void accessoryButtonTappedForRowWithIndexPath(TableView& t, IndexPath ip) {}
    virtual TableViewCell::EditingStyle editingStyleForRowAtIndexPath(TableView& t, IndexPath ip) {
        return TableViewCell::EditingStyle::Delete;
    }
    virtual std::string titleForDeleteConfirmationButton(TableView& t, IndexPath ip) { return "Delete"; }
};

class TableView : public ScrollView {
public:
    enum class Style { Plain, Grouped };
    enum class ScrollPosition { None, Top, Middle, Bottom };
    enum class SeparatorStyle { None, SingleLine };
    // A sideways move of at least this much (and twice the vertical move) is a swipe.
    static constexpr double kSwipePoints = 30;

    TableView();
    TableView(const Rect& frame, Style style);
    std::string className() const override { return "UITableView"; }

    Style style() const { return style_; }
    void setDataSource(TableViewDataSource* d) { dataSource_ = d; }
    TableViewDataSource* dataSource() const { return dataSource_; }
    void setDelegate(TableViewDelegate* d) { delegate_ = d; ScrollView::setDelegate(d); }
    TableViewDelegate* delegate() const { return delegate_; }

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h) { rowHeight_ = h; }
    double sectionHeaderHeight() const { return headerHeight_; }
    void setSectionHeaderHeight(double h) { headerHeight_ = h; }
    SeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(SeparatorStyle s) { separatorStyle_ = s; setNeedsDisplay(); }
    Color separatorColor() const { return separatorColor_; }
    void setSeparatorColor(const Color& c) { separatorColor_ = c; setNeedsDisplay(); }
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
    void setAllowsSelectionDuringEditing(bool a) { allowsSelectionDuringEditing_ = a; }
    bool isEditing() const { return editing_; }
    void setEditing(bool e, bool animated = false);

    void reloadData();
    int numberOfSections() const { return int(sections_.size()); }
    int numberOfRowsInSection(int section) const;
    TableViewCellPtr dequeueReusableCell(const std::string& identifier);
    // The cell shown for the row, or null when the row is not on screen.
    TableViewCell* cellForRowAtIndexPath(IndexPath ip) const;
    std::vector<TableViewCell*> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    // In the table's (content) coordinates.
    std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    Rect rectForRowAtIndexPath(IndexPath ip) const;
    Rect rectForHeaderInSection(int section) const;
    void scrollToRowAtIndexPath(IndexPath ip, ScrollPosition pos, bool animated);
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath(std::optional<IndexPath> ip, bool animated, ScrollPosition pos);
    void deselectRowAtIndexPath(IndexPath ip, bool animated);
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& ips, bool animated = false) { reloadData(); }
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& ips, bool animated = false) { reloadData(); }
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& ips, bool animated = false) { reloadData(); }
    // Editing from the delete confirmation (also callable by tests).
    void commitDeleteAtIndexPath(IndexPath ip);
    // A finished tap on a row, as a touch gives it.
    void userSelectRow(IndexPath ip);
    size_t reusePoolSize() const;

    void layoutSubviews() override;
    void drawRect(Context& context, const Rect& rect) override;
    void touchesBegan(const TouchSet& touches, Event* event) override;
    void touchesMoved(const TouchSet& touches, Event* event) override;
    void touchesEnded(const TouchSet& touches, Event* event) override;
    void touchesCancelled(const TouchSet& touches, Event* event) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    struct Section {
        double headerY = 0, headerH = 0;
        std::string title;
        std::vector<double> rowY, rowH;
    };
    void computeGeometry();
    void enqueue(const TableViewCellPtr& cell);
    Style style_ = Style::Plain;
    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    double rowHeight_ = 44, headerHeight_ = 22;
    SeparatorStyle separatorStyle_ = SeparatorStyle::SingleLine;
    Color separatorColor_ = Color(0.88, 0.88, 0.88, 1);
    bool allowsSelection_ = true, allowsSelectionDuringEditing_ = false, editing_ = false;
    bool loaded_ = false;
    std::vector<Section> sections_;
    std::map<IndexPath, TableViewCellPtr> visible_;
    std::map<std::string, std::vector<TableViewCellPtr>> pool_;
    std::vector<ViewPtr> headerViews_;
    std::optional<IndexPath> selected_;
    std::optional<IndexPath> pressed_;
    std::optional<IndexPath> moving_;
    std::optional<IndexPath> confirming_;
    std::optional<IndexPath> swipeRow_;
    Point swipeStart_;
    bool swiped_ = false, ignoring_ = false;
    void showDeleteConfirmation(std::optional<IndexPath> ip);
};

}  // namespace platform
