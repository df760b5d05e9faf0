#include "gpu/shader_sources.hpp"

namespace morvanto::gpu {

const char* const vertex_shader_source = R"glsl(#version 330 core
layout (location = 0) in vec2 aPos;
layout (location = 1) in vec2 aTexCoords;

out vec2 TexCoords;

void main()
{
    TexCoords = aTexCoords;
    gl_Position = vec4(aPos.x, aPos.y, 0.0, 1.0);
}
)glsl";

const char* const display_fragment_source = R"glsl(#version 330 core
in vec2 TexCoords;
out vec4 FragColor;

uniform sampler2D screenTexture;

void main()
{
    FragColor = vec4(texture(screenTexture, TexCoords).rgb, 1.0);
}
)glsl";

// The neighbourhood index ranks the neighbours' state counts: for each state i present among
// them it adds the number of count lists that agree on the states before i and hold fewer
// neighbours in state i, C(r + x, x) - C(r - v + x, x) with x = numStates - i and r the neighbours
// not yet accounted for. Coefficients come from a table, never computed here.
//
// The rule table is folded into a texture whose width fits the driver: entry
// p = current * maxIndex + index lies at (p mod width, p / width).
const char* const step_fragment_source = R"glsl(#version 330 core
in vec2 TexCoords;

layout (location = 0) out vec3 col;
layout (location = 1) out uint nextstate;

uniform usampler2D uBinomial;
uniform usampler2D inputStates;
uniform usampler2D rule;
uniform sampler2D colorMap;
uniform int numStates;
uniform int inputWidth;
uniform int inputHeight;

// Samples sit a little past the texel centre so that nearest filtering never lands on a
// texel boundary; repeat wrapping folds samples beyond an edge onto the opposite edge.
const float offset = 1.0 / 3000.0;

int binomial(int n, int k)
{
    return int(texelFetch(uBinomial, ivec2(n, k), 0).r);
}

void main()
{
    uint curstate = texture(inputStates, TexCoords).r;

    // The 3 x 3 block includes the cell itself; starting its own count at -1 cancels it.
    int N[14] = int[14](0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    N[curstate] = -1;
    for (int dx = -1; dx <= 1; dx++) {
        for (int dy = -1; dy <= 1; dy++) {
            vec2 step = vec2((dx + offset) / inputWidth, (dy + offset) / inputHeight);
            int v = int(texture(inputStates, TexCoords + step).r);
            N[v] += 1;
        }
    }

    int index = 0;
    int r = 8;
    for (int i = 1; i < 14; i++) {
        int v = N[i];
        if (v > 0) {
            int x = numStates - i;
            index += binomial(r + x, x) - binomial(r - v + x, x);
        }
        r -= v;
    }

    int maxIndex = binomial(numStates + 7, 8);
    int ruleWidth = textureSize(rule, 0).x;
    int entry = int(curstate) * maxIndex + index;
    uint newstate = texelFetch(rule, ivec2(entry % ruleWidth, entry / ruleWidth), 0).r;

    nextstate = newstate;
    col = texture(colorMap, vec2((float(nextstate) + 0.5) / 14.0, 0.5)).rgb;
}
)glsl";

}  // namespace morvanto::gpu
