// Upload throughput of the desktop-transfer server over loopback, against the limit of that path
// on this machine: the same multipart upload sent by curl into `nc -l` writing to disk. Both
// write into the same folder. Counters: MB/s of each path, their ratio (server / nc), and how much
// the server's process grew in memory during its uploads (peak and resident), which stays small
// because the body is streamed to disk, not held.
//
// QV_UPLOAD_BENCH_MB sets the file size (default 200).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Library/MediaItem.h"
#include "Networking/MyHttpServer.h"
#include "bench/support/LoopbackPort.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"

extern char** environ;

namespace {

constexpr double kMB = 1024.0 * 1024.0;

double statusKB(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double v = 0;
    size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) v = std::atof(line + n + 1);
    std::fclose(f);
    return v;
}

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& out = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

struct Fixture {
    std::string root, docs, source, ncOut;
    uint64_t bytes = 0;
    Fixture() {
        const char* env = std::getenv("QV_UPLOAD_BENCH_MB");
        bytes = uint64_t(env ? std::atoi(env) : 200) * 1024 * 1024;
        root = platform::paths::tempBase() + "/upload-bench-" + std::to_string(::getpid());
        docs = root + "/docs";
        platform::files::createDirectory(docs + "/tracks", true, 0700);
        platform::paths::setDocumentsFolder(docs);
        source = root + "/source.bin";
        ncOut = root + "/nc.out";
        std::string cmd = "head -c " + std::to_string(bytes) + " /dev/urandom > '" + source + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make the source file\n");
    }
    ~Fixture() { platform::files::remove(root); }
};

void BM_UploadAgainstCurlIntoNc(benchmark::State& state) {
    Fixture fx;
    auto server = MyHttpServer::init();
    server->httpServer().setInterface("127.0.0.1");
    server->setPorts({"0"});
    if (!server->startStopServer(true)) {
        state.SkipWithError("the server did not start");
        return;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
    double ncSec = 0, serverSec = 0, peakGrowthMB = 0, rssGrowthMB = 0;
    int rounds = 0;
    for (auto _ : state) {
        // The reference: curl's multipart upload into nc, which writes it to disk.
        uint16_t port = qvbench::freeLoopbackPort();
        pid_t nc = spawn({"nc", "-l", "127.0.0.1", std::to_string(port)}, fx.ncOut);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto t0 = std::chrono::steady_clock::now();
        pid_t curl = spawn({"curl", "-s", "-H", "Expect:", "-m", "600", "-F", "file=@" + fx.source + ";filename=ref.wav",
                            "http://127.0.0.1:" + std::to_string(port) + "/"});
        // nc never answers: the upload is done when the whole request is on disk.
        while (fileSize(fx.ncOut) < fx.bytes + 200) std::this_thread::sleep_for(std::chrono::microseconds(200));
        ncSec += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ::kill(curl, SIGTERM);
        ::kill(nc, SIGTERM);
        finish(curl);
        finish(nc);
        platform::files::remove(fx.ncOut);

        // The server, same bytes, same folder.
        double hwm0 = statusKB("VmHWM"), rss0 = statusKB("VmRSS");
        t0 = std::chrono::steady_clock::now();
        curl = spawn({"curl", "-s", "-H", "Expect:", "-m", "600", "-F", "file=@" + fx.source + ";filename=up.wav", url});
        int status = finish(curl);
        serverSec += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peakGrowthMB = std::max(peakGrowthMB, (statusKB("VmHWM") - hwm0) / 1024.0);
        rssGrowthMB = std::max(rssGrowthMB, (statusKB("VmRSS") - rss0) / 1024.0);
        if (status != 0 || fileSize(fx.docs + "/tracks/up.wav") != fx.bytes) {
            state.SkipWithError("the upload was not stored whole");
            break;
        }
        platform::files::remove(fx.docs + "/tracks/up.wav");
        ++rounds;
    }
    server->startStopServer(false);
    if (rounds == 0) return;
    double mb = double(fx.bytes) / kMB;
    state.counters["file_MB"] = mb;
    state.counters["nc_MB_per_s"] = mb * rounds / ncSec;
    state.counters["server_MB_per_s"] = mb * rounds / serverSec;
    state.counters["server_over_nc"] = (mb * rounds / serverSec) / (mb * rounds / ncSec);
    state.counters["server_peak_growth_MB"] = peakGrowthMB;
    state.counters["server_rss_growth_MB"] = rssGrowthMB;
}
BENCHMARK(BM_UploadAgainstCurlIntoNc)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    platform::RunLoop::setMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
