#pragma once

namespace morvanto::gpu {

// One lock for every use of GL in the process: the entry-point table is process-wide, and the
// shared offscreen context may be current on one thread at a time. A window run holds it from its
// start to its end; a stepper holds it for one call. Taking it again on a thread that holds it
// (a signal handler stepping a simulator in the middle of a window run) throws
// std::runtime_error instead of deadlocking.
class GlLock {
  public:
    GlLock();
    ~GlLock();
    GlLock(const GlLock&) = delete;
    GlLock& operator=(const GlLock&) = delete;

    // True when the calling thread holds the lock.
    static bool held_here();
};

}  // namespace morvanto::gpu
