#include "AudioUtils/RemoteCueFeed.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/MusicMixer.h"

RemoteCueFeed::RemoteCueFeed(std::shared_ptr<MusicMixer> mixer, std::function<Headphones*()> link)
    : mixer_(mixer), link_(std::move(link)), buffers_(kBufferCount * kBlockFrames * 2) {
    if (!link_) link_ = [] { return &AppServices::appDelegate().headphones(); };
    // A deck that forgets its cue position has the mixer reset the receiver's queue: through
    // this feed's link, so that each switch sends exactly one reset.
    if (mixer) mixer->setHeadphonesLink(link_);
}

RemoteCueFeed::~RemoteCueFeed() {
    stop();
    if (auto mixer = mixer_.lock()) mixer->setHeadphonesLink({});
}

void RemoteCueFeed::start() {
    stop();
    stopping_.store(false);
    thread_ = std::thread([this] { threadProc(); });
}

void RemoteCueFeed::stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
}

void RemoteCueFeed::threadProc() {
    while (!stopping_.load()) {
        auto mixer = mixer_.lock();
        if (!mixer) return;
        // A bounded wait, so a stop is seen without a wake-up of its own. Before the mixer has its
        // descriptor (not initialised yet) poll() ignores the entry and still waits the timeout,
        // so the thread idles instead of spinning.
        pollfd p{mixer->headphoneCueFd(), POLLIN, 0};
        int fd = p.fd;
        mixer.reset();
        if (poll(&p, 1, 50) <= 0 || fd < 0) continue;
        mixer = mixer_.lock();
        if (!mixer) return;
        uint64_t drained;  // an eventfd read takes the whole count at once
        if (::read(fd, &drained, sizeof drained) < 0) {
        }
        while (uint32_t frames = mixer->takeHeadphoneCueFrames()) processFrames(frames);
    }
}

void RemoteCueFeed::processFrames(uint32_t frames) {
    auto mixer = mixer_.lock();
    if (!mixer) return;
    Channel* a = mixer->getChannel(0);
    Channel* b = mixer->getChannel(1);
    if (!a || !b) return;
    Headphones* link = link_();
    if (!link || !link->connectedToHeadphones()) {
        for (Channel* deck : {a, b})
            if (deck->cueingOnHeadphones()) deck->resetHeadphoneCueingPosition();
        return;
    }
    // The deck being faded out is the one cued.
    Channel* cued = mixer->crossFaderPosition() < 0.5f ? b : a;
    Channel* heard = cued == a ? b : a;
    // A deck that was cueing and stops (the cue switched decks, or the cued deck fell silent)
    // forgets its cue position; that reset reaches the receiver once, through the mixer's
    // resetHeadphoneBuffers.
    if (heard->cueingOnHeadphones()) heard->resetHeadphoneCueingPosition();
    if (!cued->isAudible()) {
        if (cued->cueingOnHeadphones()) cued->resetHeadphoneCueingPosition();
        return;
    }
    Headphones::StreamFormat format;
    while (frames > 0) {
        uint32_t n = std::min(frames, kBlockFrames);
        short* buffer = buffers_.data() + nextBuffer_ * kBlockFrames * 2;
        nextBuffer_ = (nextBuffer_ + 1) % kBufferCount;
        double date = 0;
        uint32_t got = cued->getHeadphoneCueingPackets(buffer, n, &date);
        if (got == 0) break;
        link->sendAudio(buffer, got, date, format);
        frames -= std::min(frames, got);
        if (got < n) break;
    }
}
