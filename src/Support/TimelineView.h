// TimelineView: a view that only fills itself with its background colour (the pro DJ screen's
// current-time line over the waveform). Main thread only.
#pragma once

#include "platform/ui/View.h"

class TimelineView : public platform::View {
public:
    TimelineView() = default;
    explicit TimelineView(const platform::Rect& frame) : platform::View(frame) {}
    std::string className() const override { return "TimelineView"; }
    // Fills the rectangle with the background colour; nothing else.
    void drawRect(platform::Context& context, const platform::Rect& rect) override;
    // Makes the class known to layout files under its name.
    static void registerClass();
};
