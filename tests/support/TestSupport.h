// Helpers shared by the test programs.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// A fresh folder under the per-user temporary base, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// No service directory for as long as the object lives, as on a machine without a running
// avahi-daemon: QV_SERVICE_REGISTRY unset (so the Avahi backend is used) and the system bus
// pointed at a socket that does not exist, so the Avahi client finds no daemon, whatever this
// machine runs, and nothing is sent on the network. Both variables are restored afterwards.
class NoServiceDirectory {
public:
    NoServiceDirectory();
    ~NoServiceDirectory();
    NoServiceDirectory(const NoServiceDirectory&) = delete;
    NoServiceDirectory& operator=(const NoServiceDirectory&) = delete;
    // The same, for a shell command's environment: "QV_SERVICE_REGISTRY= DBUS_SYSTEM_BUS_ADDRESS=...".
    static std::string shellAssignments();

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;  // name, (was set, value)
};

// A file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
// Runs a shell command; answers its exit status (-1 when it could not run). Output goes to
// *output when given.
int runCommand(const std::string& cmd, std::string* output = nullptr);
// True when a program is on PATH.
bool haveProgram(const std::string& name);
// The python3 that has the image and plist readers: the system's when present.
std::string python();
// The image size and the RGB at each point of a PNG, read with PIL; empty when the reader fails.
std::vector<int> pixels(const std::string& png, const std::vector<std::pair<int, int>>& points);
// Runs a bash script with the window-session helpers of tests/tools/window_session.sh loaded
// (launch, tap, waitscreen, waitlog, screenshot...): under a fresh Xvfb of its own
// (tests/tools/with_xvfb.sh: a 1280 x 1024 screen on a display the server picks itself), or
// without a display when withDisplay is false (the application then draws off screen). The script
// is written to scriptPath first. Answers its exit status; its output goes to *output.
int runWindowSession(const std::string& script, const std::string& scriptPath, std::string* output = nullptr,
                     bool withDisplay = true);
// The widest step, in seconds, between the times of consecutive status lines ("[m:ss.s] ...") of
// a log, counting from the first line that holds `from`; *lines gets how many were counted.
double widestStatusLineStep(const std::string& log, const std::string& from, int* lines = nullptr);
// The command prefix that runs a command under a fresh Xvfb of its own (tests/tools/with_xvfb.sh).
std::string xvfbCommand();
// How many times faster than real time the tests play the built application's null output
// (QUORVANE_NULL_AUDIO_SPEED): its headless mix, the mix's timers, its status lines and --seconds
// all go by the audio's time, so a run of 60 s of music takes an eighth of that. A test whose
// check is the pace of real time (a peer hearing the mix as it plays, a recording against the
// wall clock) runs on plain QUORVANE_NULL_AUDIO=1 instead.
inline constexpr const char* kNullAudioSpeed = "8";
// The environment, as a shell command's prefix, of a headless run on the null output at that
// speed: "QUORVANE_NULL_AUDIO=1 QUORVANE_NULL_AUDIO_SPEED=8 ".
std::string fastNullAudioEnv();

// Serves the main run loop until pred() holds or timeoutSec of real time passes.
bool runMainUntil(const std::function<bool()>& pred, double timeoutSec = 5.0);

// Holds a worker thread inside one call from construction until release() (or the end of
// scope), so that what the test does meanwhile finds that thread's work waiting. `perform` queues
// a call on the thread, e.g. [&](auto call) { mixer->audioTimersThread().perform(std::move(call)); }.
class HeldThread {
public:
    explicit HeldThread(const std::function<void(std::function<void()>)>& perform);
    ~HeldThread() { release(); }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;
    // Lets the thread go on, and returns once it has left the held call.
    void release();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false, released_ = false, left_ = false;
};

// The process's resident memory in KiB (VmRSS), 0 where it cannot be read.
long residentKiB();

// A socket listening on a free loopback port (127.0.0.1), for a test that holds a port or plays a
// peer itself: its descriptor (-1 when none could be had; the caller closes it) and its port.
struct LoopbackListener {
    int fd = -1;
    int port = 0;
};
LoopbackListener listenOnLoopback(int backlog = 1);

}  // namespace qvtest
