// Work over a large library spread over the processors: a loop in pieces and a sort, each on the
// calling thread and a few helper threads that have ended when the call returns. Either does it
// all on the calling thread when no thread is to be had. work must not throw.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// The processors this process may run on (a process pinned to some is given only those).
inline size_t usableProcessors() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return size_t(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Never more threads than this at once, however many processors there are.
constexpr size_t kMostParallelThreads = 8;

// Runs work(begin, end) over 0..n in pieces, on this thread and, for a large n, helper threads
// (the pieces are taken in turn, so a slow piece does not hold the others up). Returns once every
// piece is done.
template <class Work>
void forEachInParallel(size_t n, Work work) {
    constexpr size_t kPiece = 256;
    size_t helpers = std::min(usableProcessors(), kMostParallelThreads) - 1;
    helpers = std::min(helpers, n / (4 * kPiece));
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (;;) {
            size_t begin = next.fetch_add(kPiece);
            if (begin >= n) return;
            work(begin, std::min(n, begin + kPiece));
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    try {
        for (size_t k = 0; k < helpers; ++k) threads.emplace_back(run);
    } catch (const std::system_error&) {
        // No thread to be had: this one does the rest.
    }
    run();
    for (auto& t : threads) t.join();
}

// Sorts v by less: a large v in pieces at once (this thread and helper threads), merged afterwards.
template <class T, class Less>
void sortInParallel(std::vector<T>& v, Less less) {
    constexpr size_t kAlone = 8192;  // fewer elements are sorted on this thread alone
    const size_t pieces = std::min(usableProcessors(), kMostParallelThreads);
    if (v.size() < kAlone || pieces < 2) {
        std::sort(v.begin(), v.end(), less);
        return;
    }
    std::vector<size_t> bounds;
    for (size_t k = 0; k <= pieces; ++k) bounds.push_back(v.size() * k / pieces);
    auto sortPiece = [&](size_t k) { std::sort(v.begin() + long(bounds[k]), v.begin() + long(bounds[k + 1]), less); };
    std::vector<std::thread> threads;
    for (size_t k = 1; k < pieces; ++k) {
        try {
            threads.emplace_back(sortPiece, k);
        } catch (const std::system_error&) {
            sortPiece(k);  // no thread to be had: this one sorts it
        }
    }
    sortPiece(0);
    for (auto& t : threads) t.join();
    for (size_t width = 1; width < pieces; width *= 2)
        for (size_t k = 0; k + width < pieces; k += 2 * width)
            std::inplace_merge(v.begin() + long(bounds[k]), v.begin() + long(bounds[k + width]),
                               v.begin() + long(bounds[std::min(k + 2 * width, pieces)]), less);
}

}  // namespace platform
