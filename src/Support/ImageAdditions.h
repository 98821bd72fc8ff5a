// Aspect-fill scaling and resolution-independent loading (the image group "TPAdditions").
// Any thread.
#pragma once

#include <string>

#include "platform/graphics/Image.h"

namespace TPAdditions {

// The image scaled to cover W x H keeping its aspect ratio, centred, the overflow cut off; a new
// W x H image at scale 1. nullptr for no image or a size that is not positive.
platform::ImagePtr imageByScalingAndCroppingForSize(const platform::ImagePtr& image, platform::Size size);
// The rectangle (points) at which imageByScalingAndCroppingForSize draws an image of `imageSize`.
platform::Rect scalingAndCroppingRect(platform::Size imageSize, platform::Size size);
// On a screen of scale exactly 2, "<name>@2x.<ext>" beside the path when it exists (scale 2);
// else the file itself (scale 1); else nullptr.
platform::ImagePtr initWithContentsOfResolutionIndependentFile(const std::string& path);
platform::ImagePtr imageWithContentsOfResolutionIndependentFile(const std::string& path);

}  // namespace TPAdditions
