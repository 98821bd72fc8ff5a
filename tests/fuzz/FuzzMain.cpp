// The mutation loop every driver of this folder runs: it feeds a reader (the driver's
// LLVMFuzzerTestOneInput) the files of a corpus, each as it is and then changed at random (bytes
// flipped or replaced, sizes and counts replaced by extreme ones, the input cut short, a stretch
// of it repeated or dropped, two inputs spliced), for a given time or number of runs.
//
//   fuzz_NAME [--seconds N] [--runs N] [--seed N] [--timeout N] [--crashes DIR] PATH...
//
// PATH: corpus files, or folders of them (made by tests/tools/fuzz_seeds.py). An input that ends
// the process (a sanitizer's report, a crash) or runs past --timeout seconds is written to
// --crashes (default ".") as crash-<run>, and its path said, before the process ends; the slowest
// input (past half a second) is kept there as "slowest". At the end the figures: runs, seconds,
// runs a second, the slowest input's time, the peak resident memory.
// Built only with -DQV_FUZZ=ON; run by tests/tools/fuzz_soak.sh, never by the test suite.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define QV_HAVE_DEATH_CALLBACK 1
#endif
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The input being read, kept where a dying process can still write it out.
const std::string* gCurrent = nullptr;
char gCrashPath[4096] = "crash";

void writeCurrent() {
    if (!gCurrent) return;
    const int fd = ::open(gCrashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    for (size_t at = 0; at < gCurrent->size();) {
        const ssize_t n = ::write(fd, gCurrent->data() + at, gCurrent->size() - at);
        if (n <= 0) break;
        at += size_t(n);
    }
    ::close(fd);
    static const char said[] = "fuzz: the input is kept in ";
    (void)!::write(2, said, sizeof said - 1);
    (void)!::write(2, gCrashPath, std::strlen(gCrashPath));
    (void)!::write(2, "\n", 1);
}

void onSignal(int sig) {
    if (sig == SIGALRM) {
        static const char said[] = "fuzz: an input ran past its time\n";
        (void)!::write(2, said, sizeof said - 1);
    }
    writeCurrent();
    ::signal(sig, SIG_DFL);
    ::raise(sig == SIGALRM ? SIGABRT : sig);
}

std::vector<std::string> corpusOf(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    auto add = [&](const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return;
        std::string bytes;
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
        out.push_back(std::move(bytes));
    };
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            add(path);
            continue;
        }
        DIR* dir = ::opendir(path.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) add(path + "/" + name);
    }
    return out;
}

// Values that sizes, counts and lengths are read from, at their extremes.
constexpr uint32_t kExtremes[] = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0xFFFF, 0x10000, 0x7F7F7F7F, 0x7FFFFFFF,
                                  0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};

void mutate(std::string& s, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
    auto below = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
    const int changes = 1 + int(below(8));
    for (int i = 0; i < changes; ++i) {
        switch (below(s.empty() ? 1 : 9)) {
        case 0:  // a stretch of another input put in
        {
            const std::string& other = corpus[below(corpus.size())];
            const size_t from = below(other.size()), n = std::min<size_t>(below(256) + 1, other.size() - from);
            s.insert(below(s.size() + 1), other, from, n);
            break;
        }
        case 1: s[below(s.size())] ^= char(1u << below(8)); break;
        case 2: s[below(s.size())] = char(rng()); break;
        case 3:  // a size or count at its extreme, in either byte order
        {
            if (s.size() < 4) break;
            const uint32_t v = kExtremes[below(std::size(kExtremes))];
            const size_t at = below(s.size() - 3);
            const bool big = rng() & 1;
            for (int b = 0; b < 4; ++b) s[at + size_t(b)] = char(v >> (big ? 24 - 8 * b : 8 * b));
            break;
        }
        case 4: s.resize(below(s.size())); break;  // cut short
        case 5:  // a stretch repeated
        {
            const size_t from = below(s.size()), n = std::min<size_t>(below(4096) + 1, s.size() - from);
            const std::string stretch = s.substr(from, n);
            const size_t times = 1 + below(rng() % 16 == 0 ? 64 : 3);
            for (size_t t = 0; t < times && s.size() < (16u << 20); ++t) s.insert(from, stretch);
            break;
        }
        case 6:  // a stretch dropped
        {
            const size_t from = below(s.size());
            s.erase(from, below(std::min<size_t>(s.size() - from, 4096)) + 1);
            break;
        }
        case 7:  // spliced: this input's head, another's tail
        {
            const std::string& other = corpus[below(corpus.size())];
            s = s.substr(0, below(s.size() + 1)) + other.substr(below(other.size() + 1));
            break;
        }
        default: s[below(s.size())] = char(kExtremes[below(std::size(kExtremes))]); break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    uint64_t runs = UINT64_MAX, seed = 1;
    unsigned timeout = 10;
    std::string crashes = ".";
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fuzz: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--seconds") seconds = std::stod(next());
        else if (a == "--runs") runs = std::stoull(next());
        else if (a == "--seed") seed = std::stoull(next());
        else if (a == "--timeout") timeout = unsigned(std::stoul(next()));
        else if (a == "--crashes") crashes = next();
        else paths.push_back(a);
    }
    const std::vector<std::string> corpus = corpusOf(paths);
    if (corpus.empty()) {
        std::fprintf(stderr, "usage: %s [--seconds N] [--runs N] [--seed N] [--timeout N] [--crashes DIR] CORPUS...\n", argv[0]);
        return 2;
    }
#ifdef QV_HAVE_DEATH_CALLBACK
    __sanitizer_set_death_callback(writeCurrent);
#endif
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM}) ::signal(sig, onSignal);
    std::mt19937_64 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    double slowest = 0;
    uint64_t run = 0;
    std::string input;
    // Every corpus file as it is, then changed ones, until the time or the runs are spent.
    for (; run < runs && (run < corpus.size() || elapsed() < seconds); ++run) {
        input = corpus[run % corpus.size()];
        if (run >= corpus.size()) mutate(input, corpus, rng);
        std::snprintf(gCrashPath, sizeof gCrashPath, "%s/crash-%llu", crashes.c_str(), (unsigned long long)run);
        gCurrent = &input;
        ::alarm(timeout);
        const double before = elapsed();
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        ::alarm(0);
        if (const double took = elapsed() - before; took > slowest) {
            slowest = took;
            // The slowest input of the run, kept to be looked at (past half a second only: a
            // quicker one is not worth a write).
            if (took > 0.5) {
                std::snprintf(gCrashPath, sizeof gCrashPath, "%s/slowest", crashes.c_str());
                FILE* f = std::fopen(gCrashPath, "wb");
                if (f) {
                    std::fwrite(input.data(), 1, input.size(), f);
                    std::fclose(f);
                }
            }
        }
        gCurrent = nullptr;
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const double took = elapsed();
    std::printf("fuzz: %llu runs in %.0f s (%.0f a second) over %zu corpus files; slowest input %.3f s; peak memory %ld MB; "
                "no crash\n",
                (unsigned long long)run, took, double(run) / std::max(took, 1e-9), corpus.size(), slowest,
                usage.ru_maxrss / 1024);
    return 0;
}
