// The value and text controls: what touches and typing do to them and what they send.
#include "platform/ui/PickerView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ValueControls.h"
#include "UiTestSupport.h"

using namespace platform;

// Drives value and text controls through a test window with synthetic touches, typed text and a
// test clock, then checks both the control's state and what it sent. A test places a control,
// hooks up the change counter or a local delegate that logs calls, and turns points inside the
// control into window points before touching it. The counter belongs to the fixture, which is
// built anew for each test, so it starts at zero every time.
class ControlsTest : public UiTest {
protected:
    // Keeps the control's own size and replaces only its origin. The concrete type is returned, so
    // a test can go on calling methods that View lacks.
    template <class T>
    std::shared_ptr<T> place(std::shared_ptr<T> v, Point origin) {
        Rect f = v->frame();
        v->setFrame(Rect(origin, f.size));
        window->addSubview(v);
        return v;
    }
    // The null target view gives window coordinates, which is what the window's tap and mouse
    // calls take.
    Point at(View& v, Point local) { return v.convertPointToView(local, nullptr); }
    int changes = 0;
    // The handler captures the fixture, so it must not fire once the fixture is gone.
    void count(Control& c) { c.addHandler([this](Control*, Event*) { ++changes; }, ValueChanged); }
};

TEST_F(ControlsTest, SegmentedControlSelectsOnTapAndSkipsDisabledSegments) {
    auto seg = place(std::make_shared<SegmentedControl>(std::vector<std::string>{"A", "B", "C"}), Point(100, 100));
    // At 300 points wide the three segments take 100 each, so x = 150 falls in segment 1 and x =
    // 250 in segment 2.
    seg->setFrame(Rect(100, 100, 300, 30));
    count(*seg);
    window->tap(at(*seg, Point(150, 15)));
    EXPECT_EQ(seg->selectedSegmentIndex(), 1);
    EXPECT_EQ(changes, 1);
    advance(1);
    window->tap(at(*seg, Point(150, 15)));  // the same segment again: no change
    EXPECT_EQ(changes, 1);
    seg->setEnabled(false, 2);
    advance(1);
    window->tap(at(*seg, Point(250, 15)));
    EXPECT_EQ(seg->selectedSegmentIndex(), 1);
    // Selecting from code does raise ValueChanged here, unlike Switch::setOn: the count goes from
    // 1 to 2.
    seg->setSelectedSegmentIndex(0);
    EXPECT_EQ(changes, 2);
    seg->setSelectedSegmentIndex(7);  // out of range: ignored
    EXPECT_EQ(seg->selectedSegmentIndex(), 0);
}

TEST_F(ControlsTest, SwitchTogglesOnTapOnly) {
    auto sw = place(std::make_shared<Switch>(), Point(10, 10));
    count(*sw);
    window->tap(at(*sw, Point(20, 10)));
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(changes, 1);
    sw->setOn(false);  // from code: no event
    EXPECT_EQ(changes, 1);
}

TEST_F(ControlsTest, SliderDragsByItsThumbWithinItsRange) {
    auto slider = place(std::make_shared<Slider>(Rect(0, 0, 223, 23)), Point(100, 200));
    // The range runs from -1 to 1, so one point along the 200-point track is worth 2 / 200 = 0.01.
    slider->setMinimumValue(-1);
    slider->setMaximumValue(1);
    slider->setValue(0);
    count(*slider);
    // A touch on the track away from the thumb does not move it.
    window->sendMouseDown(at(*slider, Point(15, 11)));
    window->sendMouseMoved(at(*slider, Point(20, 11)));
    window->sendMouseUp(at(*slider, Point(20, 11)));
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(changes, 0);
    // The thumb sits in the middle of a 200-point track; dragging it 50 points right gives 0.5.
    Point thumb = slider->thumbRect().center();
    advance(1);
    window->sendMouseDown(at(*slider, thumb));
    window->sendMouseMoved(at(*slider, Point(thumb.x + 50, thumb.y)));
    EXPECT_NEAR(slider->value(), 0.5, 1e-6);
    // Both moves are measured from the thumb's starting centre. 500 points would add 5 to the
    // value, so it stops at the maximum, 1.
    window->sendMouseMoved(at(*slider, Point(thumb.x + 500, thumb.y)));
    EXPECT_EQ(slider->value(), 1);
    window->sendMouseUp(at(*slider, Point(thumb.x + 500, thumb.y)));
    // One change for each of the two moves; the release adds none, and neither did the earlier
    // touch beside the thumb.
    EXPECT_EQ(changes, 2);
    slider->setValue(5);
    EXPECT_EQ(slider->value(), 1);
}

