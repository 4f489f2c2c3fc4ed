#version 410 core
// Body physics: measures the body's velocity from the soft mask's change and drives a damped spring with its acceleration.
// Output 0 is the spring state (spring velocity, this frame's signal), output 1 physField (velocity, displacement).
// Stage 2 writes both in one draw; stage 0 or 1 writes only that result, to output 0.
// With PHYS_PREP 1 the tracking window reads the differences prepared per texel (physics_prep); 0 reads the field.

#ifndef PHYS_PREP
#define PHYS_PREP 1
#endif

in vec2 uv;
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 physOut;

uniform sampler2D fieldTex;   // newest maskField
uniform sampler2D physTex;    // last frame's physField
uniform sampler2D physVTex;   // last frame's spring state
uniform vec2 fieldTexel;
uniform float dt;             // the pipeline keeps it within 1/240 to 1/15 s
uniform float warm;
uniform float inertia;
uniform float stage;
uniform sampler2D prepTex;    // differences, signal and last signal per texel, two texels of border
uniform vec2 prepScale;       // field uv to prepTex uv: the field's size over the prepared size
uniform vec2 prepOffset;      // and the border over the prepared size
uniform sampler2D tilesTex;   // per 8 x 8 tile of texels: 1 where some window of the tile reads a change, else 0
uniform int everyWindow;      // 1 sums the window at every texel, still tiles too

const float kStiffness = 101.0;                      // about 1.6 Hz
const float kDamping = 2.0 * 0.35 * sqrt( 101.0 );   // damping ratio 0.35: visible overshoot
const float kMaxDisplacement = 0.08;
const float kMaxAcceleration = 6.0;
const float kMaxMeasuredVelocity = 4.0;

// The tracked signal: mostly the soft mask, a little luma so texture inside the body gives structure.
float signalAt( vec2 q )
{
    vec4 f = texture( fieldTex, q );
    return 0.75 * f.g + 0.25 * f.a;
}

void main()
{
    vec2 e = fieldTexel;
    // The fields have this pass's size: the pixel's own texels, fetched.
    ivec2 here = ivec2( gl_FragCoord.xy );
    vec4 F = texelFetch( fieldTex, here, 0 );
    vec4 P = texelFetch( physTex, here, 0 );
    vec4 V = texelFetch( physVTex, here, 0 );

    // Lucas-Kanade over a 5 x 5 window, 1.5 texels apart. In a still tile every term is zero, and so are the
    // sums: its rows are not read (a loop whose blocks of pixels all run no row ends at once).
#if PHYS_PREP
    // Without a branch of its own: every path runs the same code, and only the rows differ.
    int lastRow = max( float( everyWindow ), texelFetch( tilesTex, here / 8, 0 ).r ) > 0.5 ? 2 : -3;
#else
    int lastRow = 2;
#endif
    float sxx = 0.0;
    float sxy = 0.0;
    float syy = 0.0;
    float sxt = 0.0;
    float syt = 0.0;
    for ( int j = -2; j <= lastRow; ++j )
    {
        for ( int i = -2; i <= 2; ++i )
        {
            vec2 q = uv + vec2( float( i ), float( j ) ) * e * 1.5;
#if PHYS_PREP
            // Filtering is linear, so the filtered differences are the differences of the filtered reads. The
            // rows run per tile: a read inside them names its level (there are no others), as implicit
            // derivatives are undefined where neighbouring pixels may run different rows.
            vec4 G = textureLod( prepTex, q * prepScale + prepOffset, 0.0 );
            float gx = G.r / ( 2.0 * e.x );
            float gy = G.g / ( 2.0 * e.y );
            float t = ( G.b - G.a ) / dt;
#else
            float gx = ( signalAt( q + vec2( e.x, 0.0 ) ) - signalAt( q - vec2( e.x, 0.0 ) ) ) / ( 2.0 * e.x );
            float gy = ( signalAt( q + vec2( 0.0, e.y ) ) - signalAt( q - vec2( 0.0, e.y ) ) ) / ( 2.0 * e.y );
            vec4 stored = texture( physVTex, q );
            float t = ( signalAt( q ) - ( 0.75 * stored.b + 0.25 * stored.a ) ) / dt;
#endif
            float w = exp( -float( i * i + j * j ) * 0.25 );
            sxx += gx * gx * w;
            sxy += gx * gy * w;
            syy += gy * gy * w;
            sxt += gx * t * w;
            syt += gy * t * w;
        }
    }

    // Tikhonov regularisation keeps the solve stable where the gradient runs one way only.
    float tr = sxx + syy;
    float lambda = 0.02 * tr + 0.001;
    float det = ( sxx + lambda ) * ( syy + lambda ) - sxy * sxy;
    vec2 vn = -vec2( ( syy + lambda ) * sxt - sxy * syt, ( sxx + lambda ) * syt - sxy * sxt ) / max( det, 1e-6 );
    vn = clamp( vn, -kMaxMeasuredVelocity, kMaxMeasuredVelocity );
    // Keying and sensor noise is not motion.
    vn *= smoothstep( 0.03, 0.09, length( vn ) );

    // Trust the measurement only where there is structure to track.
    float cw = smoothstep( 20.0, 200.0, tr ) * warm;

    // Neighbours' velocities, those from inside the body weighted more.
    vec2 nbrSum = vec2( 0.0 );
    float nbrWeight = 0.0;
    for ( int k = 0; k < 8; ++k )
    {
        float angle = 6.2831853 * float( k ) / 8.0;
        vec2 q = uv + vec2( cos( angle ), sin( angle ) ) * e * 2.5;
        float w = 0.3 + texture( fieldTex, q ).g;
        nbrSum += texture( physTex, q ).rg * w;
        nbrWeight += w;
    }
    vec2 nbr = nbrSum / nbrWeight;

    // The body keeps its velocity longer than empty space.
    float inside = smoothstep( 0.3, 0.7, F.g );
    float keep = exp( -dt * mix( 4.0, 1.5, inside ) );

    vec2 vel = mix( mix( nbr, P.rg, 0.35 ) * keep, vn, 0.6 * cw ) * warm;
    vec2 acc = clamp( ( vel - P.rg ) / dt, -kMaxAcceleration, kMaxAcceleration );

    // Semi-implicit Euler: the new spring velocity moves the displacement.
    vec2 sv = V.rg + ( -kStiffness * P.ba - kDamping * V.rg - 3.0 * inertia * acc ) * dt;
    vec2 D = clamp( P.ba + sv * dt, -kMaxDisplacement, kMaxDisplacement );

    vec4 springState = vec4( sv * warm, F.g, F.a );
    physOut = vec4( vel, D * warm );
    fragColor = ( stage > 0.5 && stage < 1.5 ) ? physOut : springState;
}
