#version 410 core
// Advances the 96 debris pieces by one frame step. Stage 4 writes the four state stages in one draw, stage k
// at output k; stage 0..3 writes only that stage, to output 0.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 state1Out;
layout(location = 2) out vec4 state2Out;
layout(location = 3) out vec4 state3Out;

uniform sampler2D fxTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D physTex;
uniform sampler2D fieldTex;
uniform sampler2D motionTex;
uniform sampler2D s3Tex;

uniform float useMotion;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float stage;
uniform float aspect;

uniform float mG;
uniform float mTau;
uniform float mInherit;
uniform float mPop;
uniform float mSpin;
uniform float mLife;
uniform float mSizeMin;
uniform float mSizeMax;
uniform float mSpawn;
uniform float mDrip;
uniform float mTurb;
uniform float mSizeBy;
uniform float mRest;
uniform float mFric;
uniform float mCollide;
uniform float mFloor;

float h21(vec2 p)
{
    vec2 q = fract(p * vec2(123.34, 456.21));
    q += dot(q, q + 45.32);
    return fract(q.x * q.y);
}

// The fields have no mip levels; an explicit level keeps reads inside branches well defined.
vec4 fieldAt(vec2 p) { return textureLod(fieldTex, p, 0.0); }
vec2 bodyVelAt(vec2 p) { return textureLod(physTex, p, 0.0).rg * 1.6; }

// Central differences of the wide soft mask; it rises into the body, so the result points inwards.
vec2 wideMaskGrad(vec2 p)
{
    const float e = 0.004;
    return vec2(fieldAt(p + vec2(e, 0.0)).b - fieldAt(p - vec2(e, 0.0)).b,
                fieldAt(p + vec2(0.0, e)).b - fieldAt(p - vec2(0.0, e)).b);
}

