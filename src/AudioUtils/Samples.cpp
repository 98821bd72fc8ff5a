/*
 * Builds the effect catalogue from two constant tables and answers the queries of the lists and of
 * auto-mix. The built-in effects must come first, because the pack adds samples to sections they
 * create, and setupSections() comes last, because it takes a snapshot of the sections existing
 * then. A pack downloaded later repeats the last two steps. Readers copy a pointer or a list under
 * the mutex and work on the copy after releasing it.
 */
#include "AudioUtils/Samples.h"

#include <cstdlib>

#include "AudioUtils/MixSample.h"
#include "AudioUtils/RewindEffect.h"
#include "AudioUtils/SimpleSample.h"
#include "Library/MediaItem.h"
#include "Support/UserData.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"

namespace {

// The file name is the key by which initSamples() finds an effect, so it must be unique; titles
// may repeat, as "Touch record" does. The title goes to the track only: the samples get names of
// their own, so the track "Yo!" is listed as "Yo".
struct BuiltinEffect {
    const char* title;
    const char* fileName;
    double duration;  // seconds
};

// In the order arrMediaItems lists them.
constexpr BuiltinEffect kBuiltinEffects[] = {
    {"Drum cut", "fast_drum_cut", 2},
    {"Short rewind", "spinback_short", 1},
    {"Long rewind", "spinback_long", 2},
    {"Touch record", "touch_record", 2},
    {"Touch record", "touch_record3", 2},
    {"Fast record touch", "hand_on_record1", 1},
    {"Medium spinback", "Spinback", 2},
    {"Slow scratch", "slow_scratch", 2},
    {"Fast scratch", "fast_scratch11", 2},
    {"Very fast scratch", "very_fast_scratch", 2},
    {"Party Horn", "party_horn", 1},
    {"Alien Horn", "AlienHorn", 1},
    {"Long Horn", "Horn 1.1", 3},
    {"Long Horn 1", "Horn 2.1", 3},
    {"Ship Horn", "horn", 2},
    {"Low Ship Horn", "lowhorn", 2},
    {"Yo!", "yo", 2.54},
    {"This DJ is out of his mind", "thisdj", 3.36},
    {"This one for all the sexy ladies", "sexy", 4},
};

// Where a pack effect's plain sample goes.
enum class PlainTo { None, Pro, Sirens, Spoken };

// The title is also the last part of the track's file name, so rewording it changes which file is
// looked for. To change only the listed name of the plain sample, set plainName: "Re Mix" keeps
// its file and is listed as "Remix".
struct PackEffect {
    const char* title;
    double duration;        // seconds
    PlainTo plain;
    const char* plainName;  // null: the title
    bool rewind;            // a rewind effect in the spinbacks section too
};

constexpr PackEffect kPackEffects[] = {
    {"Alien alarm", 2, PlainTo::Sirens, nullptr, true},
    {"Aliens", 3, PlainTo::Sirens, nullptr, false},
    {"Laser gun", 5, PlainTo::Sirens, nullptr, false},
    {"Low rider", 3, PlainTo::Pro, nullptr, true},
    {"Ohhh", 1, PlainTo::Pro, nullptr, true},
    {"Re Mix", 1, PlainTo::Spoken, "Remix", false},
    {"Reggae drum fill", 2, PlainTo::Pro, nullptr, true},
    {"This is serious", 3, PlainTo::Spoken, nullptr, false},
    {"Yes", 1, PlainTo::Spoken, nullptr, false},
    {"Your funky DJ", 1, PlainTo::Spoken, nullptr, false},
    {"Let the bass kick", 1, PlainTo::Spoken, nullptr, false},
    {"Breaking glass 1", 2, PlainTo::Pro, nullptr, true},
    {"Breaking glass 2", 2, PlainTo::Pro, nullptr, true},
    {"Drill baby drill", 7, PlainTo::Pro, nullptr, true},
    {"Intel", 3, PlainTo::Sirens, "intel", false},
    {"Jet 1", 10, PlainTo::Pro, nullptr, true},
    {"Ray gun", 8, PlainTo::Sirens, nullptr, false},
    {"Rotating blades", 5, PlainTo::Pro, nullptr, true},
    {"Vinyl static", 10, PlainTo::Pro, nullptr, true},
};

// Guards only the gShared pointer; the contents of a catalogue are under its own mutex_.
std::mutex gSharedMutex;
std::shared_ptr<Samples> gShared;

}  // namespace

