#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvanto::engine {

// Threads kept between batches, so that a long sweep of short batches does not pay for
// starting threads each time. for_each() shares indices out one at a time: grids of one batch
// take different times (a dead grid is cheap, a chaotic one is not), and fixed shares would
// leave threads idle.
class BatchPool {
  public:
    // `threads` = 0: one per core. The calling thread works too, so threads - 1 are started.
    explicit BatchPool(unsigned threads);
    ~BatchPool();
    BatchPool(const BatchPool&) = delete;
    BatchPool& operator=(const BatchPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls work(i) for every i below `count` and returns when all calls have; the first
    // exception thrown is rethrown here, after the others have finished. One caller at a time.
    void for_each(std::size_t count, const std::function<void(std::size_t)>& work);

  private:
    void work_loop();
    void take_indices();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    const std::function<void(std::size_t)>* work_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_index_ = 0;
    std::size_t round_ = 0;
    unsigned busy_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
};

}  // namespace morvanto::engine
