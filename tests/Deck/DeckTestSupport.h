// Shared set-up for the deck tests: a provider factory for synthetic and real track files,
// track records, channels without threads on a FakeMixer, and an offline render loop that
// drives the channel the way the mixer's render callback and audio timers do.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AudioUtils/Channel.h"
#include "AudioUtils/ExtendedAudioFileProvider.h"
#include "Library/MediaItem.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/RenderThread.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "tests/Deck/fakes/FakeMixer.h"
#include "tests/Deck/fakes/SyntheticProvider.h"

namespace decktest {

// Frames in a second of the tests' material (44.1 kHz).
inline constexpr int64_t kSecond = 44100;

// Paths naming "synthetic-<frames>" open a SyntheticProvider of that many frames; any other path
// is decoded from the file.
inline void installProviderFactory() {
    MediaItem::setAudioProviderFactory([](const std::string& path, std::shared_ptr<ChannelAudioProvider>& out) -> int32_t {
        auto pos = path.find("synthetic-");
        if (pos != std::string::npos) {
            long long frames = std::atoll(path.c_str() + pos + 10);
            // "-cut<N>": reads stop after N frames; "-quiet<N>": silence from frame N on;
            // "-lead<N>": silence before frame N.
            auto option = [&path](const char* key) -> long long {
                auto k = path.find(key);
                return k == std::string::npos ? -1 : std::atoll(path.c_str() + k + std::strlen(key));
            };
            out = std::make_shared<SyntheticProvider>(frames, option("-cut"), option("-quiet"), option("-lead"));
            return 0;
        }
        auto p = std::make_shared<ExtendedAudioFileProvider>();
        out = p;
        return p->openFile(path);
    });
}

inline MediaItemPtr syntheticItem(int64_t frames, const std::string& title = "Synthetic") {
    auto item = MediaItem::init();
    item->setFileName("synthetic-" + std::to_string(frames));
    item->setFileType(std::string("wav"));
    item->setTitle(title);
    item->setArtist(std::string("Tester"));
    item->setDuration(double(frames) / 44100.0);
    return item;
}

// A private documents folder for a benchmark run, made (and made the documents folder) on the
// first call; later calls answer the same folder whatever their tag.
inline const std::string& benchDocumentsFolder(const std::string& tag) {
    static const std::string dir = [&tag] {
        std::string d = platform::paths::tempBase() + "/" + tag + "-" + platform::newUuid();
        platform::files::createDirectory(d, true, 0700);
        platform::paths::setDocumentsFolder(d);
        return d;
    }();
    return dir;
}

// A track record whose audio file is <documents>/tracks/<name>.<type> (the caller writes it).
inline MediaItemPtr fileItem(const std::string& name, const std::string& type = "wav") {
    auto item = MediaItem::init();
    item->setFileName(name);
    item->setFileType(type);
    item->setTitle(name);
    item->setArtist(std::string("Tester"));
    platform::files::createDirectory(MediaItem::documentsPath(), true, 0700);
    return item;
}

// Without the crossfade at jumps (crossfadeJumps), so that every rendered frame is a frame of the
// track; tests of what is heard at a jump turn it on.
inline ChannelOptions inlineOptions(double bufferSeconds = 10.0, bool crossfadeJumps = false) {
    ChannelOptions o;
    o.startThreads = false;
    o.bufferSeconds = bufferSeconds;
    o.crossfadeJumps = crossfadeJumps;
    return o;
}

// Renders like the mixer: cycles of `cycle` frames with host times that follow the frames, a
// read wake-up after about every 4096 frames, the render requests served after each cycle.
class OfflineRenderer {
public:
    explicit OfflineRenderer(Channel& channel, uint64_t hostStart = 5'000'000'000ull)
        : channel_(channel), host_(hostStart) {}

    std::vector<short> render(uint64_t frames, uint32_t cycle, bool serve = true) {
        std::vector<short> out(frames * 2);
        uint64_t done = 0;
        while (done < frames) {
            uint32_t n = uint32_t(std::min<uint64_t>(cycle, frames - done));
            platform::AudioTimeStamp ts;
            ts.mSampleTime = double(sampleTime_);
            ts.mHostTime = host_;
            ts.mFlags = platform::kAudioTimeStampSampleTimeValid | platform::kAudioTimeStampHostTimeValid;
            {
                // Marks the call as a render cycle (the allocation counter watches these).
                platform::RenderThreadScope scope;
                channel_.getCanonicalPackets(out.data() + done * 2, n, &ts);
            }
            done += n;
            sampleTime_ += n;
            host_ += uint64_t(double(n) / 44100.0 * 1e9);
            sinceWake_ += n;
            if (serve) {
                channel_.serviceRenderRequests();
                if (sinceWake_ >= 4096) {
                    sinceWake_ = 0;
                    channel_.signalFileRead();
                }
            }
        }
        return out;
    }
    uint64_t hostTime() const { return host_; }

private:
    Channel& channel_;
    uint64_t host_;
    uint64_t sampleTime_ = 0;
    uint64_t sinceWake_ = 0;
};

// Makes a WAVE file with sox; answers false when sox is missing or fails.
inline bool soxMake(const std::string& path, const std::string& synth) {
    std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " + synth + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

// Every frame of a file, decoded by a fresh provider.
inline std::vector<short> decodeAll(const std::string& path) {
    ExtendedAudioFileProvider p;
    std::vector<short> all;
    if (p.openFile(path) != 0) return all;
    p.seekToRelativePosition(0.0);
    std::vector<short> buf(16384 * 2);
    for (;;) {
        uint32_t n = 16384;
        if (p.readAudioSampleFrames(&n, buf.data()) != 0 || n == 0) break;
        all.insert(all.end(), buf.begin(), buf.begin() + n * 2);
    }
    all.resize(size_t(p.totalFrameCount()) * 2);
    return all;
}

}  // namespace decktest