std::shared_ptr<Samples> Samples::getSamples() {
    std::lock_guard<std::mutex> l(gSharedMutex);
    // The lock is held through the whole build, so two first callers can't make two catalogues.
    // Nothing that init() runs may call getSamples() or existing(), since this mutex is not
    // recursive.
    if (!gShared) gShared = init();
    return gShared;
}

std::shared_ptr<Samples> Samples::existing() {
    std::lock_guard<std::mutex> l(gSharedMutex);
    return gShared;
}

std::shared_ptr<Samples> Samples::init() {
    // The constructor is private, which std::make_shared could not reach.
    std::shared_ptr<Samples> s(new Samples());
    s->initSamples();
    if (UserData::userData()->isEffectsPackInstalled()) s->setupEffectsPack1();
    s->setupSections();
    // A shared pointer in the observer would keep the catalogue alive for as long as it is
    // registered, and the destructor, which removes the observer, would not run.
    std::weak_ptr<Samples> weak = s;
    platform::NotificationCenter::defaultCenter().addObserver(
        s.get(), "effectsPackDownloadComplete", nullptr, [weak](const platform::Notification& n) {
            if (auto self = weak.lock()) self->onEffectsPackDownloadCompleted(n);
        });
    return s;
}

Samples::Samples() : random_(std::random_device{}()) {
    _arrMediaItems.reserve(20);
    if (const char* from = std::getenv("QUORVANE_MIX_SAMPLES_FROM"); from && *from) {
        char* end = nullptr;
        long n = std::strtol(from, &end, 10);
        // The whole text must be a number: "3" starts at the fourth entry, while "3x" and "-1"
        // leave nextInTurn_ at -1 and the draw random.
        if (end && *end == '\0' && n >= 0) nextInTurn_ = n;
    }
}

Samples::~Samples() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

bool Samples::measureNextMixSample() {
    // The acquire pairs with the release below; once the flag is set, later calls skip the walk
    // over the section.
    if (mixSamplesMeasured_.load(std::memory_order_acquire)) return false;
    if (SamplesSectionPtr mixes = mixSamples())
        for (const SamplePtr& s : mixes->samples())
            if (auto m = std::dynamic_pointer_cast<MixSample>(s); m && !m->audiblePartMeasured()) {
                m->measureAudiblePart();
                return true;
            }
    // Reached only when the walk found nothing left to measure. The flag is not cleared again, so
    // mix samples have to be in the section before this point to be measured.
    mixSamplesMeasured_.store(true, std::memory_order_release);
    return false;
}

MediaItemPtr Samples::effectMediaItem(const std::string& title, const std::string& fileName, double duration,
                                      bool resource) {
    auto item = MediaItem::init();
    item->setTitle(title);
    item->setArtist(std::string());
    item->setFileName(fileName);
    item->setFileType(std::string("m4a"));
    item->setFileHash(std::string("1"));
    item->setDateCreated(platform::Date::now());
    item->setDuration(duration);
    item->setFileInResourceBundle(resource);
    // Locked only for the append, when the item is already filled in, so arrMediaItems() can't
    // hand out a half-made track. Callers must not hold mutex_ here.
    std::lock_guard<std::mutex> l(mutex_);
    _arrMediaItems.push_back(item);
    return item;
}

MediaItemPtr Samples::builtinEffect(const std::string& title, const std::string& fileName, double duration) {
    return effectMediaItem(title, fileName, duration, true);
}

MediaItemPtr Samples::createEffectMediaItem(const std::string& title, const std::string& path, double duration) {
    return effectMediaItem(title, path + "/" + title, duration, false);
}

