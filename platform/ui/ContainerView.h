// A plain view that calls back when it lays out its subviews (containers use it for their frames).
#pragma once

#include <functional>

#include "platform/ui/View.h"

namespace platform {

class ContainerView : public View {
public:
    using View::View;
    std::string className() const override { return "UIView"; }
    std::function<void()> onLayout;
    void layoutSubviews() override { if (onLayout) onLayout(); }
};

}  // namespace platform