TEST_F(ControlsTest, VolumeSliderShowsAndSetsTheBoundVolume) {
    float volume = 0.25f;
    // The binding is static and its lambdas refer to the local volume. It is set before the slider
    // is built, so that the slider comes up showing 0.25.
    VolumeSlider::setVolumeBinding([&] { return volume; }, [&](float v) { volume = v; });
    auto slider = place(std::make_shared<VolumeSlider>(Rect(0, 0, 223, 23)), Point(100, 300));
    EXPECT_EQ(slider->value(), 0.25f);
    Point thumb = slider->thumbRect().center();
    window->sendMouseDown(at(*slider, thumb));
    window->sendMouseMoved(at(*slider, Point(thumb.x + 50, thumb.y)));
    window->sendMouseUp(at(*slider, Point(thumb.x + 50, thumb.y)));
    // 50 of the 200 track points add 0.25 to the starting 0.25, and the new value reaches the
    // variable through the bound setter.
    EXPECT_NEAR(volume, 0.5, 1e-6);
    // Unbinds before the local volume goes out of scope; otherwise the static binding would keep
    // references to a dead variable.
    VolumeSlider::setVolumeBinding(nullptr, nullptr);
}

TEST_F(ControlsTest, TextFieldTakesFocusOnTapAndTypedText) {
    auto field = place(std::make_shared<TextField>(Rect(0, 0, 200, 31)), Point(50, 50));
    field->setPlaceholder("Title");
    struct Delegate : TextFieldDelegate {
        std::vector<std::string> log;
        bool refuseDigits = true;
        void textFieldDidBeginEditing(TextField&) override { log.push_back("begin"); }
        void textFieldDidEndEditing(TextField&) override { log.push_back("end"); }
        // Refuses a replacement that starts with a digit and lets an empty one through. The cast
        // matters because isdigit is undefined for negative values, and a byte such as 0xC3 is
        // negative where char is signed.
        bool shouldChangeCharacters(TextField&, size_t, size_t, const std::string& r) override {
            return !(refuseDigits && !r.empty() && isdigit(static_cast<unsigned char>(r[0])));
        }
        bool textFieldShouldReturn(TextField& f) override {
            // Logged before the focus is given up, because resigning calls textFieldDidEndEditing
            // at once and "return Ab" must come ahead of "end".
            log.push_back("return " + f.text());
            f.resignFirstResponder();
            return true;
        }
    } d;
    field->setDelegate(&d);
    auto& app = Application::shared();
    app.typeText("lost");  // nobody has focus yet
    EXPECT_EQ(field->text(), "");
    window->tap(at(*field, Point(20, 15)));
    EXPECT_TRUE(field->isFirstResponder());
    app.typeText("Ab");
    // The delegate turns the digit down, so the text stays "Ab".
    app.typeText("7");
    app.typeText("\xC3\xA9");  // e acute, two bytes
    EXPECT_EQ(field->text(), "Ab\xC3\xA9");
    // Backspace removes a whole character, not a byte: both bytes of the accented letter go,
    // leaving valid UTF-8.
    app.typeBackspace();
    EXPECT_EQ(field->text(), "Ab");
    app.typeReturn();
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(d.log, (std::vector<std::string>{"begin", "return Ab", "end"}));
    field->removeFromSuperview();
}

