#version 410 core
// One layer of the segmentation network: a convolution (full, depthwise, or the 2x2 stride-2 transposed one) with
// its activation. A tensor of W x H pixels and C channels is a texture of W * ceil(C / 4) x H texels: slice s holds
// channels 4s .. 4s+3 of pixel (x, y) at texel (x + s * W, y). Every fragment makes the four channels of one texel.

out vec4 fragColor;

uniform sampler2D src;
uniform sampler2D weights;  // RGBA32F, 1024 texels a row, read by index
uniform ivec4 inShape;      // W, H, slices
uniform ivec4 outShape;     // W, H, slices
uniform ivec4 kernel;       // kernel height, width, stride, activation
uniform ivec4 offsets;      // pad top, pad left, first weight texel, first bias texel
uniform int mode;           // 0 convolution, 1 depthwise, 2 transposed 2x2 stride 2

vec4 weight( int t )
{
    return texelFetch( weights, ivec2( t & 1023, t >> 10 ), 0 );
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
    vec4 acc = weight( offsets.w + slice );

    if ( mode == 1 )
    {
        int t = offsets.z + slice * kernel.x * kernel.y;
        for ( int ky = 0; ky < kernel.x; ++ky )
        {
            int iy = y * kernel.z - offsets.x + ky;
            for ( int kx = 0; kx < kernel.y; ++kx, ++t )
            {
                int ix = x * kernel.z - offsets.y + kx;
                if ( iy < 0 || iy >= inShape.y || ix < 0 || ix >= inShape.x ) continue;
                acc += texelFetch( src, ivec2( ix + slice * inShape.x, iy ), 0 ) * weight( t );
            }
        }
    }
    else if ( mode == 2 )
    {
        // Each input pixel writes its own 2 x 2 block, without flipping the kernel.
        int ky = y & 1, kx = x & 1;
        int t = offsets.z + ( ( slice * 2 + ky ) * 2 + kx ) * inShape.z * 4;
        ivec2 at = ivec2( x >> 1, y >> 1 );
        for ( int s = 0; s < inShape.z; ++s, t += 4 )
        {
            vec4 v = texelFetch( src, ivec2( at.x + s * inShape.x, at.y ), 0 );
            acc += mat4( weight( t ), weight( t + 1 ), weight( t + 2 ), weight( t + 3 ) ) * v;
        }
    }
    else
    {
        int t = offsets.z + slice * kernel.x * kernel.y * inShape.z * 4;
        for ( int ky = 0; ky < kernel.x; ++ky )
        {
            int iy = y * kernel.z - offsets.x + ky;
            bool rowInside = iy >= 0 && iy < inShape.y;
            for ( int kx = 0; kx < kernel.y; ++kx )
            {
                int ix = x * kernel.z - offsets.y + kx;
                if ( !rowInside || ix < 0 || ix >= inShape.x )
                {
                    t += inShape.z * 4;
                    continue;
                }
                for ( int s = 0; s < inShape.z; ++s, t += 4 )
                {
                    vec4 v = texelFetch( src, ivec2( ix + s * inShape.x, iy ), 0 );
                    acc += mat4( weight( t ), weight( t + 1 ), weight( t + 2 ), weight( t + 3 ) ) * v;
                }
            }
        }
    }
    fragColor = activate( acc, kernel.w );
}
