// SamplesSection: one titled group of samples as the lists show it. Type 2 marks the spinbacks
// section, whose rows offer a choice of deck; every other section is type 1.
//
// Threads: sections are filled on the main thread (at start and when the effects pack arrives)
// and read by the lists on the main thread and by auto-mix on the mixer's work thread, so the list
// is guarded by a mutex; readers get copies or single elements.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AudioUtils/Sample.h"

class SamplesSection;
using SamplesSectionPtr = std::shared_ptr<SamplesSection>;

class SamplesSection {
public:
    static constexpr int kTypeDeckChoice = 2;
    static constexpr int kTypePlain = 1;

    // initWithName:samples:type: (copies the list).
    static SamplesSectionPtr initWithName(std::string name, const std::vector<SamplePtr>& samples, int type);
    SamplesSection(std::string name, std::vector<SamplePtr> samples, int type);

    size_t count() const;
    // Null when out of range.
    SamplePtr objectAtIndex(size_t i) const;
    void addSample(SamplePtr sample);
    void addSamples(const std::vector<SamplePtr>& samples);
    // A copy of the list, for enumeration.
    std::vector<SamplePtr> samples() const;
    const std::string& sectionName() const { return _sectionName; }
    int sectionType() const { return _type; }

private:
    mutable std::mutex mutex_;
    std::vector<SamplePtr> _samples;
    const std::string _sectionName;
    const int _type;
};