TEST_F(ControlsTest, SearchBarReportsChangesSearchCancelAndResigns) {
    auto bar = place(std::make_shared<SearchBar>(Rect(0, 0, 320, 44)), Point(0, 100));
    bar->setShowsCancelButton(true);
    struct Delegate : SearchBarDelegate {
        std::vector<std::string> log;
        void searchBarTextDidBeginEditing(SearchBar&) override { log.push_back("begin"); }
        void searchBarTextDidEndEditing(SearchBar&) override { log.push_back("end"); }
        void searchBarTextDidChange(SearchBar&, const std::string& t) override { log.push_back("text " + t); }
        // Resigning inside the callback is what puts "end" right after "search" in the log.
        void searchBarSearchButtonClicked(SearchBar& s) override { log.push_back("search"); s.resignFirstResponder(); }
        // Setting the text from code also reports a text change, which is where the final "text "
        // entry, with nothing after it, comes from.
        void searchBarCancelButtonClicked(SearchBar& s) override { log.push_back("cancel"); s.setText(""); }
    } d;
    bar->setDelegate(&d);
    window->tap(at(*bar->textField(), Point(10, 10)));
    // The two letters arrive as one piece of text, so there is a single "text ab" and no "text a"
    // before it.
    Application::shared().typeText("ab");
    Application::shared().typeReturn();
    advance(1);
    window->tap(at(*bar->cancelButton(), Point(10, 10)));
    EXPECT_EQ(d.log, (std::vector<std::string>{"begin", "text ab", "search", "end", "cancel", "text "}));
}

TEST_F(ControlsTest, PickerSelectsByDragAndByTap) {
    // One object serves as both data source and delegate: 12 rows, each 40 points high, in a
    // column 240 points wide, with the reported selections collected in picked.
    struct Source : PickerViewDataSource, PickerViewDelegate {
        int numberOfRowsInComponent(PickerView&, int) override { return 12; }
        std::string titleForRow(PickerView&, int row, int) override { return "Order " + std::to_string(row); }
        double rowHeightForComponent(PickerView&, int) override { return 40; }
        double widthForComponent(PickerView&, int) override { return 240; }
        void didSelectRow(PickerView&, int row, int) override { picked.push_back(row); }
        std::vector<int> picked;
    } s;
    auto picker = place(std::make_shared<PickerView>(Rect(0, 0, 320, 216)), Point(0, 300));
    picker->setDataSource(&s);
    picker->setDelegate(&s);
    picker->selectRow(0, 0, true);
    EXPECT_TRUE(s.picked.empty());  // selecting from code tells nobody
    // The 240-point column is centred in the 320-point picker: (320 - 240) / 2 = 40.
    EXPECT_EQ(picker->rectForComponent(0), Rect(40, 0, 240, 216));
    // Drag the rows up by two rows and a bit.
    Point mid = at(*picker, Point(160, 108));
    window->sendMouseDown(mid);
    window->sendMouseMoved(Point(mid.x, mid.y - 50));
    window->sendMouseMoved(Point(mid.x, mid.y - 85));
    // The drag covers 85 points, or 85 / 40 = 2.125 rows, and settles on the nearest row, 2. Only
    // the settled row is reported, not the rows passed on the way.
    window->sendMouseUp(Point(mid.x, mid.y - 85));
    EXPECT_EQ(picker->selectedRowInComponent(0), 2);
    // A tap one row below the band selects the next row.
    advance(1);
    // The selection band is centred at y = 108, half of 216, so a point 40 lower lies in the row
    // after the selected one.
    window->tap(at(*picker, Point(160, 108 + 40)));
    EXPECT_EQ(picker->selectedRowInComponent(0), 3);
    EXPECT_EQ(s.picked, (std::vector<int>{2, 3}));
    // Beyond the last row stays on the last.
    picker->selectRow(99, 0, false);
    // Rows count from 0, so the last of the 12 is 11.
    EXPECT_EQ(picker->selectedRowInComponent(0), 11);
}

TEST_F(ControlsTest, ProgressClampsAndSpinnerRunsOnTheClock) {
    ProgressView p;
    p.setProgress(1.5f);
    EXPECT_EQ(p.progress(), 1.0f);
    p.setProgress(-1);
    EXPECT_EQ(p.progress(), 0.0f);
    // The spinner is never added to a window: starting and stopping it drives its visibility, and
    // the test clock alone moves its steps.
    ActivityIndicatorView spinner;
    EXPECT_TRUE(spinner.isHidden());
    spinner.startAnimating();
    EXPECT_FALSE(spinner.isHidden());
    advance(0.5);
    // Six steps in half a second means one step every 1/12 second.
    EXPECT_EQ(spinner.step(), 6);
    spinner.stopAnimating();
    EXPECT_TRUE(spinner.isHidden());
    advance(0.5);
    // Time passing after the stop leaves the step where it was.
    EXPECT_EQ(spinner.step(), 6);
}
