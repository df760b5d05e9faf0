#include "cpu/worker_pool.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace morvanto::cpu {

namespace {

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// About 20-100 microseconds, depending on the processor's pause.
constexpr unsigned kSpinsBeforeSleeping = 1000;

}  // namespace

WorkerPool::WorkerPool(unsigned participants) : participants_(participants < 1 ? 1 : participants) {
    for (unsigned p = 1; p < participants_; ++p) threads_.emplace_back([this, p] { serve(p); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::run(std::uint64_t generations, const Work& work) {
    if (generations == 0) return;
    if (threads_.empty()) {
        for (std::uint64_t g = 0; g < generations; ++g) work(0, g);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = &work;
        generations_ = generations;
        ++serial_;
    }
    wake_.notify_all();
    // The last barrier also tells this thread that every worker is done with `work`.
    work_through(0, generations, work);
}

void WorkerPool::serve(unsigned participant) {
    std::uint64_t seen = 0;
    for (;;) {
        const Work* work;
        std::uint64_t generations;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || serial_ != seen; });
            if (stopping_) return;
            seen = serial_;
            work = work_;
            generations = generations_;
        }
        work_through(participant, generations, *work);
    }
}

void WorkerPool::work_through(unsigned participant, std::uint64_t generations, const Work& work) {
    for (std::uint64_t g = 0; g < generations; ++g) {
        work(participant, g);
        wait_for_all();
    }
}

void WorkerPool::wait_for_all() {
    const std::uint64_t phase = released_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == participants_) {
        arrived_.store(0, std::memory_order_relaxed);
        {
            // Under the lock, so that a participant about to sleep cannot miss the release.
            std::lock_guard<std::mutex> lock(mutex_);
            released_.fetch_add(1, std::memory_order_acq_rel);
        }
        meet_.notify_all();
        return;
    }
    // Spin briefly, as the others usually arrive within microseconds; then sleep, because on a
    // busy machine the last participant may be waiting for this very core.
    for (unsigned spins = 0; spins < kSpinsBeforeSleeping; ++spins) {
        if (released_.load(std::memory_order_acquire) != phase) return;
        relax();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    meet_.wait(lock, [&] { return released_.load(std::memory_order_acquire) != phase; });
}

}  // namespace morvanto::cpu
