#pragma once

#include <string>

namespace morvanto::gpu {

// Where a diagnostic goes. `user` lines are the messages a run promises on standard output
// ("Failed to create GLFW window", shader build reports, ...); `detail` lines explain a failure
// further (the windowing library's own error reports) and go to standard error, so that what
// standard output carries stays exactly the promised lines.
enum class Channel { user, detail };

// Prints `text` and a line feed, and flushes, so the line is out before anything can crash.
void report(const std::string& text, Channel channel = Channel::user);

}  // namespace morvanto::gpu
