#version 410 core
// Separable mask blur: g gets the small Gaussian (sigma 2 texels), b the wide one (15 taps three texels apart); r and a pass through.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 dir;
uniform float passIndex;   // 0 horizontal (reads r), 1 vertical (reads g and b of the first pass)

void main()
{
    vec4 c = texture( src, uv );
    bool horizontal = passIndex < 0.5;

    float small = 0.0;
    float smallWeight = 0.0;
    for ( int i = -4; i <= 4; ++i )
    {
        float fi = float( i );
        float w = exp( -fi * fi / 8.0 );
        vec4 s = texture( src, uv + dir * fi );
        small += w * ( horizontal ? s.r : s.g );
        smallWeight += w;
    }

    float large = 0.0;
    float largeWeight = 0.0;
    for ( int i = -7; i <= 7; ++i )
    {
        float fi = float( i );
        float w = exp( -fi * fi / 32.0 );
        vec4 s = texture( src, uv + dir * ( 3.0 * fi ) );
        large += w * ( horizontal ? s.r : s.b );
        largeWeight += w;
    }

    fragColor = vec4( c.r, small / smallWeight, large / largeWeight, c.a );
}
