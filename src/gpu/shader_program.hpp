#pragma once

#include <cstdint>
#include <string>

namespace morvanto::gpu {

// One linked GL program from a vertex and a fragment stage. Build failures are printed, never
// thrown: the program object then stays unusable and GL ignores what is done with it. The object
// is never deleted one by one; it ends with its context.
class ShaderProgram {
  public:
    ShaderProgram(const std::string& vertex_source, const std::string& fragment_source);

    // False when the build failed (and was reported).
    bool is_linked() const;
    void use() const;
    // Sets an int or sampler uniform of this program; call use() first.
    void set_int(const std::string& name, std::int32_t value) const;

    std::uint32_t program_id;

  private:
    static void report_build_errors(std::uint32_t object, std::string label);
};

}  // namespace morvanto::gpu
