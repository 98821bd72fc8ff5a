// Helpers on views and layers (the view and layer group "QZRAdditions"): the recording indicator's
// border pulse, switching property actions off, and a few whole-tree adjustments. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

namespace QZRAdditions {

// The animation key of the border pulse.
inline constexpr const char* kBorderPulseKey = "animateBorderColor";

// Adds "animateBorderColor" on "borderColor": from the layer's present border colour to `color`,
// over durationSec, reversing, repeated without end, ease-in-ease-out.
void pulseBorderColor(platform::View& view, const platform::Color& color, double durationSec);
// Removes the pulse and sets the border colour.
void stopBorderColorPulseAndSetToColor(platform::View& view, const platform::Color& color);
// Sets the layer's border width, border colour and corner radius.
void setBorderWidth(platform::View& view, double width, const platform::Color& borderColor, double cornerRadius);

// Sets a null action for each property name in the layer's action dictionary (a copy of the
// existing one, so other entries stay): those properties change at once.
void disableActions(platform::Layer& layer, const std::vector<std::string>& propertyNames);

// Upper-cases a button's titles (normal, highlighted, disabled, selected), a label's text or a
// text field's text; any other view passes the call to its subviews.
void uppercaseView(platform::View& view);
void uppercaseSubviews(platform::View& view);
// A button with a title passes the font to its title label; a label takes the font's face at its
// own point size; a text field takes the font; any other view passes it to its subviews.
void setFontOnView(platform::View& view, const platform::Font& font);
void setFontOnSubviews(platform::View& view, const platform::Font& font);
// Widens (never narrows) every label below the view to the one-line width of its text.
void resizeLabels(platform::View& view);
// When the view's layer has sublayers already: inserts beneath them a layer of that colour and
// opacity covering the view's bounds, anchored at its top left. Answers the new layer (or null).
platform::LayerPtr insertBackgroundLayerColor(platform::View& view, const platform::Color& color, double opacity);

}  // namespace QZRAdditions
