#version 410 core
// Copies each newborn piece's square of the effect output into its tile; other tiles keep theirs.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
uniform sampler2D prevAtlas;
uniform sampler2D s0Tex;
uniform sampler2D s2Tex;
uniform float aspect;

void main()
{
    const vec2 tiles = vec2(12.0, 8.0);
    vec2 t = floor(uv * tiles);
    int i = int(t.y * 12.0 + t.x);

    vec4 S2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    if (S2.z < 0.5) {
        fragColor = textureLod(prevAtlas, uv, 0.0);
        return;
    }

    // The piece's position is still its birth point on the frame it is born.
    vec2 loc = fract(uv * tiles) * 2.0 - 1.0;
    vec2 c = texelFetch(s0Tex, ivec2(i, 0), 0).xy;
    fragColor = textureLod(fxTex, c + loc * S2.x * vec2(1.0 / aspect, 1.0), 0.0);
}
