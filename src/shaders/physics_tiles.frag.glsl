#version 410 core
// Body physics, second step: per tile of 8 x 8 field texels, 1 where some texel that the tile's tracking windows
// read in the prepared differences changes the window's sums, 0 where every one is still (no difference, and the
// signal as it was), so that the window there sums to exactly zero and need not be read.

out vec4 fragColor;

uniform sampler2D prepTex;   // differences, signal and last signal per field texel, two texels of border

void main()
{
    // Field texel x is prepared texel x + 2; the windows reach three texels further, filtered reads one more.
    ivec2 first = ivec2( gl_FragCoord.xy ) * 8 - 2;
    ivec2 last = textureSize( prepTex, 0 ) - 1;
    bool moving = false;
    for ( int j = 0; j < 16; ++j )
    {
        for ( int i = 0; i < 16; ++i )
        {
            vec4 G = texelFetch( prepTex, clamp( first + ivec2( i, j ), ivec2( 0 ), last ), 0 );
            moving = moving || G.r != 0.0 || G.g != 0.0 || G.b != G.a;
        }
    }
    fragColor = vec4( moving ? 1.0 : 0.0 );
}
