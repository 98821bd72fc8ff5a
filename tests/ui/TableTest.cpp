// Table view: cell reuse, geometry, selection, accessories and editing.
#include "platform/ui/TableView.h"

#include <cmath>

#include "UiTestSupport.h"
#include "platform/graphics/Image.h"

using namespace platform;

namespace {
// Serves as data source and delegate at once. It answers from the row counts in rows and records
// what the table reports, so tests change rows, call reloadData and read the vectors.
class Source : public TableViewDataSource, public TableViewDelegate {
public:
    int numberOfSectionsInTableView(TableView&) override { return int(rows.size()); }
    int numberOfRowsInSection(TableView&, int s) override { return rows[size_t(s)]; }
    // Only section 1 has a title. The empty one gives section 0 no header, which is why its first
    // row starts at y = 0.
    std::string titleForHeaderInSection(TableView&, int s) override { return s == 1 ? "Second" : ""; }
    // Asks for a used cell first and counts only the cells it has to create, so made measures how
    // well the table reuses them.
    TableViewCellPtr cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
        auto cell = t.dequeueReusableCell("row");
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "row");
            ++made;
        }
        // Set on every call, since a reused cell still carries the text of the row it showed
        // before.
        cell->textLabel().setText("row " + std::to_string(ip.row));
        if (ip.row == 2) cell->setAccessoryType(TableViewCell::Accessory::DetailDisclosureButton);
        return cell;
    }
    // Row 0 is taller than the rest to show that row heights are asked for one by one; -1 leaves a
    // row at the table's standard height, 44 here.
    double heightForRowAtIndexPath(TableView&, IndexPath ip) override { return ip.row == 0 ? 60 : -1; }
    void didSelectRowAtIndexPath(TableView&, IndexPath ip) override { selected.push_back(ip); }
    void accessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath ip) override { accessory.push_back(ip); }
    bool canMoveRowAtIndexPath(TableView&, IndexPath) override { return true; }
    // The count goes down before the table is told, so the source already reports the new number
    // of rows when the table removes one.
    void commitEditingStyle(TableView& t, TableViewCell::EditingStyle, IndexPath ip) override {
        deleted.push_back(ip);
        --rows[size_t(ip.section)];
        t.deleteRowsAtIndexPaths({ip});
    }
    void moveRowAtIndexPath(TableView&, IndexPath from, IndexPath to) override { moves.emplace_back(from, to); }
    // One entry for each section, holding its number of rows; starts as a single section of 100.
    std::vector<int> rows{100};
    int made = 0;
    std::vector<IndexPath> selected, accessory, deleted;
    std::vector<std::pair<IndexPath, IndexPath>> moves;
};
}  // namespace

class TableTest : public UiTest {
protected:
    // The table is 440 points high and gets the fixture's source for both roles. The reload comes
    // last, when frame, source and window are all in place, so each test starts with the first
    // rows shown.
    void SetUp() override {
        UiTest::SetUp();
        table = std::make_shared<TableView>(Rect(0, 0, 320, 440), TableView::Style::Plain);
        table->setDataSource(&source);
        table->setDelegate(&source);
        window->addSubview(table);
        table->reloadData();
    }
    // Gives a point at mid-height of a row in window coordinates, as the mouse calls expect. The
    // default x of 100 lies clear of the controls at both ends of a row; tests aiming at those
    // pass their own x.
    Point onScreen(IndexPath ip, double x = 100) {
        Rect r = table->rectForRowAtIndexPath(ip);
        return table->convertPointToView(Point(x, r.midY()), nullptr);
    }
    Source source;
    std::shared_ptr<TableView> table;
};

TEST_F(TableTest, ScrollingReusesCells) {
    // 60 + 9 x 44 = 456 > 440: rows 0-9 are on screen.
    EXPECT_EQ(table->visibleCells().size(), 10u);
    EXPECT_EQ(source.made, 10);
    EXPECT_EQ(table->contentSize().height, 60 + 99 * 44);
    // Twenty steps of 100 points, so more than two rows leave and enter each time while most stay.
    for (int i = 1; i <= 20; ++i) table->setContentOffset(Point(0, i * 100.0));
    // A height of 440 can touch at most 11 rows of 44 when the first and last are cut off, so 12
    // allows one spare cell.
    EXPECT_LE(source.made, 12);
    EXPECT_EQ(table->visibleCells().size(), table->indexPathsForVisibleRows().size());
    // Every visible cell shows its own row.
    for (auto ip : table->indexPathsForVisibleRows())
        EXPECT_EQ(table->cellForRowAtIndexPath(ip)->textLabel().text(), "row " + std::to_string(ip.row));
    // A reload has to put its cells back into use as well: the limit on cells made still holds
    // after it.
    table->reloadData();
    EXPECT_LE(source.made, 12);
}

