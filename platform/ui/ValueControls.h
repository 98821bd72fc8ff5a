// Controls that hold a value: segmented control, switch, slider (and the output-volume slider),
// progress bar and activity indicator.
//
// Value changes made by the user send ValueChanged; changes made by code do not (as the original
// platform does), except the segmented control's, which sends it either way.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Control.h"

namespace platform {

class SegmentedControl : public Control {
public:
    SegmentedControl();
    explicit SegmentedControl(std::vector<std::string> titles);
    std::string className() const override { return "UISegmentedControl"; }
    static constexpr int kNoSegment = -1;

    int numberOfSegments() const { return int(segments_.size()); }
    void insertSegmentWithTitle(const std::string& title, int index, bool animated = false);
    void insertSegmentWithImage(ImagePtr image, int index, bool animated = false);
    void removeAllSegments();
    std::string titleForSegmentAtIndex(int i) const;
    void setTitle(const std::string& title, int index);
    void setImage(ImagePtr image, int index);
    bool isEnabledForSegmentAtIndex(int i) const;
    void setEnabled(bool enabled, int index);
    int selectedSegmentIndex() const { return selected_; }
    // Sends ValueChanged when the index changes.
    void setSelectedSegmentIndex(int i);
    bool isMomentary() const { return momentary_; }
    void setMomentary(bool m) { momentary_ = m; }
    std::optional<Color> tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> c) { tint_ = c; setNeedsDisplay(); }
    Rect rectForSegment(int i) const;

    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

protected:
    void endTracking(Touch* touch, Event* event) override;

private:
    struct Segment {
        std::string title;
        ImagePtr image;
        bool enabled = true;
    };
    std::vector<Segment> segments_;
    int selected_ = kNoSegment;
    bool momentary_ = false;
    std::optional<Color> tint_;
};

class Switch : public Control {
public:
    Switch();
    explicit Switch(const Rect& frame);
    std::string className() const override { return "UISwitch"; }
    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

protected:
    void endTracking(Touch* touch, Event* event) override;

private:
    bool on_ = false;
};

// A horizontal slider. A touch that begins on the thumb (or within kThumbSlopPoints of it) drags
// it; a touch elsewhere on the track does nothing.
class Slider : public Control {
public:
    Slider();
    explicit Slider(const Rect& frame);
    std::string className() const override { return "UISlider"; }
    static constexpr double kThumbSlopPoints = 10;

    float value() const { return value_; }
    void setValue(float v, bool animated = false);
    float minimumValue() const { return min_; }
    void setMinimumValue(float v);
    float maximumValue() const { return max_; }
    void setMaximumValue(float v);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool c) { continuous_ = c; }
    void setThumbImage(ImagePtr image, unsigned state = StateNormal);
    ImagePtr thumbImageForState(unsigned state) const;
    void setMinimumTrackImage(ImagePtr image, unsigned state = StateNormal);
    void setMaximumTrackImage(ImagePtr image, unsigned state = StateNormal);
    Rect thumbRect() const;
    Rect trackRect() const;

    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

protected:
    bool beginTracking(Touch* touch, Event* event) override;
    bool continueTracking(Touch* touch, Event* event) override;
    void endTracking(Touch* touch, Event* event) override;

private:
    Size thumbSize() const;
    float valueForX(double x) const;
    float value_ = 0, min_ = 0, max_ = 1;
    bool continuous_ = true;
    bool dragging_ = false;
    bool changedWhileDragging_ = false;
    double grabOffset_ = 0;  // points between the touch and the thumb's centre
    std::map<unsigned, ImagePtr> thumbs_, minTracks_, maxTracks_;
};

// The slider bound to the output volume: it shows the volume and sets it. The application installs
// where the volume lives (the audio graph) with setVolumeBinding; without one the slider keeps the
// value itself.
class VolumeSlider : public Slider {
public:
    VolumeSlider();
    explicit VolumeSlider(const Rect& frame);
    std::string className() const override { return "MPVolumeView"; }
    static void setVolumeBinding(std::function<float()> get, std::function<void(float)> set);
    // Re-reads the volume (also done when the slider moves to a window).
    void refresh();
    void didMoveToWindow() override;
};

class ProgressView : public View {
public:
    enum class Style { Default, Bar };
    ProgressView();
    explicit ProgressView(const Rect& frame);
    std::string className() const override { return "UIProgressView"; }
    float progress() const { return progress_; }
    void setProgress(float p);
    Style style() const { return style_; }
    void setStyle(Style s) { style_ = s; setNeedsDisplay(); }
    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    float progress_ = 0;
    Style style_ = Style::Default;
};

// Spins on a main-run-loop timer while animating.
class ActivityIndicatorView : public View {
public:
    enum class Style { WhiteLarge, White, Gray };
    ActivityIndicatorView();
    explicit ActivityIndicatorView(Style style);
    ~ActivityIndicatorView() override;
    std::string className() const override { return "UIActivityIndicatorView"; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return timer_ != nullptr; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool h);
    Style style() const { return style_; }
    void setStyle(Style s);
    int step() const { return step_; }
    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    Style style_ = Style::White;
    bool hidesWhenStopped_ = true;
    int step_ = 0;
    TimerPtr timer_;
};

}  // namespace platform
