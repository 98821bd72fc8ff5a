/*
 * Most of the process work here goes through runCommand, which joins a shell command's two output
 * streams and reduces its end to one integer; program checks, PNG reading and window sessions are
 * built on it. The scoped objects act in their constructors and undo that in their destructors: a
 * folder, two environment variables, a blocked thread. The remaining helpers serve the main run
 * loop against real time, or read a log, the process's memory or a fresh loopback port. Failures
 * come back as values such as -1, 0 or an empty result, so a caller has to check them.
 */
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"

namespace qvtest {

std::string readFile(const std::string& path) {
    auto d = platform::files::read(path);
    return d ? std::string(d->begin(), d->end()) : std::string();
}


TempDir::TempDir() {
    std::string base = platform::paths::tempBase();
    if (base.empty()) base = "/tmp";
    // The new UUID keeps apart folders made at the same time under one base.
    path_ = base + "/test-" + platform::newUuid();
    platform::files::createDirectory(path_, true, 0700);
}

TempDir::~TempDir() { platform::files::remove(path_); }

namespace {
constexpr const char* kNoSystemBus = "unix:path=/nonexistent/qv-no-system-bus";
}

NoServiceDirectory::NoServiceDirectory() {
    for (const char* name : {"QV_SERVICE_REGISTRY", "DBUS_SYSTEM_BUS_ADDRESS"}) {
        const char* value = std::getenv(name);
        // The flag tells a variable that was unset from one set to an empty value, and the text is
        // copied because changing the environment can invalidate getenv's pointer.
        saved_.push_back({name, {value != nullptr, value ? value : ""}});
    }
    ::unsetenv("QV_SERVICE_REGISTRY");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoSystemBus, 1);
}

NoServiceDirectory::~NoServiceDirectory() {
    for (const auto& [name, value] : saved_) {
        if (value.first)
            ::setenv(name.c_str(), value.second.c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

std::string NoServiceDirectory::shellAssignments() {
    // A command prefix can assign a variable but not unset one, so the registry is passed as empty
    // here.
    return std::string("QV_SERVICE_REGISTRY= DBUS_SYSTEM_BUS_ADDRESS=") + kNoSystemBus;
}

// The shell runs cmd, and the added redirection binds to its last command. A shell ended by a
// signal gives -1, just as a failed popen does, but the failed popen leaves *output untouched.
int runCommand(const std::string& cmd, std::string* output) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The pipe has been read to its end by now, so the command cannot be stuck on a full pipe
    // while pclose waits for it.
    int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runWindowSession(const std::string& script, const std::string& scriptPath, std::string* output, bool withDisplay) {
    std::string text = "source '" + std::string(QV_SOURCE_DIR) + "/tests/tools/window_session.sh'\n" + script;
    if (!platform::files::writeAtomically(scriptPath, text)) return -1;
    // Both variables are emptied for this command alone, so that a display of the machine running
    // the test is not picked up.
    if (!withDisplay) return runCommand("DISPLAY= WAYLAND_DISPLAY= bash '" + scriptPath + "'", output);
    return runCommand(xvfbCommand() + " bash '" + scriptPath + "'", output);
}

std::string xvfbCommand() { return std::string("'") + QV_SOURCE_DIR + "/tests/tools/with_xvfb.sh'"; }

// The redirection runCommand adds comes after >/dev/null, so error output is dropped as well.
bool haveProgram(const std::string& name) { return runCommand("command -v " + name + " >/dev/null") == 0; }

// The deadline is on the steady clock even when the application's clock is virtual. pred is tested
// before the deadline, so a condition that already holds succeeds even with a timeout of 0.
bool runMainUntil(const std::function<bool()>& pred, double timeoutSec) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (platform::Clock::shared().isVirtual()) {
            // A waiting pass would sleep until something wakes the loop, in virtual time: when
            // what is awaited happens on another thread without waking it (a render thread
            // catching up with the clock), nothing ever does. Serve what is ready, then let real
            // time pass.
            if (!platform::RunLoop::main().runOnce(0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            // The wait is kept short so that pred is soon tested again when another thread fulfils
            // it without waking the loop.
            platform::RunLoop::main().runOnce(0.01);
        }
    }
    return true;
}

std::string fastNullAudioEnv() { return std::string("QUORVANE_NULL_AUDIO=1 QUORVANE_NULL_AUDIO_SPEED=") + kNullAudioSpeed + " "; }

std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// The result is flat: width, height, then three values a point, so two points give 2 + 2 * 3 = 8
// numbers. The Python text uses single quotes only, because the shell receives it inside double
// quotes.
std::vector<int> pixels(const std::string& png, const std::vector<std::pair<int, int>>& points) {
    std::ostringstream py;
    py << "from PIL import Image; im = Image.open('" << png << "').convert('RGB'); print(*im.size); ";
    for (auto& [x, y] : points) py << "print(*im.getpixel((" << x << ", " << y << "))); ";
    std::string out;
    if (runCommand(python() + " -c \"" + py.str() + "\"", &out) != 0) return {};
    std::istringstream in(out);
    std::vector<int> v;
    for (int n; in >> n;) v.push_back(n);
    return v;
}

long residentKiB() {
    long kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
        std::fclose(f);
    }
    return kib;
}

HeldThread::HeldThread(const std::function<void(std::function<void()>)>& perform) {
    // The queued call runs on the worker and signals three stages under one mutex: held, released,
    // left. It captures this, so the object must outlive the call; release() ensures that by
    // waiting for left_.
    perform([this] {
        std::unique_lock<std::mutex> l(m_);
        held_ = true;
        cv_.notify_all();
        cv_.wait(l, [this] { return released_; });
        left_ = true;
        cv_.notify_all();
    });
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return held_; });
}

void HeldThread::release() {
    std::unique_lock<std::mutex> l(m_);
    // A second call, such as the destructor's after an explicit release, finds left_ already set
    // and returns at once.
    if (!held_) return;
    released_ = true;
    cv_.notify_all();
    cv_.wait(l, [this] { return left_; });
}

}  // namespace qvtest

namespace qvtest {

double widestStatusLineStep(const std::string& log, const std::string& from, int* lines) {
    std::istringstream in(log);
    bool counting = false;
    double last = -1, widest = 0;
    int counted = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(from) != std::string::npos) counting = true;
        int m = 0;
        double s = 0;
        // Lines before the marker and lines without a time are skipped; the marker's own line
        // counts if it carries one.
        if (!counting || std::sscanf(line.c_str(), "[%d:%lf]", &m, &s) != 2) continue;
        // For example, [0:58.5] and [1:01.0] become 58.5 and 61.0, a step of 2.5. With fewer than
        // two times the result stays 0.
        double t = m * 60 + s;
        if (last >= 0) widest = std::max(widest, t - last);
        last = t;
        ++counted;
    }
    if (lines) *lines = counted;
    return widest;
}

LoopbackListener listenOnLoopback(int backlog) {
    LoopbackListener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (l.fd < 0) return l;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one, which getsockname then reads back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l.fd, backlog) != 0 ||
        ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(l.fd);
        return {};
    }
    l.port = ntohs(a.sin_port);
    return l;
}

}  // namespace qvtest