TEST_F(TableTest, GeometryAndScrollToRow) {
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), Rect(0, 0, 320, 60));
    // One row of 60 and two of 44 lie above row 3, so it starts at 148.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 3}), Rect(0, 60 + 2 * 44, 320, 44));
    EXPECT_EQ(table->indexPathForRowAtPoint(Point(10, 61)), (IndexPath{0, 1}));
    // The content ends at 60 + 99 x 44 = 4416, so this point is far below the last row and the
    // result is empty.
    EXPECT_FALSE(table->indexPathForRowAtPoint(Point(10, 1e6)));
    table->scrollToRowAtIndexPath({0, 50}, TableView::ScrollPosition::Top, false);
    EXPECT_EQ(table->contentOffset().y, 60 + 49 * 44);
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 50}));
    // Rows off screen have no cell, so the lookup gives null for a row that does exist.
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 0}));
    // Row 99 starts at 4372, but the offset stops at 4416 - 440 = 3976, where the end of the
    // content meets the bottom of the table.
    table->scrollToRowAtIndexPath({0, 99}, TableView::ScrollPosition::Top, false);
    EXPECT_EQ(table->contentOffset().y, table->contentSize().height - 440);  // not past the end

    source.rows = {2, 3};
    table->reloadData();
    // Section 0 has two rows and ends at 60 + 44 = 104. The header of section 1 takes 22 points
    // there, so its first row starts at 126.
    EXPECT_EQ(table->rectForHeaderInSection(1), Rect(0, 60 + 44, 320, 22));
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).y(), 60 + 44 + 22);
}

TEST_F(TableTest, TapHighlightsAtOnceSelectsOnReleaseAndDragScrolls) {
    window->sendMouseDown(onScreen({0, 1}));
    // Checked between press and release: the highlight comes with the press, the selection only
    // with the release.
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isHighlighted());
    window->sendMouseUp(onScreen({0, 1}));
    ASSERT_EQ(source.selected.size(), 1u);
    EXPECT_EQ(source.selected[0], (IndexPath{0, 1}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 1}));
    table->deselectRowAtIndexPath({0, 1}, true);
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->isSelected());

    advance(1);
    Point start = onScreen({0, 5});
    window->sendMouseDown(start);
    // Moving 50 points up turns the press into a scroll. The highlight goes, the release selects
    // nothing, so the count stays at 1 from the tap before, and the offset follows the finger
    // exactly.
    window->sendMouseMoved(Point(start.x, start.y - 50));
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 5})->isHighlighted());
    window->sendMouseUp(Point(start.x, start.y - 50));
    EXPECT_EQ(source.selected.size(), 1u);
    EXPECT_NEAR(table->contentOffset().y, 50, 1e-9);

    // A drag above the top bounces back; without bounces it never goes past.
    advance(1);
    table->setContentOffset(Point(0, 0));
    window->sendMouseDown(start);
    window->sendMouseMoved(Point(start.x, start.y + 100));
    EXPECT_LT(table->contentOffset().y, 0);
    window->sendMouseUp(Point(start.x, start.y + 100));
    EXPECT_EQ(table->contentOffset().y, 0);
    table->setBounces(false);
    advance(1);
    window->sendMouseDown(start);
    window->sendMouseMoved(Point(start.x, start.y + 100));
    // Read before the release: without bounces the offset is held at 0 during the drag itself, not
    // brought back afterwards.
    EXPECT_EQ(table->contentOffset().y, 0);
    window->sendMouseUp(Point(start.x, start.y + 100));
}

TEST_F(TableTest, DetailDisclosureHasItsOwnTap) {
    // x = 295 falls on the button at the right end of row 2, the row the source gives a detail
    // disclosure. The tap is reported as an accessory tap and does not select the row.
    window->tap(onScreen({0, 2}, 320 - 25));
    EXPECT_EQ(source.accessory, std::vector<IndexPath>{(IndexPath{0, 2})});
    EXPECT_TRUE(source.selected.empty());
}

