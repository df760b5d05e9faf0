#include "engine/batch_pool.hpp"

#include <algorithm>

namespace morvanto::engine {

BatchPool::BatchPool(unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work_loop(); });
}

BatchPool::~BatchPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void BatchPool::take_indices() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_index_ < count_) {
        const std::size_t index = next_index_++;
        lock.unlock();
        try {
            (*work_)(index);
        } catch (...) {
            lock.lock();
            if (!failure_) failure_ = std::current_exception();
            next_index_ = count_;  // the others stop taking new indices
            continue;
        }
        lock.lock();
    }
}

void BatchPool::work_loop() {
    std::size_t seen_round = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || round_ != seen_round; });
        if (stopping_) return;
        seen_round = round_;
        ++busy_;
        lock.unlock();
        take_indices();
        lock.lock();
        if (--busy_ == 0) finished_.notify_all();
    }
}

void BatchPool::for_each(std::size_t count, const std::function<void(std::size_t)>& work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = &work;
        count_ = count;
        next_index_ = 0;
        failure_ = nullptr;
        ++round_;
    }
    wake_.notify_all();
    take_indices();
    std::unique_lock<std::mutex> lock(mutex_);
    // Every index is taken; wait for the workers still running theirs.
    finished_.wait(lock, [&] { return busy_ == 0; });
    work_ = nullptr;
    count_ = 0;
    if (failure_) std::rethrow_exception(failure_);
}

}  // namespace morvanto::engine
