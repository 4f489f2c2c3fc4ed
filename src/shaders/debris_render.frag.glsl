#version 410 core
// Draws the debris behind and in front of the effect output and writes the finished frame.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
uniform sampler2D atlasTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
// Per screen tile, the pieces that can touch its pixels (words r, g, b: pieces 0-31, 32-63, 64-95).
uniform usampler2D binTex;
// Framebuffer pixel of the lower-left corner of tile (0, 0), and the tile edge in pixels.
uniform ivec2 binOrigin;
uniform int binTile;
// 1 visits every piece instead of the tile's: the straightforward path the binned one must reproduce.
uniform int allPieces;

uniform float ptime;

uniform float mLife;
uniform float mTwinkle;
uniform float mAdditive;
uniform float mQuant;
uniform float mFlutW;
// The piece shape is fixed per program (0 to 8), so the loop carries no other shape's code.
#ifndef DEBRIS_SHAPE
#define DEBRIS_SHAPE 8
#endif

// Key light, used unnormalised: close to the studio relief's resting key light.
const vec3 Lk = vec3(-0.4472, 0.6202, 0.6202);

float h21(vec2 p)
{
    vec2 q = fract(p * vec2(123.34, 456.21));
    q += dot(q, q + 45.32);
    return fract(q.x * q.y);
}

vec3 unpm(vec4 c, vec3 dflt)
{
    return c.a > 1e-3 ? c.rgb / c.a : dflt;
}

// atan with a defined result at the origin on every GPU.
float satan(float y, float x)
{
    return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x);
}

vec4 overPM(vec4 top, vec4 under)
{
    return top + under * (1.0 - top.a);
}

// Piece i's tile in the atlas, t running 0..1 across the tile. The atlas has no mip levels;
// an explicit level keeps reads inside the per-piece branches well defined.
vec4 atlasAt(int i, vec2 t)
{
    vec2 tile = vec2(float(i % 12), float(i / 12));
    return textureLod(atlasTex, (tile + t) / vec2(12.0, 8.0), 0.0);
}

