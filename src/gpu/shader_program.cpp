#include "gpu/shader_program.hpp"

#include <string>

#include "gpu/diagnostics.hpp"
#include "gpu/gl.hpp"

namespace morvanto::gpu {

namespace {

GLuint compile_stage(GLenum stage, const std::string& source) {
    const GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

}  // namespace

ShaderProgram::ShaderProgram(const std::string& vertex_source, const std::string& fragment_source) {
    // Every step runs whatever the earlier ones reported, so one broken stage gives its own
    // report and the link's.
    const GLuint vertex = compile_stage(GL_VERTEX_SHADER, vertex_source);
    report_build_errors(vertex, "VERTEX");
    const GLuint fragment = compile_stage(GL_FRAGMENT_SHADER, fragment_source);
    report_build_errors(fragment, "FRAGMENT");

    program_id = glCreateProgram();
    glAttachShader(program_id, vertex);
    glAttachShader(program_id, fragment);
    glLinkProgram(program_id);
    report_build_errors(program_id, "PROGRAM");

    // GL keeps attached stages alive as long as the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
}

bool ShaderProgram::is_linked() const {
    GLint status = 0;
    glGetProgramiv(program_id, GL_LINK_STATUS, &status);
    return status != 0;
}

void ShaderProgram::use() const { glUseProgram(program_id); }

void ShaderProgram::set_int(const std::string& name, std::int32_t value) const {
    glUniform1i(glGetUniformLocation(program_id, name.c_str()), value);
}

void ShaderProgram::report_build_errors(std::uint32_t object, std::string label) {
    const bool is_program = label == "PROGRAM";
    GLint status = 0;
    if (is_program) {
        glGetProgramiv(object, GL_LINK_STATUS, &status);
    } else {
        glGetShaderiv(object, GL_COMPILE_STATUS, &status);
    }
    if (status != 0) return;

    GLchar log[1024] = {};
    std::string heading;
    if (is_program) {
        glGetProgramInfoLog(object, sizeof log, nullptr, log);
        heading = "ERROR::PROGRAM_LINKING_ERROR of type: ";
    } else {
        glGetShaderInfoLog(object, sizeof log, nullptr, log);
        heading = "ERROR::SHADER_COMPILATION_ERROR of type: ";
    }
    report(heading + label + "\n" + log +
           "\n -- --------------------------------------------------- -- ");
}

}  // namespace morvanto::gpu
