/*
 * Paints the rectangle it is asked to draw, and leaves it untouched when no background colour is
 * set.
 */
#include "Support/TimelineView.h"

#include "platform/ui/Layout.h"

void TimelineView::drawRect(platform::Context& context, const platform::Rect& rect) {
    auto bg = backgroundColor();
    if (!bg) return;
    context.setFillColor(*bg);
    context.fillRect(rect);
}

void TimelineView::registerClass() { platform::ClassRegistry::shared().registerClass<TimelineView>("TimelineView"); }
