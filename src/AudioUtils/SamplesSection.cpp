/*
 * Guards one growing list of samples with a mutex. Each read or append takes the lock for itself,
 * so a count may already be out of date when the next call runs.
 */
#include "AudioUtils/SamplesSection.h"

SamplesSectionPtr SamplesSection::initWithName(std::string name, const std::vector<SamplePtr>& samples, int type) {
    return std::make_shared<SamplesSection>(std::move(name), samples, type);
}

SamplesSection::SamplesSection(std::string name, std::vector<SamplePtr> samples, int type)
    : _samples(std::move(samples)), _sectionName(std::move(name)), _type(type) {}

size_t SamplesSection::count() const {
    std::lock_guard<std::mutex> l(mutex_);
    return _samples.size();
}

// The bounds check and the element copy share one lock, so an append cannot move the storage
// between them. With 3 samples, index 3 gives null.
SamplePtr SamplesSection::objectAtIndex(size_t i) const {
    std::lock_guard<std::mutex> l(mutex_);
    return i < _samples.size() ? _samples[i] : nullptr;
}

void SamplesSection::addSample(SamplePtr sample) {
    if (!sample) return;
    std::lock_guard<std::mutex> l(mutex_);
    _samples.push_back(std::move(sample));
}

void SamplesSection::addSamples(const std::vector<SamplePtr>& samples) {
    std::lock_guard<std::mutex> l(mutex_);
    for (const auto& s : samples)
        if (s) _samples.push_back(s);
}

std::vector<SamplePtr> SamplesSection::samples() const {
    std::lock_guard<std::mutex> l(mutex_);
    return _samples;
}
