// A guest's memory for a DJ's reply: the most heap held while a reply is parsed into its tree,
// per byte of the reply, for replies of many small elements (a hostile DJ's empty children) and
// of a real playlist's elements with votes. Linear and bounded: a reply of more elements than the
// parser takes is refused, so the most held stops growing with the reply.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "Support/XmlFile.h"

namespace {

std::atomic<int64_t> heldBytes{0}, mostHeld{0};

void noteHeld(int64_t delta) {
    int64_t now = heldBytes.fetch_add(delta) + delta;
    int64_t most = mostHeld.load();
    while (now > most && !mostHeld.compare_exchange_weak(most, now)) {
    }
}

}  // namespace

void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    noteHeld(int64_t(malloc_usable_size(p)));
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    noteHeld(-int64_t(malloc_usable_size(p)));
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

std::string flatReply(size_t bytes) {
    std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\r\n<Playlist>";
    while (xml.size() + 4 < bytes) xml += "<e/>";
    return xml + "</Playlist>";
}

std::string playlistReply(size_t bytes) {
    std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\r\n<Playlist>\r\n";
    for (int t = 0; xml.size() < bytes; ++t) {
        xml += "\t<mediaItem>\r\n\t<title>Song " + std::to_string(t) + "</title>\r\n\t<artist>Artist</artist>\r\n\t<fileHash>hash-" +
               std::to_string(t) + "</fileHash>\r\n\t<likes>\r\n";
        for (int v = 0; v < 100 && xml.size() < bytes; ++v)
            xml += "\t<like>" + std::to_string(v) + std::string(120, 'd') + "</like>\r\n";
        xml += "</likes>\r\n</mediaItem>\r\n";
    }
    return xml + "</Playlist>\r\n";
}

void parse(benchmark::State& state, const std::string& reply) {
    int64_t most = 0;
    for (auto _ : state) {
        auto f = XmlFile::initWithData(std::string_view(reply));
        const int64_t before = heldBytes.load();
        mostHeld = before;
        f->beginParsing();
        most = std::max(most, mostHeld.load() - before);
        benchmark::DoNotOptimize(f->error());
    }
    state.counters["reply_MB"] = double(reply.size()) / 1e6;
    state.counters["most_held_MB"] = double(most) / 1e6;
    state.counters["held_per_reply_byte"] = double(most) / double(reply.size());
}

void BM_GuestParsesEmptyChildren(benchmark::State& state) { parse(state, flatReply(size_t(state.range(0)))); }
BENCHMARK(BM_GuestParsesEmptyChildren)->Arg(1 << 20)->Arg(4 << 20)->Arg(12 << 20)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_GuestParsesAPlaylist(benchmark::State& state) { parse(state, playlistReply(size_t(state.range(0)))); }
BENCHMARK(BM_GuestParsesAPlaylist)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