TEST_F(TableTest, DeleteNeedsConfirmationAndReorderMovesRows) {
    table->setEditing(true);
    window->tap(onScreen({0, 3}, 15));  // the delete control
    EXPECT_TRUE(source.deleted.empty());
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 3})->showsDeleteConfirmation_);
    advance(1);
    // The confirmation stands left of the reorder grip (the rows here are movable).
    Rect confirm = table->cellForRowAtIndexPath({0, 3})->deleteConfirmationRect();
    EXPECT_LE(confirm.maxX(), 320 - 38);
    window->tap(onScreen({0, 3}, confirm.midX()));  // the confirmation
    EXPECT_EQ(source.deleted, std::vector<IndexPath>{(IndexPath{0, 3})});
    // 99 shows that the confirmed delete went through the source's commitEditingStyle and that the
    // table took over the new count.
    EXPECT_EQ(table->numberOfRowsInSection(0), 99);

    advance(1);
    // x = 310 lies in the grip, the last 38 points of the row (282 to 320). Pressing there drags
    // the row instead of scrolling the table.
    window->sendMouseDown(onScreen({0, 1}, 310));
    window->sendMouseMoved(onScreen({0, 4}, 310));
    window->sendMouseUp(onScreen({0, 4}, 310));
    ASSERT_EQ(source.moves.size(), 1u);
    EXPECT_EQ(source.moves[0].first, (IndexPath{0, 1}));
    EXPECT_EQ(source.moves[0].second, (IndexPath{0, 4}));
}

TEST_F(TableTest, SwipeOffersDeleteAndAnyOtherTouchTakesItAway) {
    Point a = onScreen({0, 4}, 250);
    window->sendMouseDown(a);
    // 60 points across against 3 down: sideways movement prevails, so this counts as a swipe and
    // not as a scroll.
    window->sendMouseMoved(Point(a.x - 60, a.y + 3));
    window->sendMouseUp(Point(a.x - 60, a.y + 3));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 4})->showsDeleteConfirmation_);
    EXPECT_TRUE(source.selected.empty());
    EXPECT_EQ(table->contentOffset().y, 0);  // a swipe does not scroll
    // A tap elsewhere only takes the button away: no selection.
    advance(1);
    window->tap(onScreen({0, 1}));
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 4})->showsDeleteConfirmation_);
    EXPECT_TRUE(source.selected.empty());
    // Swipe again and confirm.
    advance(1);
    // The point from the start still lies on row 4, because nothing has scrolled since.
    window->sendMouseDown(a);
    window->sendMouseMoved(Point(a.x - 60, a.y));
    window->sendMouseUp(Point(a.x - 60, a.y));
    advance(1);
    // Outside editing there is no grip to leave room for, so the confirmation covers x = 300,
    // which it would not reach in an edited, movable row.
    window->tap(onScreen({0, 4}, 300));
    EXPECT_EQ(source.deleted, std::vector<IndexPath>{(IndexPath{0, 4})});
    // A mostly vertical move still scrolls.
    advance(1);
    Point b = onScreen({0, 6});
    window->sendMouseDown(b);
    // 40 points up against 35 across is enough to scroll instead of offering a delete.
    window->sendMouseMoved(Point(b.x - 35, b.y - 40));
    window->sendMouseUp(Point(b.x - 35, b.y - 40));
    EXPECT_GT(table->contentOffset().y, 0);
    EXPECT_TRUE(source.deleted.size() == 1);
}

