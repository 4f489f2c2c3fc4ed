#version 410 core
// Inertia prefilter: low-passes the spring displacement over a small on-screen disc, once per frame for large outputs.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D physTex;
uniform float aspYX;   // viewport height / width, keeps the disc round on screen

void main()
{
    vec2 sum = vec2( 0.0 );
    for ( int k = 0; k <= 8; ++k )
    {
        float fk = float( k );
        float a = 2.39996 * fk;   // golden angle spreads the taps evenly
        float r = ( k == 0 ) ? 0.0 : 0.04 * sqrt( fk / 8.0 );
        vec2 o = vec2( cos( a ) * r * aspYX, sin( a ) * r );
        float w = ( k == 0 ) ? 2.0 : 1.0;
        sum += texture( physTex, clamp( uv + o, 0.0, 1.0 ) ).ba * w;
    }
    fragColor = vec4( sum / 10.0, 0.0, 1.0 );
}
