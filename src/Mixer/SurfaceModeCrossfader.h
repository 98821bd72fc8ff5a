// SurfaceModeCrossfader: the crossfader of the iPhone surface mixer.
#pragma once

#include "Mixer/CrossFader.h"

class SurfaceModeCrossfader : public CrossFader {
public:
    using CrossFader::CrossFader;
    std::string className() const override { return "SurfaceModeCrossfader"; }

protected:
    void setImages() override;
};