void Samples::initSamples() {
    std::vector<MediaItemPtr> fx;
    // Keeps fx in table order, so that an index into kBuiltinEffects is also the index of its
    // track.
    for (const auto& e : kBuiltinEffects) fx.push_back(builtinEffect(e.title, e.fileName, e.duration));
    // Exact, case-sensitive match on the file name. An unknown name gives null and so a sample
    // without a track, which cueEffectOn() refuses; the names used below must therefore match the
    // table letter for letter.
    auto effect = [&](const char* fileName) -> MediaItemPtr {
        for (size_t i = 0; i < std::size(kBuiltinEffects); ++i)
            if (std::string(kBuiltinEffects[i].fileName) == fileName) return fx[i];
        return nullptr;
    };

    // The spinback kinds come in pairs over the same six effects.
    const char* spinbackEffects[] = {"spinback_short", "Spinback", "spinback_long",
                                     "hand_on_record1", "touch_record", "touch_record3"};
    const char* rewindNames[] = {"Spinback (short)", "Spinback (medium)", "Spinback (longer)",
                                 "Touch record and rewind (short)", "Touch record and rewind (medium)",
                                 "Touch record and rewind (long)"};
    const char* mixNames[] = {"Spinback and mix (short)", "Spinback and mix (medium)", "Spinback and mix (long)",
                              "Touch record and mix (short)", "Touch record and mix (medium)",
                              "Touch record and mix (long)"};
    std::vector<SamplePtr> rewinds, mixes;
    // The three arrays are read with one index and must stay aligned: i = 1 makes "Spinback
    // (medium)" and "Spinback and mix (medium)", both sharing the single track of "Spinback".
    for (size_t i = 0; i < 6; ++i) {
        rewinds.push_back(RewindEffect::init(effect(spinbackEffects[i]), rewindNames[i]));
        mixes.push_back(MixSample::init(effect(spinbackEffects[i]), mixNames[i]));
    }
    mixes.push_back(MixSample::init(effect("fast_drum_cut"), "Drum roll mix"));
    // This section gets 6 rewinds and 7 mixes, 13 samples. The mixes are the same objects as in
    // "Mix samples", so a source deck set or a measurement made through one section is seen
    // through the other.
    std::vector<SamplePtr> spinbacks = rewinds;
    spinbacks.insert(spinbacks.end(), mixes.begin(), mixes.end());

    auto plain = [&](std::initializer_list<std::pair<const char*, const char*>> rows) {
        std::vector<SamplePtr> list;
        for (const auto& [fileName, name] : rows) list.push_back(SimpleSample::init(effect(fileName), name));
        return list;
    };
    auto scratches = plain({{"slow_scratch", "Synth scratch (slow)"},
                            {"fast_scratch11", "Synth scratch (fast)"},
                            {"very_fast_scratch", "Synth scratch (very fast)"}});
    auto sirens = plain({{"party_horn", "Party horn"},
                         {"AlienHorn", "Aliens horn"},
                         {"Horn 1.1", "Long horn"},
                         {"Horn 2.1", "Long horn 1"},
                         {"horn", "Ship horn"},
                         {"lowhorn", "Low ship horn"}});
    auto spoken = plain({{"yo", "Yo"},
                         {"thisdj", "This DJ is out of his mind"},
                         {"sexy", "This one for all the sexy ladies"}});

    // Taken only now because builtinEffect() above locks the same mutex for each track.
    std::lock_guard<std::mutex> l(mutex_);
    _spinbackSamples = SamplesSection::initWithName("Spinbacks and rewinds", spinbacks, SamplesSection::kTypeDeckChoice);
    _scratchSamples = SamplesSection::initWithName("Scratches", scratches, SamplesSection::kTypePlain);
    _sirensSamples = SamplesSection::initWithName("Sirens and horns", sirens, SamplesSection::kTypePlain);
    _spokenWordSamples = SamplesSection::initWithName("Spoken word", spoken, SamplesSection::kTypePlain);
    _mixSamples = SamplesSection::initWithName("Mix samples", mixes, SamplesSection::kTypePlain);
    // Literal counts of the lists built above: six rewinds, and six mixes plus the drum roll.
    // Change them together with those lists.
    _rewindEffectsCount += 6;
    _mixSampleEffectsCount += 7;
}

// Needs initSamples() to have run, as the existing sections are used without a null check. It
// doesn't test for an earlier run: a second one would add every pack sample again, so callers
// check first.
void Samples::setupEffectsPack1() {
    std::vector<SamplePtr> pro, rewinds, sirens, spoken;
    for (const auto& e : kPackEffects) {
        MediaItemPtr item = createEffectMediaItem(e.title, kEffectsPackFolder, e.duration);
        // An effect marked for rewind yields two samples over one track: "Alien alarm" is a rewind
        // among the spinbacks and a plain sample among the sirens.
        if (e.rewind) rewinds.push_back(RewindEffect::init(item, e.title));
        SamplePtr s = SimpleSample::init(item, e.plainName ? e.plainName : e.title);
        switch (e.plain) {
        case PlainTo::Pro: pro.push_back(s); break;
        case PlainTo::Sirens: sirens.push_back(s); break;
        case PlainTo::Spoken: spoken.push_back(s); break;
        case PlainTo::None: break;
        }
    }
    std::lock_guard<std::mutex> l(mutex_);
    _effectsPack1 = SamplesSection::initWithName("Pro effects pack", pro, SamplesSection::kTypePlain);
    _spinbackSamples->addSamples(rewinds);
    _sirensSamples->addSamples(sirens);
    _spokenWordSamples->addSamples(spoken);
    // The number of kPackEffects rows whose rewind is true; it has to follow the table.
    _rewindEffectsCount += 10;
}

