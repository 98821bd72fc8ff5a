// SimpleSample: an effect that just plays over the mix on the sample player; the decks are not
// touched. Tapping it again while it plays starts it again from its beginning.
#pragma once

#include "AudioUtils/Sample.h"

class SimpleSample : public Sample {
public:
    static std::shared_ptr<SimpleSample> init(MediaItemPtr sample, std::string name) {
        return std::make_shared<SimpleSample>(std::move(sample), std::move(name));
    }
    using Sample::Sample;

    // Caller's thread. An effect the player cannot open is not played.
    void start() override;
};
