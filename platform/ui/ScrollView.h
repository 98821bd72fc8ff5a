// ScrollView: shows a part of a larger content (its bounds origin is the content offset). A touch
// that moves more than kDragStartPoints from where it began drags the content; without bounces
// the offset stays within the content, with bounces it may go past the edges by half the finger's
// travel and springs back when the finger lifts. Touches reach the scroll view through the
// responder chain (from subviews that do not handle them), so controls inside keep their own.
//
// Main thread only.
#pragma once

#include "platform/ui/View.h"

namespace platform {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView& s) {}
    virtual void scrollViewWillBeginDragging(ScrollView& s) {}
    virtual void scrollViewDidEndDragging(ScrollView& s, bool willDecelerate) {}
    virtual void scrollViewDidEndDecelerating(ScrollView& s) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView& s) {}
};

class ScrollView : public View {
public:
    ScrollView();
    explicit ScrollView(const Rect& frame);
    std::string className() const override { return "UIScrollView"; }
    static constexpr double kDragStartPoints = 10;

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size s);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point p, bool animated = false);
    EdgeInsets contentInset() const { return inset_; }
    void setContentInset(EdgeInsets e) { inset_ = e; }
    bool bounces() const { return bounces_; }
    void setBounces(bool b) { bounces_ = b; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e) { scrollEnabled_ = e; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool b) { alwaysBounceVertical_ = b; }
    bool isDragging() const { return dragging_; }
    bool isTracking() const { return tracking_; }
    void setDelegate(ScrollViewDelegate* d) { scrollDelegate_ = d; }
    ScrollViewDelegate* scrollDelegate() const { return scrollDelegate_; }
    // The largest offset the content allows (0 when it fits).
    Point maximumContentOffset() const;
    void scrollRectToVisible(const Rect& r, bool animated);

    void touchesBegan(const TouchSet& touches, Event* event) override;
    void touchesMoved(const TouchSet& touches, Event* event) override;
    void touchesEnded(const TouchSet& touches, Event* event) override;
    void touchesCancelled(const TouchSet& touches, Event* event) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

protected:
    // Whether the present touch became a drag.
    bool touchBecameDrag() const { return dragging_; }

private:
    Point clamp(Point p) const;
    Size contentSize_;
    EdgeInsets inset_;
    bool bounces_ = true, scrollEnabled_ = true, alwaysBounceVertical_ = false;
    bool dragging_ = false, tracking_ = false;
    Point touchStartWindow_;
    Point offsetAtStart_;
    ScrollViewDelegate* scrollDelegate_ = nullptr;
};

}  // namespace platform