// The built-in accessory marks are drawn over a background a cell puts under its content (a view
// inserted first and filling the cell), and go with editing.
TEST_F(TableTest, AccessoryMarksShowOverACellsOwnBackground) {
    auto cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "c");
    cell->setFrame(Rect(0, 100, 320, 44));
    auto background = std::make_shared<View>(cell->bounds());
    background->setBackgroundColor(Color(1, 1, 1, 1));
    cell->insertSubview(background, 0);
    window->addSubview(cell);
    // Counts the pixels near the wanted colour in the last 30 points of the cell. The box matches
    // the cell's place in the window, y from 100 to 144, and a snapshot at scale 1 has one pixel
    // for each point.
    auto marked = [&](Color want) {
        auto shot = window->snapshot(1);
        int n = 0;
        for (int y = 100; y < 144; ++y)
            for (int x = 290; x < 320; ++x) {
                Color c = shot->colorAt(x, y);
                n += std::abs(c.r - want.r) < 0.04 && std::abs(c.g - want.g) < 0.04 && std::abs(c.b - want.b) < 0.04;
            }
        return n;
    };
    const Color check(0.22, 0.33, 0.53, 1), chevron = Color::gray();
    cell->setAccessoryType(TableViewCell::Accessory::Checkmark);
    // A lower bound and not an exact count, as the blended edges of a mark differ from its pure
    // colour.
    EXPECT_GE(marked(check), 20);
    cell->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
    EXPECT_EQ(marked(check), 0);
    EXPECT_GE(marked(chevron), 10);
    cell->setAccessoryType(TableViewCell::Accessory::Checkmark);
    cell->setEditing(true);
    cell->editingStyle_ = TableViewCell::EditingStyle::Delete;
    // editingStyle_ is a plain field and assigning it tells the cell nothing, so the new layout
    // has to be asked for.
    cell->setNeedsLayout();
    EXPECT_EQ(marked(check), 0);  // the editing controls take its place
    cell->setEditing(false);
    cell->setNeedsLayout();
    EXPECT_GE(marked(check), 20);
    cell->setAccessoryType(TableViewCell::Accessory::None);
    EXPECT_EQ(marked(check), 0);
}

// A cell's own views in editing, as a track row lays them out: the title of flexible width
// narrows, the deck letters held to the right end (flexible left margin) move left of the grip
// instead of out of the row, a view of neither kind moves right and ends before the grip. The
// delete confirmation narrows only the views beside it: the title above it keeps its editing
// room, the line beside it ends before it. Out of editing every view is back where it was.
TEST_F(TableTest, EditingKeepsViewsHeldToTheRightEndAndTheConfirmationNarrowsOnlyItsLines) {
    auto cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "c");
    cell->setFrame(Rect(0, 100, 320, 80));
    // Adds the view to the cell itself, not to its content view, with a mask that decides how it
    // behaves in editing.
    auto view = [&](Rect f, unsigned mask) {
        auto v = std::make_shared<View>(f);
        v->setAutoresizingMask(mask);
        cell->addSubview(v);
        return v;
    };
    const Rect titleRest(82, 3, 200, 22), deckRest(284, 4, 30, 20), lineRest(126, 46, 84, 14);
    auto title = view(titleRest, FlexibleWidth), deck = view(deckRest, FlexibleLeftMargin), line = view(lineRest, AutoresizingNone);
    window->addSubview(cell);
    cell->editingStyle_ = TableViewCell::EditingStyle::Delete;
    cell->movable_ = true;
    const double control = 38;  // the delete control's column and the grip's
    // Holds the expected title and deck frames only. The line is checked separately, since its end
    // while confirming depends on where the confirmation stands.
    struct Case {
        const char* what;
        bool editing, confirming;
        Rect title, deck;
    } cases[] = {
        {"at rest", false, false, titleRest, deckRest},
        {"editing", true, false, Rect(82 + control, 3, 200 - 2 * control, 22), Rect(284 - control, 4, 30, 20)},
        {"confirming a delete", true, true, Rect(82 + control, 3, 200 - 2 * control, 22), Rect(284 - control, 4, 30, 20)},
        {"at rest again", false, false, titleRest, deckRest},
    };
    // One cell goes through the states in order, so the last case also shows that the shifts are
    // undone and do not add up. In editing the title runs from 120 to 244 and the deck from 246 to
    // 276, before the grip at 282.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cell->setEditing(c.editing);
        cell->showsDeleteConfirmation_ = c.confirming;
        cell->setNeedsLayout();
        // Forces the layout now, because the frames are read directly and no snapshot is drawn.
        cell->layoutIfNeeded();
        EXPECT_EQ(title->frame(), c.title);
        EXPECT_EQ(deck->frame(), c.deck);
        EXPECT_LE(deck->frame().maxX(), c.editing ? 320 - control : 320);
        const Rect l = line->frame();
        if (!c.editing) {
            EXPECT_EQ(l, lineRest);
        } else if (!c.confirming) {
            // The line has no flexible side, so it moves right by 38 and keeps its width: from 164
            // to 248, still clear of the grip.
            EXPECT_EQ(l, Rect(126 + control, 46, 84, 14));
        } else {
            EXPECT_EQ(l.x(), 126 + control);
            // Narrowing must leave something to see; a width of 0 would also pass the check on the
            // right edge.
            EXPECT_GT(l.width(), 0);
            EXPECT_LT(l.maxX(), cell->deleteConfirmationRect().minX()) << "ends before the confirmation";
        }
    }
}
