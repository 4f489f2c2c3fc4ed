// A debris piece as the final drawing places and sizes it. The binning pass is built with the same text, so
// that its bounds follow the drawing exactly.

uniform float lastDt;
uniform float aspect;
uniform float mStretch;
uniform float mExpand;
uniform float mFlutA;

// Camera distance in frame heights in front of the performer's plane.
const float DCAM = 2.0;

// The piece from its state stages 0, 2 and 3: perspective (nearer pieces are bigger and sit further from the
// frame centre), centre and velocity in P space, speed, size before growing, and reach (the drawing leaves
// every pixel farther from the centre alone).
void placePiece(vec4 S0, vec4 S2, vec4 S3, out float persp, out vec2 cp, out vec2 vP, out float spd, out float sz0,
                out float ext)
{
    vec2 C = vec2(aspect * 0.5, 0.5);
    persp = DCAM / max(DCAM + S3.x, 0.35);
    cp = C + (vec2(S0.x * aspect, S0.y) - C) * persp;
    vP = vec2(S0.z * aspect, S0.w) * persp;
    spd = length(vP);
    sz0 = S2.x * persp;
    ext = sz0 * (1.0 + mStretch * spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 + spd * lastDt * 1.5;
}

// End of life: 0 while more than half the life is left, then rising to 1.
float endBlend(float life)
{
    return 1.0 - smoothstep(0.0, 0.5, life);
}

// The size drawn: grown over the life and swollen towards its end.
float drawnSize(float sz0, float life, float endB)
{
    return sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB);
}

// One frame of shutter, in sizes along the travel.
float shutterLength(float spd, float sz)
{
    return spd * lastDt * 0.5 / max(sz, 1e-4);
}

// In sizes along the travel: how far a streak trails behind its head, and how far a drop reaches each way.
float streakLength(float spd, float blurLen)
{
    return 1.0 + mStretch * spd * 14.0 + blurLen;
}

float dropLength(float spd, float blurLen)
{
    return 1.0 + mStretch * spd * 8.0 + blurLen;
}
