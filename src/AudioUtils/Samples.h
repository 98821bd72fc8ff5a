// Samples: the catalogue of sound effects. It makes the built-in effects (application resources)
// and, once the effects pack is installed in the tracks folder, the pack's effects, and groups the
// samples made from them into the sections the lists show. The section "Mix samples" is not
// shown: it is the pool from which auto-mix draws a transition.
//
// Threads: made on first use (any thread); the effects pack is added on the main thread when
// "effectsPackDownloadComplete" arrives; the lists read on the main thread and auto-mix draws
// its random mix sample, and measures the mix samples ahead, on the mixer's work thread. The
// catalogue's own lists are guarded by one mutex (never held while calling out), the sections
// guard themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "AudioUtils/SamplesSection.h"

class MixSample;
class MediaItem;
using MediaItemPtr = std::shared_ptr<MediaItem>;
namespace platform {
struct Notification;
}

class Samples : public std::enable_shared_from_this<Samples> {
public:
    static constexpr const char* kEffectsPackFolder = "effectsPack1";

    // The process's catalogue, made on first use.
    static std::shared_ptr<Samples> getSamples();
    // The process's catalogue once it is made, else null (it is not made here).
    static std::shared_ptr<Samples> existing();
    // A new catalogue, built as the process's is (tests make their own).
    static std::shared_ptr<Samples> init();
    ~Samples();
    Samples(const Samples&) = delete;
    Samples& operator=(const Samples&) = delete;

    // --- Building ----------------------------------------------------------------------------
    void initSamples();
    void setupEffectsPack1();
    void setupSections();
    // A pack effect track: fileName = folder + "/" + title; appended to arrMediaItems.
    MediaItemPtr createEffectMediaItem(const std::string& title, const std::string& path, double duration);
    // A pack effect track in the pack's folder and a plain sample of that title added to section.
    void addSimpleSample(const std::string& title, const SamplesSectionPtr& section, double duration);

    // Main thread: adds the pack once it is installed and its section does not exist yet.
    void onEffectsPackDownloadCompleted(const platform::Notification& notification);

    // --- What the lists and auto-mix read (any thread) ------------------------------------------
    // The shown sections that hold at least one sample, in order (a new list each time).
    std::vector<SamplesSectionPtr> validSections() const;
    size_t validSectionCount() const { return validSections().size(); }
    // Null out of range.
    SamplesSectionPtr getSection(size_t i) const;
    SamplePtr getSampleFromSection(size_t section, size_t row) const;
    // A random entry of "Mix samples"; null when it is empty. With QUORVANE_MIX_SAMPLES_FROM=N set
    // (a number), the entries come in the section's order instead, from the Nth (0 the first) and
    // round again, so that a run hears each transition sample in a known turn.
    std::shared_ptr<MixSample> getRandomMixSample();
    // Finds where the first transition sample of "Mix samples" not measured yet begins and ends
    // (MixSample::measureAudiblePart: its file is read) and answers true; false when every one
    // was measured already. Auto-mix's periodic test calls it on the mixer's work thread, one
    // sample a turn, so that the main thread never reads the files for it nor waits for the
    // measuring's lock (a sample started from the lists before it was measured is started on
    // that thread too). Not the render thread.
    bool measureNextMixSample();

    std::vector<MediaItemPtr> arrMediaItems() const;
    std::vector<SamplesSectionPtr> arrSections() const;
    SamplesSectionPtr artistSoundEffects() const;
    SamplesSectionPtr effectsPack1() const;
    SamplesSectionPtr spinbackSamples() const;
    SamplesSectionPtr scratchSamples() const;
    SamplesSectionPtr sirensSamples() const;
    SamplesSectionPtr spokenWordSamples() const;
    SamplesSectionPtr mixSamples() const;
    uint32_t rewindEffectsCount() const;
    uint32_t mixSampleEffectsCount() const;

private:
    Samples();
    // A built-in effect track (an application resource).
    MediaItemPtr builtinEffect(const std::string& title, const std::string& fileName, double duration);
    MediaItemPtr effectMediaItem(const std::string& title, const std::string& fileName, double duration, bool resource);

    mutable std::mutex mutex_;
    std::vector<MediaItemPtr> _arrMediaItems;
    std::vector<SamplesSectionPtr> _arrSections;
    SamplesSectionPtr _artistSoundEffects;
    SamplesSectionPtr _effectsPack1;
    SamplesSectionPtr _spinbackSamples;
    SamplesSectionPtr _scratchSamples;
    SamplesSectionPtr _sirensSamples;
    SamplesSectionPtr _spokenWordSamples;
    SamplesSectionPtr _mixSamples;
    uint32_t _rewindEffectsCount = 0;
    uint32_t _mixSampleEffectsCount = 0;
    std::atomic<bool> mixSamplesMeasured_{false};  // every entry of "Mix samples" is measured
    std::mt19937 random_;  // under mutex_
    long nextInTurn_ = -1;  // under mutex_: the next entry taken in turn; < 0: at random
};
