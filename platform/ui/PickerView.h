// PickerView: a spinning list of rows (one component is all the screens use, more are allowed).
// The selected row sits in the middle band. A drag spins the rows; on release the nearest row is
// selected and the delegate told. A tap above or below the band selects the row tapped.
//
// Main thread only; the data source and delegate are not retained.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform {

class PickerView;

class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual int numberOfComponentsInPickerView(PickerView& p) { return 1; }
    virtual int numberOfRowsInComponent(PickerView& p, int component) = 0;
};

class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    virtual std::string titleForRow(PickerView& p, int row, int component) { return ""; }
    virtual double rowHeightForComponent(PickerView& p, int component) { return -1; }
    virtual double widthForComponent(PickerView& p, int component) { return -1; }
    virtual void didSelectRow(PickerView& p, int row, int component) {}
};

class PickerView : public View {
public:
    PickerView();
    explicit PickerView(const Rect& frame);
    std::string className() const override { return "UIPickerView"; }
    static constexpr double kDefaultRowHeight = 44;

    void setDataSource(PickerViewDataSource* d) { dataSource_ = d; reloadAllComponents(); }
    void setDelegate(PickerViewDelegate* d) { delegate_ = d; reloadAllComponents(); }
    int numberOfComponents() const { return int(components_.size()); }
    int numberOfRowsInComponent(int c) const;
    double rowHeightForComponent(int c) const;
    double widthForComponent(int c) const;
    int selectedRowInComponent(int c) const;
    // Selects without telling the delegate (as the original does).
    void selectRow(int row, int component, bool animated);
    void reloadAllComponents();
    void reloadComponent(int c) { reloadAllComponents(); }
    bool showsSelectionIndicator() const { return showsIndicator_; }
    void setShowsSelectionIndicator(bool s) { showsIndicator_ = s; setNeedsDisplay(); }
    // The component under an x in the picker, -1 when none.
    int componentAtX(double x) const;
    Rect rectForComponent(int c) const;

    void drawRect(Context& context, const Rect& rect) override;
    void touchesBegan(const TouchSet& touches, Event* event) override;
    void touchesMoved(const TouchSet& touches, Event* event) override;
    void touchesEnded(const TouchSet& touches, Event* event) override;
    void touchesCancelled(const TouchSet& touches, Event* event) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    struct Component {
        int rows = 0;
        int selected = 0;
        double offset = 0;  // points the rows are dragged by (positive: rows move down)
    };
    void finishDrag(Touch* t);
    PickerViewDataSource* dataSource_ = nullptr;
    PickerViewDelegate* delegate_ = nullptr;
    std::vector<Component> components_;
    bool showsIndicator_ = true;
    int dragging_ = -1;
    double startY_ = 0;
    bool moved_ = false;
};

}  // namespace platform
