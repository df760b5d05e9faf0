#include "gpu/gl_lock.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace morvanto::gpu {

namespace {
std::mutex gl_mutex;
std::atomic<std::thread::id> holder{};
}  // namespace

GlLock::GlLock() {
    if (held_here()) {
        throw std::runtime_error(
            "the GPU is busy on this thread: a window run is in progress (was this called from a "
            "signal handler or callback during Automata.run?)");
    }
    gl_mutex.lock();
    holder = std::this_thread::get_id();
}

GlLock::~GlLock() {
    holder = std::thread::id{};
    gl_mutex.unlock();
}

bool GlLock::held_here() { return holder.load() == std::this_thread::get_id(); }

}  // namespace morvanto::gpu