// Rebuilds the shown list from nothing, so it can be repeated without duplicates. The pack goes
// first: when it arrives, "Spinbacks and rewinds" moves from index 0 to 1.
void Samples::setupSections() {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<SamplesSectionPtr> shown;
    if (_effectsPack1) shown.push_back(_effectsPack1);
    if (_artistSoundEffects) shown.push_back(_artistSoundEffects);
    for (const auto& s : {_spinbackSamples, _scratchSamples, _sirensSamples, _spokenWordSamples}) shown.push_back(s);
    _arrSections = std::move(shown);
}

void Samples::addSimpleSample(const std::string& title, const SamplesSectionPtr& section, double duration) {
    MediaItemPtr item = createEffectMediaItem(title, kEffectsPackFolder, duration);
    // With a null section the track is still made and stays in arrMediaItems; only the sample is
    // left out.
    if (section) section->addSample(SimpleSample::init(item, title));
}

void Samples::onEffectsPackDownloadCompleted(const platform::Notification&) {
    // The notification also follows a failed download: only an installed pack is added, once.
    if (effectsPack1() || !UserData::userData()->isEffectsPackInstalled()) return;
    setupEffectsPack1();
    // Without this rebuild the new pack section would exist but not be shown; the samples added to
    // existing sections appear either way.
    setupSections();
}

std::vector<SamplesSectionPtr> Samples::validSections() const {
    std::vector<SamplesSectionPtr> valid;
    for (const auto& s : arrSections())
        if (s && s->count() > 0) valid.push_back(s);
    return valid;
}

// The index counts the non-empty sections, not the entries of arrSections(). The list is made anew
// on each call, so an index kept from before the pack arrived may name another section.
SamplesSectionPtr Samples::getSection(size_t i) const {
    auto valid = validSections();
    return i < valid.size() ? valid[i] : nullptr;
}

SamplePtr Samples::getSampleFromSection(size_t section, size_t row) const {
    SamplesSectionPtr s = getSection(section);
    return s ? s->objectAtIndex(row) : nullptr;
}

std::shared_ptr<MixSample> Samples::getRandomMixSample() {
    SamplesSectionPtr pool = mixSamples();
    size_t n = pool ? pool->count() : 0;
    // Also keeps the remainder below from dividing by zero.
    if (n == 0) return nullptr;
    size_t i;
    {
        std::lock_guard<std::mutex> l(mutex_);
        // In turn, with 7 entries and a start of 5, the draws are 5, 6, 0, 1. Both the counter and
        // the generator change on each draw, hence the lock.
        i = nextInTurn_ >= 0 ? size_t(nextInTurn_++) % n : size_t(random_()) % n;
    }
    return std::dynamic_pointer_cast<MixSample>(pool->objectAtIndex(i));
}

std::vector<MediaItemPtr> Samples::arrMediaItems() const {
    std::lock_guard<std::mutex> l(mutex_);
    return _arrMediaItems;
}

std::vector<SamplesSectionPtr> Samples::arrSections() const {
    std::lock_guard<std::mutex> l(mutex_);
    return _arrSections;
}

// Each getter copies the shared pointer under the lock, because setupEffectsPack1() may be
// assigning _effectsPack1 on another thread. The copy keeps the section alive for the caller.
#define QV_SECTION_GETTER(name, field)              \
    SamplesSectionPtr Samples::name() const {       \
        std::lock_guard<std::mutex> l(mutex_);      \
        return field;                               \
    }
QV_SECTION_GETTER(artistSoundEffects, _artistSoundEffects)
QV_SECTION_GETTER(effectsPack1, _effectsPack1)
QV_SECTION_GETTER(spinbackSamples, _spinbackSamples)
QV_SECTION_GETTER(scratchSamples, _scratchSamples)
QV_SECTION_GETTER(sirensSamples, _sirensSamples)
QV_SECTION_GETTER(spokenWordSamples, _spokenWordSamples)
QV_SECTION_GETTER(mixSamples, _mixSamples)
#undef QV_SECTION_GETTER

uint32_t Samples::rewindEffectsCount() const {
    std::lock_guard<std::mutex> l(mutex_);
    return _rewindEffectsCount;
}

uint32_t Samples::mixSampleEffectsCount() const {
    std::lock_guard<std::mutex> l(mutex_);
    return _mixSampleEffectsCount;
}
