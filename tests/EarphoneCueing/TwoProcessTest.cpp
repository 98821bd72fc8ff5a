// The mixing side in this process, the headphones in another (headphones_peer): the link found
// by name, the cue audio landing in the peer's recording with a measured delay and drift, and a
// reconnect once a killed peer is published again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "EarphoneCueing/RemoteHeadphones.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Application.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {

// A child process whose standard output is collected line by line.
class Peer {
public:
    Peer(const std::string& wav, double seconds) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            std::string secs = std::to_string(seconds);
            ::execl(QV_BINARY_DIR "/tests/EarphoneCueing/headphones_peer", "headphones_peer", wav.c_str(), secs.c_str(),
                    (char*)nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            std::string line;
            char c;
            while (::read(fd, &c, 1) == 1) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
                line.clear();
            }
            ::close(fd);
        });
    }
    ~Peer() {
        kill(SIGKILL);
        if (reader_.joinable()) reader_.join();
    }
    void kill(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int st;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }
    // The first line starting with prefix, or "".
    std::string line(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        for (auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }

private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(TwoProcesses, TheCueAudioLandsInTheHeadphonesRecordingAndTheLinkComesBack) {
    qvtest::TempDir dir;
    std::string registry = dir.path() + "/registry";
    ::mkdir(registry.c_str(), 0700);
    ::setenv(ServiceDirectory::kRegistryEnvironmentVariable, registry.c_str(), 1);
    text::setDeterministicMetrics(true);
    Application::shared().configure(DeviceIdiom::Pad, 1);
    auto until = [](const std::function<bool()>& pred, double s) { return qvtest::runMainUntil(pred, s); };

    auto peerA = std::make_unique<Peer>(dir.file("a.wav"), 60);
    ASSERT_TRUE(until([&] { return !peerA->line("published").empty(); }, 20));
    std::string startLine = peerA->line("start ");
    ASSERT_FALSE(startLine.empty());
    double recordingStart = std::stod(startLine.substr(6));

    auto mixing = std::make_shared<RemoteHeadphones>(RemoteHeadphones::MixerControl{});
    mixing->connectToRemoteHeadphones(nullptr);
    auto screen = mixing->connectToHeadphonesController();
    screen->beginAppearanceTransition(true, false);
    screen->endAppearanceTransition();
    ASSERT_TRUE(until([&] { return !screen->shownNames().empty(); }, 10));
    // Picked by name, as the user picks the row.
    std::string name = EarphoneConnectionServer::serviceNameForDevice();
    ASSERT_EQ(screen->shownNames(), std::vector<std::string>{name});
    screen->didSelectRowAtIndexPath(*screen->tableView, IndexPath{0, 0});
    ASSERT_TRUE(mixing->connectedToHeadphones());
    ASSERT_TRUE(until([&] { return !peerA->line("connected").empty(); }, 10));

    // Two and a half seconds of cue blocks, as the engine hands them over: 4096 frames each,
    // 0.25 s ahead, every block a different level so the recording shows which one played.
    std::vector<double> named;
    std::vector<short> frames(4096 * 2);
    auto begin = std::chrono::steady_clock::now();
    double first = Date::now().secondsSinceReferenceDate + 0.25;
    for (int k = 0; k < 27; ++k) {
        double t = first + k * 4096 / 44100.0;
        std::fill(frames.begin(), frames.end(), short(1000 + 100 * k));
        mixing->sendAudio(frames.data(), 4096, t, Headphones::StreamFormat{});
        named.push_back(t);
        // Hand over at the pace of the mix.
        while (Date::now().secondsSinceReferenceDate < t - 0.25 + 4096 / 44100.0) RunLoop::main().runOnce(0.005);
    }
    RunLoop::main().runFor(0.6);
    ASSERT_TRUE(until([&] { return !peerA->line("synced").empty(); }, 10));
    double clockDiff = std::stod(peerA->line("synced").substr(7));
    EXPECT_NEAR(clockDiff, 0.0, 0.01) << "one machine, one clock";

    // The peer is killed: the link drops and the mixing side searches again.
    RunLoop::main().runFor(2.2);  // the recording's header is patched every 2 s
    peerA->kill(SIGKILL);
    ASSERT_TRUE(until([&] { return !mixing->connectedToHeadphones(); }, 10));

    // Read what peer A played (the data chunk may not have its final size: read to the end).
    std::ifstream wav(dir.file("a.wav"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44u);
    std::vector<int16_t> samples;  // the queue's samples: every other stereo frame's left channel
    for (size_t at = 44; at + 8 <= bytes.size(); at += 8) {
        int16_t v;
        std::memcpy(&v, &bytes[at], 2);
        samples.push_back(v);
    }
    std::vector<double> delaysMs;
    for (size_t k = 0; k < named.size(); ++k) {
        int16_t level = int16_t(1000 + 100 * k);
        double expected = (named[k] + clockDiff - recordingStart) * 22050.0;
        // Looked for within 100 ms of where it belongs: another block's coded samples may pass
        // through the same level.
        auto from = samples.begin() + std::clamp<long>(std::lround(expected) - 2205, 0, long(samples.size()));
        auto to = samples.begin() + std::clamp<long>(std::lround(expected) + 2205, 0, long(samples.size()));
        auto it = std::find(from, to, level);
        if (it == to) continue;  // sent before synchronisation: dropped
        delaysMs.push_back((double(it - samples.begin()) - expected) / 22.05);
    }
    ASSERT_GE(delaysMs.size(), 15u) << "most blocks play";
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> sorted = delaysMs;
    std::sort(sorted.begin(), sorted.end());
    double medianMs = median(delaysMs);
    // A block that reaches the queue after its first samples were due (its sender or the peer kept
    // off the processor) plays from the current sample on and is found late: drift compares the
    // medians of the first and the last third, which one such block does not move.
    const size_t third = delaysMs.size() / 3;
    double driftMs = median({delaysMs.end() - third, delaysMs.end()}) - median({delaysMs.begin(), delaysMs.begin() + third});
    std::printf("two processes: %zu blocks played, delay median %.2f ms (min %.2f, max %.2f), drift %.2f ms\n",
                delaysMs.size(), medianMs, sorted.front(), sorted.back(), driftMs);
    // Within the 50-sample grid (2.3 ms) and a few milliseconds of clock-offset error.
    EXPECT_LT(std::fabs(medianMs), 10.0);
    EXPECT_LT(std::fabs(driftMs), 10.0);

    // Published again: the link comes back by name (the connect screen tries again once a
    // second; how soon it gets through depends on the machine's load, so only a link that does
    // not come back fails here).
    auto peerB = std::make_unique<Peer>(dir.file("b.wav"), 60);
    ASSERT_TRUE(until([&] { return !peerB->line("published").empty(); }, 20));
    auto republished = std::chrono::steady_clock::now();
    ASSERT_TRUE(until([&] { return mixing->connectedToHeadphones(); }, 10));
    double reconnectSec = secondsSince(republished);
    std::printf("two processes: reconnected %.2f s after the headphones were published again\n", reconnectSec);
    EXPECT_TRUE(until([&] { return !peerB->line("connected").empty(); }, 10));
    (void)begin;

    mixing->terminate();
    RunLoop::main().runUntilIdle();
    peerB->kill(SIGTERM);
    ::unsetenv(ServiceDirectory::kRegistryEnvironmentVariable);
}
