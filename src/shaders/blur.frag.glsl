#version 410 core
// Separable mask blur: g gets the small Gaussian (sigma 2 texels), b the wide one (15 taps three texels apart); r and a pass through.
// Every tap lies on a texel of the source, which has this pass's size: the taps are fetched, not filtered.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 dir;          // the direction, along x or along y (only its sign pattern counts)
uniform float passIndex;   // 0 horizontal (reads r), 1 vertical (reads g and b of the first pass)

void main()
{
    ivec2 size = textureSize( src, 0 );
    ivec2 here = ivec2( gl_FragCoord.xy );
    ivec2 step = ivec2( dir.x != 0.0 ? 1 : 0, dir.y != 0.0 ? 1 : 0 );
    vec4 c = texelFetch( src, clamp( here, ivec2( 0 ), size - 1 ), 0 );
    bool horizontal = passIndex < 0.5;

    float small = 0.0;
    float smallWeight = 0.0;
    for ( int i = -4; i <= 4; ++i )
    {
        float fi = float( i );
        float w = exp( -fi * fi / 8.0 );
        vec4 s = texelFetch( src, clamp( here + step * i, ivec2( 0 ), size - 1 ), 0 );
        small += w * ( horizontal ? s.r : s.g );
        smallWeight += w;
    }

    float large = 0.0;
    float largeWeight = 0.0;
    for ( int i = -7; i <= 7; ++i )
    {
        float fi = float( i );
        float w = exp( -fi * fi / 32.0 );
        vec4 s = texelFetch( src, clamp( here + step * ( 3 * i ), ivec2( 0 ), size - 1 ), 0 );
        large += w * ( horizontal ? s.r : s.b );
        largeWeight += w;
    }

    fragColor = vec4( c.r, small / smallWeight, large / largeWeight, c.a );
}
