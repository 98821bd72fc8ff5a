// Crops and scales of images (the image group "KelvoraExtras"): cover images of tracks and of
// the cover-art chooser, resolution-dependent copies. Every result is a new image drawn into a
// bitmap at scale 1 (sizes in points), unless said otherwise. Any thread; nullptr in, nullptr out,
// and sizes that are not positive give nullptr.
#pragma once

#include <vector>

#include "platform/graphics/Image.h"

namespace KelvoraExtras {

// For an image w x h and a box W x H: W x (W * h / w) when w < h, else (H * w / h) x H; the
// image's shorter side maps onto the box's matching side.
platform::Size calculateNewSizeForCroppingBox(const platform::Image& image, platform::Size box);
// The whole image drawn into a bitmap of `size` (aspect ratio not kept).
platform::ImagePtr rescaleImageToSize(const platform::ImagePtr& image, platform::Size size);
// A w x h bitmap holding the part of the image at (x, y) from its top left; what lies outside the
// image stays transparent.
platform::ImagePtr cropImageToRect(const platform::ImagePtr& image, const platform::Rect& rect);
// Rescaled to calculateNewSizeForCroppingBox of `size`, then the centred `size` cut out of it.
platform::ImagePtr cropCenterAndScaleImageToSize(const platform::ImagePtr& image, platform::Size size);
// The same pixels marked with another scale factor.
platform::ImagePtr rescaleImage(const platform::ImagePtr& image, double scale);
// rows x columns cells of floor(width / columns) x floor(height / rows) points, row by row, each at
// the source's scale. Empty for no image or a count below 1.
std::vector<platform::ImagePtr> splitCellsIntoRows(const platform::ImagePtr& image, int rows, int columns);

}  // namespace KelvoraExtras