void main()
{
    vec4 f = texture(fxTex, uv);
    vec2 P = vec2(uv.x * aspect, uv.y);
    vec4 front = vec4(0.0);
    vec4 back = vec4(0.0);
    vec3 glowF = vec3(0.0);
    vec3 glowB = vec3(0.0);
    float floorShadow = 0.0;

    const int shape = DEBRIS_SHAPE;
    bool shiny = shape == 1 || shape == 3 || shape == 8;

    // Bounce light depends only on the pixel; it is read once, for the first piece that
    // reaches the pixel.
    bool roomRead = false;
    vec3 env = vec3(0.0);
    vec3 floorCol = vec3(0.0);

    // The pieces that can touch this pixel's tile, in index order, so layering, glow and shadows come out as
    // with all 96. The set is the same for every pixel of a tile, so whole pixel blocks run the loop equally
    // often, and that is what saves work: an early rejection alone does not, as neighbouring pixels run in
    // lock-step.
    uvec3 words = uvec3(0u);
    if (allPieces == 0) {
        words = texelFetch(binTex, (ivec2(gl_FragCoord.xy) - binOrigin) / binTile, 0).rgb;
    }
    int i = -1;
    // A tile that no piece touches skips the loop altogether.
    bool visit = allPieces != 0 || (words.x | words.y | words.z) != 0u;
    while (visit) {
        if (allPieces != 0) {
            // Every piece: the straightforward path the binned one must reproduce.
            ++i;
            if (i >= 96) {
                break;
            }
        } else {
            // The lowest set bit of the 96, picked without a loop over the words.
            int w = words.x != 0u ? 0 : (words.y != 0u ? 1 : 2);
            uint bits = w == 0 ? words.x : (w == 1 ? words.y : words.z);
            if (bits == 0u) {
                break;
            }
            i = w * 32 + findLSB(bits);
            bits &= bits - 1u;
            words = w == 0 ? uvec3(bits, words.yz) : (w == 1 ? uvec3(words.x, bits, words.z) : uvec3(words.xy, bits));
        }
        ivec2 texel = ivec2(i, 0);
        vec4 S0 = texelFetch(s0Tex, texel, 0);
        vec4 S2 = texelFetch(s2Tex, texel, 0);
        vec4 S3 = texelFetch(s3Tex, texel, 0);
        float z = S3.x;

        float persp, spd, sz0, ext;
        vec2 cp, vP;
        placePiece(S0, S2, S3, persp, cp, vP, spd, sz0, ext);
        vec2 dp0 = P - cp;

        // Contact shadow on the floor, whatever the piece's reach.
        if (uv.y < 0.08) {
            float hgt = S0.y - 0.03;
            if (hgt < 0.2) {
                float s = texelFetch(s1Tex, texel, 0).x >= 0.001 ? 1.0 : 0.0;
                vec2 sp = vec2(P.x - cp.x, (P.y - 0.03) * 5.0);
                floorShadow = max(floorShadow, exp(-dot(sp, sp) / max(sz0 * sz0 * 2.0, 1e-6))
                                                   * exp(-max(hgt, 0.0) * 12.0) * s * 0.5);
            }
        }

        if (dot(dp0, dp0) > ext * ext) {
            continue;
        }
        vec4 S1 = texelFetch(s1Tex, texel, 0);
        float life = S1.x;
        if (life <= 0.0) {
            continue;
        }
        // Digital pixels drop out on the same 1/15 s slots for every pixel.
        if (shape == 8 && h21(vec2(float(i), floor(ptime * 15.0))) < 0.18) {
            continue;
        }

        float age = (1.0 - life) * mLife;
        float ph = S2.y;
        float endB = endBlend(life);
        float sz = drawnSize(sz0, life, endB);

        vec2 dp = dp0 - vec2(mFlutA / max(mFlutW, 1e-3) * sin(mFlutW * age + ph), 0.0) * persp;

        // One frame of shutter: the piece is drawn 1 + blurLen times longer along its travel.
        float blurLen = shutterLength(spd, sz);
        if (spd > 1e-4 && shape != 3 && shape != 6) {
            vec2 e = vP / spd;
            dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + blurLen));
        }

        if (mQuant > 0.5) {
            float q = max(sz, 0.004);
            dp = P - (floor(cp / q) + 0.5) * q;
        }

        float ang = mFlutW > 0.0 ? S1.z + 0.7 * sin(mFlutW * age + ph * 1.3) : S1.z;
        float tilt = mFlutW > 0.0 ? S3.z + 0.9 * sin(mFlutW * 0.7 * age + ph) : S3.z;
        float ct = cos(tilt);
        // Edge-on pieces are foreshortened; leaves glide mostly face-on.
        float fore = max(abs(ct), shape == 2 ? 0.38 : 0.2);
        float ca = cos(ang);
        float sa = sin(ang);
        vec2 l = vec2(ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y) / sz;
        vec2 lf = vec2(l.x / fore, l.y);

        float st = sin(tilt);
        vec3 n = normalize(vec3(ca * st, sa * st, ct));
        float dif = abs(dot(n, Lk));
        float backside = ct < 0.0 ? 0.62 : 1.0;

        if (!roomRead) {
            vec2 ox = vec2(0.05 / aspect, 0.0);
            vec2 oy = vec2(0.0, 0.05);
            vec4 envS = textureLod(fxTex, uv + ox, 0.0) + textureLod(fxTex, uv - ox, 0.0)
                      + textureLod(fxTex, uv + oy, 0.0) + textureLod(fxTex, uv - oy, 0.0);
            env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);
            floorCol = unpm(textureLod(fxTex, vec2(uv.x, 0.04), 0.0), env);
            roomRead = true;
        }

        float m = 0.0;
        float thick = 0.0;
        float emissive = 0.0;
        vec4 c = vec4(0.0);
        vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);

        if (shape == 0) {
            // Torn, rounded piece.
            float th = satan(lf.y, lf.x);
            float rr = 0.72 + 0.14 * sin(th * 3.0 + ph) + 0.08 * sin(th * 5.0 + ph * 1.7);
            float r = length(lf);
            m = 1.0 - smoothstep(rr - 0.06, rr, r);
            thick = smoothstep(rr - 0.12 - (1.0 - fore) * 0.25, rr - 0.04, r) * 0.35;
            c = atlasAt(i, tuv);
        } else if (shape == 1) {
            // Shard with 3, 4 or 5 sides; the cut edge catches light.
            float nn = 3.0 + floor(fract(ph * 0.37) * 3.0);
            float th = satan(lf.y, lf.x) + ph;
            float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
            float r = length(lf);
            m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
            thick = smoothstep(0.82 * rp - 0.1 - (1.0 - fore) * 0.35, 0.82 * rp - 0.02, r);
            c = atlasAt(i, tuv);
            c.rgb += 0.3 * thick * c.a;
        } else if (shape == 2) {
            // Leaf with a bright midrib.
            float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
            m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * (abs(lf.y) <= 1.0 ? 1.0 : 0.0);
            thick = smoothstep(w - 0.1, w - 0.02, abs(lf.x)) * 0.25;
            c = atlasAt(i, tuv);
            c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
            c.rgb += vec3(0.12, 0.14, 0.05) * exp(-lf.x * lf.x * 90.0) * c.a;
        } else if (shape == 3) {
            // Clear drop stretched along its travel, with a rim that reflects the room.
            vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, -1.0);
            vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
            q.x /= dropLength(spd, blurLen);
            float r = length(q);
            m = 1.0 - smoothstep(0.85, 1.0, r);
            vec3 body = unpm(atlasAt(i, vec2(0.5)), vec3(0.6));
            vec3 nd = vec3(q * 0.9, sqrt(max(1.0 - dot(q, q) * 0.81, 0.0)));
            float rim = 1.0 - nd.z;
            float fr = rim * rim * rim;
            vec3 col = mix(body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr);
            col += pow(max(dot(reflect(-Lk, nd), vec3(0.0, 0.0, 1.0)), 0.0), 50.0) * 1.6;
            c = vec4(col, 0.85 + 0.15 * fr);
            n = nd;
            dif = 1.0;
            backside = 1.0;
        } else if (shape == 4) {
            // Three soft lobes rolling round each other.
            float rot = age * (0.6 + 0.4 * fract(ph));
            vec2 o1 = vec2(cos(ph + rot), sin(ph + rot)) * 0.45;
            vec2 o2 = vec2(cos(ph * 1.7 - rot), sin(ph * 1.7 - rot)) * 0.4;
            float r = length(l);
            m = (exp(-r * r * 2.2) + 0.7 * exp(-dot(l - o1, l - o1) * 3.0)
                 + 0.6 * exp(-dot(l - o2, l - o2) * 3.5)) * 0.32;
            c = vec4(unpm(atlasAt(i, clamp(l * 0.15 + 0.5, 0.02, 0.98)), vec3(0.5)), 1.0);
            emissive = mAdditive;
        } else if (shape == 5) {
            // Glowing point with a four-pointed star.
            float r = length(l);
            float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + ph * 5.0);
            m = (exp(-r * r * 14.0)
                 + (exp(-abs(l.x) * 22.0) * exp(-l.y * l.y * 1.5)
                    + exp(-abs(l.y) * 22.0) * exp(-l.x * l.x * 1.5)) * 0.5)
              * mix(1.0, tw, mTwinkle);
            c = vec4(mix(unpm(atlasAt(i, vec2(0.5)), vec3(1.0)), vec3(1.0), 0.35) * 1.6, 1.0);
            emissive = 1.0;
        } else if (shape == 6) {
            // Streak trailing behind its head, cooling from white to orange and red.
            vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, 1.0);
            vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
            float len = streakLength(spd, blurLen);
            float along = clamp(q.x / len, -1.0, 0.3);
            m = exp(-q.y * q.y * 6.0) * smoothstep(-1.0, -0.2, along)
              * (1.0 - smoothstep(0.0, 0.3, q.x / len));
            m *= mix(1.0, 0.7 + 0.3 * sin(ptime * 30.0 + ph * 7.0), mTwinkle);
            float cool = smoothstep(0.0, 1.0, age / max(mLife, 1e-3));
            vec3 hot = mix(unpm(atlasAt(i, vec2(0.5)), vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8;
            c = vec4(mix(hot, vec3(1.0, 0.35, 0.08), cool * 0.6), 1.0);
            emissive = 1.0;
        } else if (shape == 7) {
            // Round grain.
            m = 1.0 - smoothstep(0.7, 1.0, length(l));
            c = vec4(unpm(atlasAt(i, vec2(0.5)), vec3(0.7)) * (0.8 + 0.4 * h21(vec2(float(i), 3.0))), 1.0);
        } else {
            // Square pixel.
            vec2 lq = dp / sz;
            float mx = max(abs(lq.x), abs(lq.y));
            m = mx <= 0.7 ? 1.0 : 0.0;
            thick = mx >= 0.55 ? 0.4 : 0.0;
            c = atlasAt(i, clamp(lq * 0.5 + 0.5, 0.02, 0.98));
        }

        // Room lighting: key light, bounce from the surroundings and from the floor.
        if (emissive < 0.5 && shape != 3) {
            vec3 alb = unpm(c, vec3(0.5));
            float nearFloor = exp(-max(S0.y - 0.03, 0.0) * 10.0);
            vec3 floorBounce = floorCol * 0.25 * nearFloor;
            vec3 col = alb * (0.34 + 0.8 * dif) * backside + env * alb * 0.45 + floorBounce * alb;
            col = mix(col, col * 0.55, thick);
            if (shiny) {
                col += pow(max(dot(reflect(-Lk, n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0) * 0.8;
            }
            c = vec4(min(col, vec3(1.0)) * c.a, c.a);
        }

        c.rgb *= 0.72 + 0.56 * fract(ph * 3.17);

        if (shape == 4) {
            // The same mass spread over the grown area.
            float grow = 1.0 + mExpand * (1.0 - life);
            m /= grow * grow;
        } else if (shape == 5) {
            float r = length(l);
            m += 0.18 / (1.0 + r * r * 10.0);
        }

        // End of life: the piece melts into a soft blur and fades out.
        float rb = length(lf);
        float blob = exp(-rb * rb * 1.6) * 0.85;
        m = mix(m, min(m, blob) + blob * 0.35, endB) * (1.0 - 0.85 * endB);

        // Depth of field, and far pieces are dimmer.
        float dof = clamp(abs(z) * 0.35, 0.0, 0.6);
        m *= 1.0 - dof * 0.35;
        if (z > 0.0) {
            c.rgb *= 1.0 - clamp(z * 0.18, 0.0, 0.45);
        }

        m *= smoothstep(0.0, 0.3, life) / (1.0 + blurLen * 0.3);
        if (m <= 0.001) {
            continue;
        }

        // Pieces flying at the camera are drawn over the subject, all others behind it.
        bool inFront = z < -0.05;
        if (emissive > 0.0) {
            vec3 glow = c.rgb * m * emissive;
            if (inFront) {
                glowF += glow;
            } else {
                glowB += glow;
            }
            c *= 1.0 - emissive;
        }
        c *= m;
        if (inFront) {
            front = overPM(c, front);
        } else {
            back = overPM(c, back);
        }
    }

    vec4 gB = vec4(glowB, clamp(max(max(glowB.r, glowB.g), glowB.b), 0.0, 1.0));
    vec4 gF = vec4(glowF, clamp(max(max(glowF.r, glowF.g), glowF.b), 0.0, 1.0));

    // Premultiplied over throughout; pieces behind the subject show only where the effect
    // output is not opaque.
    vec4 behind = overPM(back, gB);
    behind = overPM(behind, vec4(0.0, 0.0, 0.0, floorShadow));
    vec4 res = overPM(f, behind);
    vec4 infront = overPM(front, gF);
    vec4 o = overPM(infront, res);

    float alpha = clamp(o.a, 0.0, 1.0);
    fragColor = vec4(clamp(o.rgb, vec3(0.0), vec3(alpha)), alpha);
}
