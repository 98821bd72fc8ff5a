// MPMediaItemDurationFilter: passes the songs whose duration is known and lies within
// [_minDur, _maxDur] seconds, both ends included.
#pragma once

#include <memory>

#include "Library/MPMediaItemFilter.h"

class MPMediaItemDurationFilter : public MPMediaItemFilter {
public:
    MPMediaItemDurationFilter(double minDurSec, double maxDurSec) : _minDur(minDurSec), _maxDur(maxDurSec) {}
    static std::shared_ptr<MPMediaItemDurationFilter> initWithMin(double minDurSec, double andMaxSec) {
        return std::make_shared<MPMediaItemDurationFilter>(minDurSec, andMaxSec);
    }
    bool mediaItemAccepted(const platform::media::MediaLibraryItem& item) const override {
        auto d = item.playbackDuration();
        return d && _minDur <= *d && *d <= _maxDur;
    }

private:
    double _minDur;  // seconds
    double _maxDur;  // seconds
};
