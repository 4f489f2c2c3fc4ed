#version 410 core
// The network's input: the picture (or a window of it) squeezed to the network's size (a box of taps x taps bilinear samples per
// pixel), top row first, RGB in 0 .. 1 in the first slice.

out vec4 fragColor;

uniform sampler2D src;
uniform vec4 window;     // the part of src that the network sees: its lower left corner and its extent, in uv
uniform ivec2 size;      // the network's input, W x H
uniform int taps;

void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec2 cell = 1.0 / vec2( size );
    vec2 corner = vec2( p.x, size.y - 1 - p.y ) * cell;
    vec3 sum = vec3( 0.0 );
    for ( int j = 0; j < taps; ++j )
        for ( int i = 0; i < taps; ++i )
        {
            vec2 uv = corner + ( vec2( i, j ) + 0.5 ) / float( taps ) * cell;
            sum += texture( src, window.xy + uv * window.zw ).rgb;
        }
    vec3 rgb = sum / float( taps * taps );
    rgb = any( isnan( rgb ) ) ? vec3( 0.0 ) : clamp( rgb, 0.0, 1.0 );
    fragColor = vec4( rgb, 0.0 );
}
