// TurntableLabelImages: the turntable's shared images and sizes, and the drawing of a track's two
// label images (the whole record with the cover on its label, and the cover in a CD deck's jog
// wheel). The platter view (TurntableView) answers its class operations with these; they live
// beside the track record because the record draws its labels when it is read from the library
// file, long before any platter view exists, and the library layer cannot reach the views.
//
// Threads: any. The shared images and sizes are set up once, on first use, by device kind; each
// mask is made once per screen scale on first use under a lock; drawing uses contexts of its own
// and reads only the shared images, so two tracks may be drawn at once.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

class MediaItem;

class TurntableLabelImages {
public:
    // Tracks whose label images stay in memory (two images of about 1.6 MB each at scale 2):
    // the least recently used beyond these let go of theirs, so a large library with covers
    // stays flat in memory. The files stay and serve the next request.
    static constexpr size_t kTracksWithLabelsInMemory = 32;
    // A track's label images were used (drawn, read or served from memory). Any thread; called
    // without the track's lock held (the track it evicts is locked on the way).
    static void labelsUsed(const std::shared_ptr<MediaItem>& item);
    // Tracks counted as holding label images in memory now.
    static size_t tracksWithLabelsInMemory();

    // The record image's size (points).
    static platform::Size vinylImageSize();
    // The label disc of the record (points): 97 x 97 on the tablet, 48 x 48 on the phone.
    static platform::Size vinylLabelSize();
    // The CD deck's centre image (points); the label size until setCDJLabelSize replaces it.
    static platform::Size cdjImageSize();
    static void setCDJLabelSize(platform::Size size);
    // The CD-deck size when it is wider than the vinyl label, else the vinyl label size.
    static platform::Size maximumLabelSize();
    // The main screen's scale: label images are drawn at it.
    static float trackImageScale();
    // Points between the record's rim and the start of its grooveless band.
    static double ringInset();

    // The shared images by role (none when the resource is missing).
    static platform::ImagePtr recordImage();
    static platform::ImagePtr mattImage();
    static platform::ImagePtr cdjOuterImage();
    static platform::ImagePtr spindleImage();

    // The label rectangle and the spindle rectangle, centred in the record (points).
    static platform::Rect labelRect();
    static platform::Rect spindleRect();

    // The vinyl label image: the record drawn over the whole size, the round cover in the label
    // rectangle, then cut by the vinyl mask (the outer ring and the label stay; the band between
    // them and the spindle hole become transparent). Pixels = size x trackImageScale, marked with
    // that scale. None when a side is 0.
    static platform::ImagePtr createVinylTrackImage(MediaItem& item, platform::Size size);
    // The CD-deck label image: the square cover, cut round by the cover mask, over the whole size.
    static platform::ImagePtr createCDJTrackImage(MediaItem& item, platform::Size size);

    // The cover mask ("cover_art_mask.png" as an image mask: dark shows the cover).
    static platform::ImagePtr coverMask();
    // The vinyl mask at a scale: ceil(record x scale) pixels square, grey used as alpha.
    static platform::ImagePtr vinylMask(double scale);
};
