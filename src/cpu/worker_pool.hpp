#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvanto::cpu {

// Threads that live as long as their stepper and run generation after generation in lockstep:
// every participant finishes generation g before any starts g + 1. The calling thread is
// participant 0, so a pool of one has no threads at all.
//
// Between generations the participants meet at a barrier that spins before it sleeps: a
// generation of a small grid takes tens of microseconds, less than it takes to wake a sleeping
// thread. Between calls of run() the workers sleep.
class WorkerPool {
  public:
    explicit WorkerPool(unsigned participants);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned participants() const { return participants_; }

    using Work = std::function<void(unsigned participant, std::uint64_t generation)>;
    void run(std::uint64_t generations, const Work& work);

  private:
    void serve(unsigned participant);
    void work_through(unsigned participant, std::uint64_t generations, const Work& work);
    void wait_for_all();

    unsigned participants_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable meet_;
    std::uint64_t serial_ = 0;
    bool stopping_ = false;
    const Work* work_ = nullptr;
    std::uint64_t generations_ = 0;

    std::atomic<unsigned> arrived_{0};
    std::atomic<std::uint64_t> released_{0};
};

}  // namespace morvanto::cpu
