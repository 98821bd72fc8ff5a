// headphones_peer: a headphones device in a process of its own, for the two-process tests. It
// publishes itself (the loopback registry named by QV_SERVICE_REGISTRY), receives the cue stream
// and records what its player plays to a WAVE file through the null output.
//   headphones_peer OUT.wav SECONDS
// Prints "start <date>" (the date of the recording's first sample, seconds since 2001) and
// "published", "connected", "synced" as they happen; ends after SECONDS or on SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "EarphoneCueing/EarphoneConnectionServer.h"
#include "platform/audio/WaveFileWriter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

struct Peer : EarphoneConnectionServerDelegate, EarphoneInputConnectionDelegate {
    std::shared_ptr<EarphoneInputConnection> connection;
    bool synced = false;
    void earphoneConnectionServer(EarphoneConnectionServer*, std::shared_ptr<EarphoneInputConnection> c) override {
        connection = c;
        c->setDelegate(this);
        std::printf("connected\n");
        std::fflush(stdout);
    }
    void earphoneConnectionServer(EarphoneConnectionServer*, const platform::ServiceRecord& r) override {
        std::printf("published %s\n", r.name.c_str());
        std::fflush(stdout);
    }
    void earphoneInputConnectionClosedByMixer(EarphoneInputConnection*, const platform::NetError*) override {}
    void earphoneInputConnectionConnectionTrouble(EarphoneInputConnection*, const platform::NetError* e) override {
        std::printf("trouble %s\n", e ? e->description.c_str() : "");
        std::fflush(stdout);
    }
    void earphoneInputConnectionDidClose(EarphoneInputConnection*, const platform::NetError*) override {}
    void earphoneInputConnectionActive(EarphoneInputConnection* c) override {
        if (synced) return;
        synced = true;
        std::printf("synced %.6f\n", c->clockDiff());
        std::fflush(stdout);
    }
};
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: headphones_peer OUT.wav SECONDS\n");
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    platform::RunLoop::setMainThread();
    auto writer = std::make_shared<platform::WaveFileWriter>();
    if (writer->create(argv[1]) != platform::kAudioNoErr) return 1;
    AQPlayer::setDefaultOutput(platform::AudioQueue::Output::Null, writer);
    AQPlayer& player = EarphoneInputConnection::sharedPlayer();
    double current = 0;
    player.queue()->getCurrentTime(&current);
    std::printf("start %.6f\n", platform::Date::now().secondsSinceReferenceDate - current / AQPlayer::kSampleRate);
    std::fflush(stdout);
    Peer peer;
    EarphoneConnectionServer server;
    server.setDelegate(&peer);
    if (!server.start()) return 1;
    double seconds = std::atof(argv[2]);
    auto end = platform::hostTime() + uint64_t(seconds * 1e9);
    while (!gStop && platform::hostTime() < end) platform::RunLoop::main().runOnce(0.05);
    server.stop();
    peer.connection.reset();
    EarphoneInputConnection::terminate();
    writer->close();
    return 0;
}
