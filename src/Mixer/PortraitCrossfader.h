// PortraitCrossfader: the crossfader of the iPhone portrait mixer.
#pragma once

#include "Mixer/CrossFader.h"

class PortraitCrossfader : public CrossFader {
public:
    using CrossFader::CrossFader;
    std::string className() const override { return "PortraitCrossfader"; }

protected:
    void setImages() override;
};
