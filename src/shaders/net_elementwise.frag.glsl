#version 410 core
// The network's other layers, on the tensor layout of net_conv: sums and products of two tensors (the second may
// be one pixel of channels, applied to every pixel), activations, the global mean of each channel, and the
// bilinear doubling with half-pixel centres and clamped edges. The program is built once per kind: LAYER is
// defined before this text (1 sum or product, 2 activation, 3 mean, 4 doubling).

out vec4 fragColor;

uniform sampler2D src;
uniform sampler2D other;
uniform ivec4 inShape;     // W, H, slices of src
uniform ivec4 otherShape;  // W, H, slices of other
uniform ivec4 outShape;
uniform int mode;          // 0 add, 1 multiply, 2 relu, 3 hard swish, 4 logistic

vec4 at( int x, int y, int slice )
{
    return texelFetch( src, ivec2( x + slice * inShape.x, y ), 0 );
}

void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    int slice = p.x / outShape.x;
    int x = p.x - slice * outShape.x;
    int y = p.y;

#if LAYER == 3
    {
        vec4 sum = vec4( 0.0 );
        for ( int j = 0; j < inShape.y; ++j )
        {
            vec4 row = vec4( 0.0 );
            for ( int i = 0; i < inShape.x; ++i ) row += at( i, j, slice );
            sum += row;
        }
        fragColor = sum / float( inShape.x * inShape.y );
    }
#elif LAYER == 4
    {
        vec2 s = ( vec2( x, y ) + 0.5 ) * 0.5 - 0.5;
        ivec2 i0 = ivec2( floor( s ) );
        vec2 f = s - vec2( i0 );
        ivec2 lo = clamp( i0, ivec2( 0 ), inShape.xy - 1 );
        ivec2 hi = clamp( i0 + 1, ivec2( 0 ), inShape.xy - 1 );
        vec4 top = mix( at( lo.x, lo.y, slice ), at( hi.x, lo.y, slice ), f.x );
        vec4 bottom = mix( at( lo.x, hi.y, slice ), at( hi.x, hi.y, slice ), f.x );
        fragColor = mix( top, bottom, f.y );
    }
#elif LAYER == 1
    vec4 v = at( x, y, slice );
    bool broadcast = otherShape.x == 1 && otherShape.y == 1;
    vec4 w = texelFetch( other, broadcast ? ivec2( slice, 0 ) : p, 0 );
    fragColor = mode == 0 ? v + w : v * w;
#else
    vec4 v = at( x, y, slice );
    if ( mode == 2 )
        fragColor = max( v, 0.0 );
    else if ( mode == 3 )
        fragColor = v * clamp( v + 3.0, 0.0, 6.0 ) / 6.0;
    else
        fragColor = 1.0 / ( 1.0 + exp( -v ) );
#endif
}