void main()
{
    int i = int(gl_FragCoord.x);
    float fi = float(i);
    ivec2 texel = ivec2(i, 0);
    vec4 S0 = texelFetch(s0Tex, texel, 0);
    vec4 S1 = texelFetch(s1Tex, texel, 0);
    vec4 S2 = texelFetch(s2Tex, texel, 0);
    vec4 S3 = texelFetch(s3Tex, texel, 0);

    vec2 pos = S0.xy;
    vec2 vel = S0.zw;
    float life = S1.x;
    float grav = S1.y;
    float ang = S1.z;
    float spin = S1.w;
    float size = S2.x;
    float sd = S2.y;
    float z = S3.x;
    float vz = S3.y;
    float tilt = S3.z;
    float tspd = S3.w;
    float spawned = 0.0;
    float lifeS = S2.w > 0.1 ? S2.w : 1.0;

    if (life > 0.0) {
        // Bigger pieces are heavier for their area and keep their speed longer.
        float sizeMid = 0.5 * (mSizeMin + mSizeMax);
        float tau = mTau * clamp(size / max(sizeMid, 1e-4), 0.35, 2.8);

        // Gravity and drag solved in closed form, so the path does not depend on the step.
        float k = exp(-dt / tau);
        vec2 gv = vec2(0.0, -grav * tau);
        vec2 vIn = vel;
        vel = gv + (vIn - gv) * k;

        vel += (vec2(h21(vec2(fi, seed)), h21(vec2(seed, fi + 5.0))) - 0.5)
             * mTurb * vec2(1.0 / aspect, 1.0) * sqrt(dt) * 4.0;

        pos += gv * dt + (vIn - gv) * tau * (1.0 - k);

        float age = (1.0 - life) * mLife;

        // Collision with the moving body, only for pieces near the body's plane.
        if (mCollide > 0.0 && age > 0.08 && abs(z) < 0.28) {
            vec4 Fc = fieldAt(pos);
            if (Fc.r > 0.5) {
                vec2 gn = wideMaskGrad(pos);
                vec2 gP = vec2(gn.x / aspect, gn.y);
                float gl = length(gP);
                if (gl > 1e-6) {
                    vec2 n = -gP / gl;
                    vec2 vP = vec2(vel.x * aspect, vel.y);
                    vec2 bP = bodyVelAt(pos);
                    bP.x *= aspect;
                    vec2 vr = vP - bP;
                    float vn = dot(vr, n);
                    if (vn < 0.0) {
                        // Restitution along the normal, friction along the surface; the piece
                        // takes the limb's momentum.
                        vec2 vt = vr - vn * n;
                        float r = mRest * mCollide;
                        float fr = mFric * mCollide;
                        vr = -r * vn * n + vt * (1.0 - fr);
                        spin += (vt.x * n.y - vt.y * n.x) * 40.0 * fr;
                        tspd += abs(vn) * 6.0 * fr;
                        vP = bP + vr;
                        vel = vec2(vP.x / aspect, vP.y);
                    }
                    float pen = max((Fc.g - 0.5) * 0.03, 0.0) + 0.004;
                    pos += vec2(n.x / aspect, n.y) * pen * mCollide;
                }
            }
        }

        // Floor; rising or floating pieces ignore it.
        if (mFloor > 0.5 && mCollide > 0.0 && grav > 0.05) {
            float fy = 0.03 + size * 0.5;
            if (pos.y < fy) {
                pos.y = fy;
                if (vel.y < 0.0) {
                    vel.y = -vel.y * mRest;
                    if (vel.y < 0.06) {
                        vel.y = 0.0;
                    }
                    vel.x *= 1.0 - mFric * 0.7;
                    spin *= 0.4;
                    tspd *= 0.3;
                }
                vel.x *= exp(-dt * 6.0 * mFric);
                tilt = mix(tilt, floor(tilt / 3.14159 + 0.5) * 3.14159, 0.25);
            }
        }

        // Side walls; there is no ceiling.
        if (mCollide > 0.0) {
            if (pos.x < 0.0 && vel.x < 0.0) {
                pos.x = 0.0;
                vel.x = -vel.x * mRest;
            }
            if (pos.x > 1.0 && vel.x > 0.0) {
                pos.x = 1.0;
                vel.x = -vel.x * mRest;
            }
        }

        vz *= k;
        z += vz * dt;
        z = clamp(z, -1.1, 3.0);

        ang += spin * dt;
        spin *= exp(-dt / 1.5);
        tilt += tspd * dt;
        tspd *= exp(-dt / 2.0);

        life -= dt / (mLife * lifeS);

        if (pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35) {
            life = 0.0;
        }
    } else if (h21(vec2(fi, seed)) < min(amount * 0.6 * mSpawn, 0.95)) {
        // Birth: the first of 24 candidate points on the outline where the body moves.
        for (int k = 0; k < 24; ++k) {
            float fk = float(k);
            vec2 c = vec2(h21(vec2(fi * 1.37 + fk, seed * 1.1)),
                          h21(vec2(fk * 2.11 + fi, seed * 1.7 + 3.0)));

            vec2 bv = bodyVelAt(c);
            float spd = length(bv * vec2(aspect, 1.0));

            float edge = 1.0 - abs(fieldAt(c).b - 0.5) * 2.0;
            float mot = useMotion > 0.5 ? textureLod(motionTex, c, 0.0).r : 1.0;
            if (edge < 0.35 || mot < 0.3 || textureLod(fxTex, c, 0.0).a < 0.6) {
                continue;
            }

            vec2 gn = wideMaskGrad(c);
            float gl = length(gn);
            vec2 nout = gl > 1e-5 ? -gn / gl : vec2(0.0);

            // Still parts of the body shed nothing, except drips from downward-facing outline.
            bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
            if (spd < 0.15 && !drip) {
                continue;
            }
            if (drip && h21(vec2(fi + 3.0, seed * 2.3)) > 0.25) {
                continue;
            }

            vec4 hh = vec4(h21(vec2(fi, seed + 7.0)), h21(vec2(fi + 9.0, seed)),
                           h21(vec2(seed, fi * 3.0)), h21(vec2(seed * 0.7, fi + 11.0)));
            float strong = smoothstep(0.15, 1.2, spd);
            vec2 B = bv * mInherit * inertia;

            pos = c;
            if (drip) {
                vel = vec2(0.0, -0.05);
            } else {
                vel = B + nout * (mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong))
                        * vec2(1.0 / aspect, 1.0) * inertia
                    + (hh.xy - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
            }

            z = 0.0;
            vz = drip ? 0.0 : (hh.w - 0.5) * 2.0 * (mPop * 1.8 + 0.15) * (0.4 + strong) * inertia;

            life = 1.0;
            grav = (mG >= 0.0 && mG < 0.5) ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);

            ang = 0.0;
            spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
            tilt = 0.0;
            tspd = (hh.z - 0.5) * 2.0 * (mSpin * 1.2 + 0.4) * (0.4 + strong);

            // Violence picks bigger chunks or smaller drops; the log-normal spread gives many
            // tiny bits and a few big ones.
            float sMid = 0.5 * (mSizeMin + mSizeMax);
            float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
            size = mix(sMid, target, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z);
            size *= exp((hh.w - 0.5) * 1.9);
            size = clamp(size, mSizeMin * 0.4, mSizeMax * 2.0);

            // Light pieces are flung harder, heavy ones lag behind the body.
            float massK = clamp(size / max(sMid, 1e-4), 0.4, 2.5);
            if (!drip) {
                vel = (vel - B) / sqrt(massK) + B * (0.7 + 0.6 * fract(hh.y * 5.3));
            }

            lifeS = 0.6 + 0.8 * fract(hh.x * 7.31 + hh.w);
            sd = hh.x * 97.0;
            spawned = 1.0;
            break;
        }
    }

    vec4 state0 = vec4(pos, vel);
    state1Out = vec4(max(life, 0.0), grav, ang, spin);
    state2Out = vec4(size, sd, spawned, lifeS);
    state3Out = vec4(z, vz, tilt, tspd);
    if (stage < 0.5 || stage > 3.5) {
        fragColor = state0;
    } else if (stage < 1.5) {
        fragColor = state1Out;
    } else if (stage < 2.5) {
        fragColor = state2Out;
    } else {
        fragColor = state3Out;
    }
}
