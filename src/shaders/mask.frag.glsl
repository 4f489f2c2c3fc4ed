#version 410 core
// Mask pass: the person mask (r) and luma times alpha (a) of the input, box-filtered from four taps per field texel.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;   // 0 alpha, 1 luma key, 2 whole frame
uniform float lumaKey;

// The input at uv over the picture, never nearer its edge than half a texel: a host texture larger than the
// picture holds padding past the edge, which linear filtering (or the host's wrap mode) would blend in.
vec4 inputAt( vec2 uv ) { vec2 e = 0.5 / vec2( textureSize( inputTexture, 0 ) ); return texture( inputTexture, clamp( uv * maxUV, e, maxUV - e ) ); }

float lum( vec3 c )
{
    return dot( c, vec3( 0.299, 0.587, 0.114 ) );
}

void main()
{
    vec2 o = fieldTexel * 0.25;
    vec2 taps[ 4 ] = vec2[ 4 ]( vec2( -o.x, -o.y ), vec2( o.x, -o.y ), vec2( -o.x, o.y ), vec2( o.x, o.y ) );
    int mode = int( maskMode + 0.5 );

    float maskSum = 0.0;
    float lumaSum = 0.0;
    for ( int t = 0; t < 4; ++t )
    {
        vec4 c = inputAt( uv + taps[ t ] );
        // Unpremultiply only above a small alpha so the luma stays finite.
        vec3 s = ( c.a > 1e-4 ) ? c.rgb / c.a : vec3( 0.0 );
        float y = lum( s );

        float m = c.a;
        if ( mode == 1 )
            m = smoothstep( lumaKey - 0.04, lumaKey + 0.04, y ) * ( ( c.a >= 1e-4 ) ? 1.0 : 0.0 );
        else if ( mode == 2 )
            m = 1.0;

        maskSum += m;
        lumaSum += y * c.a;
    }

    fragColor = vec4( maskSum * 0.25, 0.0, 0.0, lumaSum * 0.25 );
}
