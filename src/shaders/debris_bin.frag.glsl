#version 410 core
// Bins the debris pieces into screen tiles: per tile, the set of pieces whose drawing can touch its pixels.
in vec2 uv;
out uvec4 binMask;

uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;

uniform float lastDt;
uniform float aspect;
uniform float mStretch;
uniform float mExpand;
uniform float mFlutA;

// Lower-left corner of tile (0, 0) in pixels from the viewport's lower-left corner (zero or negative),
// the tile edge in pixels and the viewport size in pixels.
uniform vec2 tileOrigin;
uniform float tileSize;
uniform vec2 viewSize;

// Camera distance in frame heights in front of the performer's plane, as the final drawing uses it.
const float DCAM = 2.0;
// exp(-x) is exactly 0 in single precision beyond this (below even the smallest denormal), so a contact
// shadow farther away than this many of its own widths changes no pixel.
const float SHADOW_CUTOFF = 128.0;
// Slack for rounding differences between this program and the final drawing.
const float SLACK = 1.001;

void main()
{
    vec2 t = floor(gl_FragCoord.xy);
    // The tile one pixel wider on every side than its pixel centres need, in P space.
    vec2 lo = (tileOrigin + t * tileSize - 1.0) / viewSize;
    vec2 hi = (tileOrigin + (t + 1.0) * tileSize + 1.0) / viewSize;
    vec2 Plo = vec2(lo.x * aspect, lo.y);
    vec2 Phi = vec2(hi.x * aspect, hi.y);
    // Contact shadows fall only on pixels below uv.y 0.08.
    bool floorRow = lo.y < 0.08;
    vec2 C = vec2(aspect * 0.5, 0.5);

    uvec4 bins = uvec4(0u);
    for (int w = 0; w < 3; ++w) {
        uint bits = 0u;
        for (int b = 0; b < 32; ++b) {
            ivec2 texel = ivec2(w * 32 + b, 0);
            vec4 S0 = texelFetch(s0Tex, texel, 0);
            float life = texelFetch(s1Tex, texel, 0).x;
            vec4 S2 = texelFetch(s2Tex, texel, 0);
            vec4 S3 = texelFetch(s3Tex, texel, 0);

            // The final drawing's own reach: centre, speed and size as it computes them.
            float persp = DCAM / max(DCAM + S3.x, 0.35);
            vec2 cp = C + (vec2(S0.x * aspect, S0.y) - C) * persp;
            float spd = length(vec2(S0.z * aspect, S0.w) * persp);
            float sz0 = S2.x * persp;
            float ext = sz0 * (1.0 + mStretch * spd * 8.0) * (1.0 + mExpand) * 1.7
                      + mFlutA * 0.2 + spd * lastDt * 1.5;
            float reach = abs(ext) * SLACK + 1e-5;

            // Distance from the centre to the tile, per axis (0 inside).
            vec2 d = max(max(Plo - cp, cp - Phi), vec2(0.0));
            bool drawn = life > 0.0 && dot(d, d) <= reach * reach;

            // The contact shadow reaches sideways until its Gaussian is exactly 0; the height term only
            // narrows it further.
            float shadowReach = sqrt(SHADOW_CUTOFF * max(sz0 * sz0 * 2.0, 1e-6)) * SLACK + 1e-5;
            bool shadowed = floorRow && S0.y - 0.03 < 0.2 && life >= 0.001 && d.x <= shadowReach;

            if (drawn || shadowed) {
                bits |= 1u << uint(b);
            }
        }
        bins[w] = bits;
    }
    binMask = bins;
}
