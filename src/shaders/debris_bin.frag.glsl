#version 410 core
// Bins the debris pieces into screen tiles: per tile, the set of pieces whose drawing can touch its pixels.
in vec2 uv;
out uvec4 binMask;

uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;

uniform float mQuant;
uniform int mShape;

// Lower-left corner of tile (0, 0) in pixels from the viewport's lower-left corner (zero or negative),
// the tile edge in pixels and the viewport size in pixels.
uniform vec2 tileOrigin;
uniform float tileSize;
uniform vec2 viewSize;

// exp(-x) is exactly 0 in single precision beyond this (below even the smallest denormal), so a contact
// shadow farther away than this many of its own widths changes no pixel.
const float SHADOW_CUTOFF = 128.0;
// Slack for rounding differences between this program and the final drawing.
const float SLACK = 1.001;
// A streak's mass exp(-6 y^2) is at most 0.001, the least the drawing keeps, beyond |y| = 1.0730 widths.
const float STREAK_HALF_WIDTH = 1.075;
// The end-of-life blur 1.35 * 0.85 * exp(-1.6 r^2) is at most 0.001 beyond r = 2.0984 widths.
const float BLUR_REACH = 2.1;

// Whether the rectangle round centre m, half as long as hl along unit e and half as wide as hw across it,
// overlaps the box round centre c with half-size h: no gap along the box's axes or the rectangle's.
bool rectMeetsBox(vec2 m, vec2 e, float hl, float hw, vec2 c, vec2 h)
{
    vec2 g = abs(m - c);
    vec2 ae = abs(e);
    vec2 n = vec2(-e.y, e.x);
    return g.x <= h.x + hl * ae.x + hw * ae.y
        && g.y <= h.y + hl * ae.y + hw * ae.x
        && abs(dot(m - c, e)) <= hl + dot(h, ae)
        && abs(dot(m - c, n)) <= hw + dot(h, ae.yx);
}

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
    vec2 tileCentre = (Plo + Phi) * 0.5;
    vec2 tileHalf = (Phi - Plo) * 0.5;
    // Streaks and drops are drawn along their travel, far thinner than their reach circle; their body and
    // end-of-life blur are bounded more tightly (not with a grid snap or sideways flutter, which move them).
    bool stretched = (mShape == 6 || mShape == 3) && mQuant <= 0.5 && mFlutA == 0.0;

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
            float persp, spd, sz0, ext;
            vec2 cp, vP;
            placePiece(S0, S2, S3, persp, cp, vP, spd, sz0, ext);
            float reach = abs(ext) * SLACK + 1e-5;

            // Distance from the centre to the tile, per axis (0 inside).
            vec2 d = max(max(Plo - cp, cp - Phi), vec2(0.0));
            bool drawn = life > 0.0 && dot(d, d) <= reach * reach;

            float sz = drawnSize(sz0, life, endBlend(life));
            if (drawn && stretched && sz > 1e-6) {
                // The body: a streak runs from len widths behind its head to 0.3 len ahead; a drop is an
                // ellipse len widths long each way; both at most STREAK_HALF_WIDTH widths to either side.
                float blurLen = shutterLength(spd, sz);
                vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, 1.0);
                float len = mShape == 6 ? streakLength(spd, blurLen) : dropLength(spd, blurLen);
                float ahead = mShape == 6 ? 0.3 : 1.0;
                vec2 mid = cp + e * ((ahead - 1.0) * 0.5 * len * sz);
                bool body = rectMeetsBox(mid, e, (ahead + 1.0) * 0.5 * len * sz * SLACK + 1e-5,
                                         STREAK_HALF_WIDTH * sz * SLACK + 1e-5, tileCentre, tileHalf);
                // The blur of the last half of life, round the centre.
                float blurReach = BLUR_REACH * sz * SLACK + 1e-5;
                bool blur = life < 0.5 && dot(d, d) <= blurReach * blurReach;
                drawn = body || blur;
            }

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
