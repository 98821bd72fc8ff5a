// LandscapeCrossfader: the crossfader of the iPhone landscape mixer; its travel stops half a thumb
// from either end.
#pragma once

#include "Mixer/CrossFader.h"

class LandscapeCrossfader : public CrossFader {
public:
    using CrossFader::CrossFader;
    std::string className() const override { return "LandscapeCrossfader"; }

protected:
    void setImages() override;
    void setMargins() override;
};
