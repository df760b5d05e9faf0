#include "gpu/diagnostics.hpp"

#include <iostream>

namespace morvanto::gpu {

void report(const std::string& text, Channel channel) {
    std::ostream& stream = channel == Channel::user ? std::cout : std::cerr;
    stream << text << std::endl;
}

}  // namespace morvanto::gpu
