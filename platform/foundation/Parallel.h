// Work over a large library spread over the processors: a loop in pieces and a sort, each on the
// calling thread and a few helper threads that have ended when the call returns. Either does it
// all on the calling thread when no thread is to be had. work must not throw.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// The processors this process may run on (a process pinned to some is given only those).
inline size_t usableProcessors() {
    cpu_set_t set{};
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return size_t(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Never more threads than this at once, however many processors there are.
constexpr size_t kMostParallelThreads = 8;

// Readies the heaps that the next burst of work on several threads allocates from, while other
// work goes on: `threads` threads (alive at once, so that each takes a heap of its own) each grow
// theirs by `bytesEach` in a few large steps and give the memory back. glibc otherwise grows a
// thread's heap a page at a time, each step a call that holds every thread's page faults back
// (tens of thousands of them in a large library's load). Nothing stays resident; elsewhere than
// on glibc it does nothing. The threads are waited for by wait() or the destructor.
class ThreadHeapsReadied {
public:
    ThreadHeapsReadied(size_t threads, size_t bytesEach);
    ~ThreadHeapsReadied() { wait(); }
    ThreadHeapsReadied(const ThreadHeapsReadied&) = delete;
    ThreadHeapsReadied& operator=(const ThreadHeapsReadied&) = delete;
    void wait();

private:
    std::vector<std::thread> threads_;
};

// The pieces forEachInParallel hands out: [0, kParallelPiece), [kParallelPiece, 2 x kParallelPiece),
// ... (the last shorter), each to one thread.
constexpr size_t kParallelPiece = 256;

// Runs work(begin, end) over 0..n in pieces, on this thread and, for a large n, helper threads
// (the pieces are taken in turn, so a slow piece does not hold the others up). Returns once every
// piece is done.
template <class Work>
void forEachInParallel(size_t n, Work work) {
    constexpr size_t kPiece = kParallelPiece;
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

// A fixed number of elements made on several threads at once (this thread and helpers): each
// element of a large array touches memory of its own the first time, which one thread pays for
// serially. T's default constructor must not throw. Let go on the thread that lets it go.
template <class T>
class ParallelArray {
public:
    ParallelArray() = default;
    explicit ParallelArray(size_t n)
        : elements_(n ? static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T)))) : nullptr),
          size_(n) {
        static_assert(std::is_nothrow_default_constructible_v<T>);
        forEachInParallel(n, [this](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) new (elements_ + i) T();
        });
    }
    ParallelArray(ParallelArray&& other) noexcept
        : elements_(std::exchange(other.elements_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    ParallelArray& operator=(ParallelArray&& other) noexcept {
        if (this != &other) {
            release();
            elements_ = std::exchange(other.elements_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ParallelArray(const ParallelArray&) = delete;
    ParallelArray& operator=(const ParallelArray&) = delete;
    ~ParallelArray() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return elements_[i]; }
    const T& operator[](size_t i) const { return elements_[i]; }

private:
    void release() {
        if (!elements_) return;
        std::destroy_n(elements_, size_);
        ::operator delete(elements_, std::align_val_t(alignof(T)));
        elements_ = nullptr;
        size_ = 0;
    }
    T* elements_ = nullptr;
    size_t size_ = 0;
};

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
