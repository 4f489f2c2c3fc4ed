#version 410 core
// One layer of the segmentation network: a convolution (full, 1x1, depthwise, or the 2x2 stride-2 transposed one)
// with its activation, and a tensor added after it where the network adds one. A tensor of W x H pixels and C
// channels is a texture of W * ceil(C / 4) x H texels: slice s holds channels 4s .. 4s+3 of pixel (x, y) at texel
// (x + s * W, y). Every fragment makes the four channels of one texel. The program is built once per kind of
// layer: LAYER is defined before this text (1 convolution, 2 1x1 convolution, 3 depthwise, 4 transposed), and
// KERNEL where the convolution's kernel is square and fixed, so that its loops unroll.

out vec4 fragColor;

uniform sampler2D src;
uniform sampler2D residual;  // added after the activation when kernel.w >= 4
uniform ivec4 inShape;       // W, H, slices
uniform ivec4 outShape;      // W, H, slices
uniform ivec4 kernel;        // kernel height, width, stride, activation (+ 4 with a residual)
uniform ivec2 pad;           // rows above, columns left

// The layer's weights: per output slice, kernel row, kernel column and input slice one mat4 whose column j is
// what input channel j of the slice gives the four output channels (depthwise: one vec4 per slice and tap).
layout( std140 ) uniform Weights
{
    vec4 weight[ 1024 ];
};
layout( std140 ) uniform Biases
{
    vec4 bias[ 32 ];
};

#ifdef KERNEL
const int KH = KERNEL, KW = KERNEL;
#else
#define KH kernel.x
#define KW kernel.y
#endif

mat4 taps( int t )
{
    return mat4( weight[ t ], weight[ t + 1 ], weight[ t + 2 ], weight[ t + 3 ] );
}

vec4 activate( vec4 v, int kind )
{
    if ( kind == 1 ) return max( v, 0.0 );
    if ( kind == 2 ) return v * clamp( v + 3.0, 0.0, 6.0 ) / 6.0;
    if ( kind == 3 ) return 1.0 / ( 1.0 + exp( -v ) );
    return v;
}

void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    int slice = p.x / outShape.x;
    int x = p.x - slice * outShape.x;
    int y = p.y;
    vec4 acc = bias[ slice ];

#if LAYER == 2
    int t = slice * inShape.z * 4;
    for ( int s = 0; s < inShape.z; ++s, t += 4 )
        acc += taps( t ) * texelFetch( src, ivec2( x + s * inShape.x, y ), 0 );
#elif LAYER == 3
    int t = slice * KH * KW;
    for ( int ky = 0; ky < KH; ++ky )
    {
        int iy = y * kernel.z - pad.x + ky;
        for ( int kx = 0; kx < KW; ++kx, ++t )
        {
            int ix = x * kernel.z - pad.y + kx;
            if ( iy < 0 || iy >= inShape.y || ix < 0 || ix >= inShape.x ) continue;
            acc += texelFetch( src, ivec2( ix + slice * inShape.x, iy ), 0 ) * weight[ t ];
        }
    }
#elif LAYER == 4
    // Each input pixel writes its own 2 x 2 block, without flipping the kernel.
    int ky = y & 1, kx = x & 1;
    int t = ( ( slice * 2 + ky ) * 2 + kx ) * inShape.z * 4;
    ivec2 at = ivec2( x >> 1, y >> 1 );
    for ( int s = 0; s < inShape.z; ++s, t += 4 )
        acc += taps( t ) * texelFetch( src, ivec2( at.x + s * inShape.x, at.y ), 0 );
#else
    int t = slice * KH * KW * inShape.z * 4;
    for ( int ky = 0; ky < KH; ++ky )
    {
        int iy = y * kernel.z - pad.x + ky;
        bool rowInside = iy >= 0 && iy < inShape.y;
        for ( int kx = 0; kx < KW; ++kx )
        {
            int ix = x * kernel.z - pad.y + kx;
            if ( !rowInside || ix < 0 || ix >= inShape.x )
            {
                t += inShape.z * 4;
                continue;
            }
            for ( int s = 0; s < inShape.z; ++s, t += 4 )
                acc += taps( t ) * texelFetch( src, ivec2( ix + s * inShape.x, iy ), 0 );
        }
    }
#endif
    vec4 v = activate( acc, kernel.w & 3 );
    if ( kernel.w >= 4 ) v += texelFetch( residual, p, 0 );
    fragColor = v;
}
