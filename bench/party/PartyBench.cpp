// The party server's upload path without the network: a song's multipart body split into its
// files as the kit hands it over (32768-byte pieces), and the same body written by a guest.
#include <benchmark/benchmark.h>

#include <random>

#include "Networking/Party/HTTPUtilities.h"
#include "Networking/Party/MultipartBodyReader.h"
#include "platform/foundation/Files.h"

namespace {

std::string randomBytes(size_t n) {
    std::mt19937 rng(1);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

std::string tempFolder() {
    std::string base = platform::paths::tempBase() + "/party-bench";
    platform::files::createDirectory(base, true, 0700);
    return base;
}

// Bytes per second of a 10 MB song with a 100 kB package, parsed and written to disk.
void BM_MultipartBodyReader(benchmark::State& state) {
    const size_t piece = size_t(state.range(0));
    HTTPRequest request;
    buildHTTPMultiPartPostRequest(request,
                                  {{"zipFile", HTTPPostFile::postFileWithFileName("s.zip", "application/zip", randomBytes(100000))},
                                   {"audioFile", HTTPPostFile::postFileWithFileName("s.wav", "", randomBytes(10000000))}},
                                  std::string("B0123456789abcde"));
    const std::string body = *request.bodyBytes();
    const std::string dir = tempFolder();
    for (auto _ : state) {
        MultipartBodyReader reader("B0123456789abcde", dir);
        for (size_t at = 0; at < body.size(); at += piece) reader.addData(body.data() + at, std::min(piece, body.size() - at));
        if (!reader.finish()) state.SkipWithError("the body did not parse");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_MultipartBodyReader)->Arg(32768)->Arg(1460)->Unit(benchmark::kMillisecond);

// Time per byte of a body whose first part's header block is preceded by a flood of empty lines
// (arg: the flood's size in bytes), handed over in the kit's 32768-byte pieces: the same at every
// size when the reader is linear (each empty line used to move the whole buffer).
void BM_MultipartEmptyLineFlood(benchmark::State& state) {
    const size_t flood = size_t(state.range(0));
    std::string body = "--B0123456789abcde\r\n";
    for (size_t i = 0; i < flood / 2; ++i) body += "\r\n";
    body += "Content-Disposition: form-data; name=\"t\"\r\n\r\nx\r\n--B0123456789abcde--\r\n";
    const std::string dir = tempFolder();
    for (auto _ : state) {
        MultipartBodyReader reader("B0123456789abcde", dir);
        for (size_t at = 0; at < body.size(); at += 32768) reader.addData(body.data() + at, std::min<size_t>(32768, body.size() - at));
        if (!reader.finish()) state.SkipWithError("the body did not parse");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
    state.counters["ns_per_byte"] = benchmark::Counter(double(body.size()) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MultipartEmptyLineFlood)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
