// Reading the web service's downloads list: a reply of the largest size a list may have (32 MiB,
// 958,696 items as short as an item can be), read as the downloads screen reads it (the first
// items kept as records, the rest read through and counted), and the same file only parsed, for
// the share the XML reader itself takes. Run by hand: build/release/bench/downloads/downloads_list_bench.
#include <benchmark/benchmark.h>

#include <string>

#include "Networking/NetworkPlaylist.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/XmlParser.h"

namespace {

std::string listOf(size_t items) {
    static const std::string item = "<item><filename>a</filename></item>";
    std::string xml = "<items>";
    xml.reserve(item.size() * items + 16);
    for (size_t i = 0; i < items; ++i) xml += item;
    return xml + "</items>";
}

void BM_ReadTheList(benchmark::State& state) {
    std::string xml = listOf(size_t(state.range(0)));
    platform::Data bytes(xml.begin(), xml.end());
    for (auto _ : state) {
        auto request = NetworkPlaylist::initWithPassCode("0", std::nullopt, nullptr);
        request->parseReply(bytes);
        if (request->error()) state.SkipWithError("the list was not read");
        benchmark::DoNotOptimize(request->playlist().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
}
BENCHMARK(BM_ReadTheList)->Arg(2000)->Arg(958696)->Unit(benchmark::kMillisecond);

void BM_ParseTheListFile(benchmark::State& state) {
    std::string path = platform::paths::append(platform::paths::tempBase(), "downloads_list_bench.xml");
    std::string xml = listOf(size_t(state.range(0)));
    platform::files::writeAtomically(path, std::string_view(xml));
    for (auto _ : state) {
        platform::XmlParser parser;
        size_t items = 0;
        parser.onEndElement = [&items](const std::string& name) { items += name == "item"; };
        if (!parser.parseFile(path)) state.SkipWithError("the list was not parsed");
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
    platform::files::remove(path);
}
BENCHMARK(BM_ParseTheListFile)->Arg(958696)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
