// MPMediaItemUnprotectedFilter: passes the songs that can be exported (they have an asset URL).
#pragma once

#include "Library/MPMediaItemFilter.h"

class MPMediaItemUnprotectedFilter : public MPMediaItemFilter {
public:
    bool mediaItemAccepted(const platform::media::MediaLibraryItem& item) const override {
        return item.hasAssetURL();
    }
};
