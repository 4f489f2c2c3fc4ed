#version 410 core
// Mask pass: the person mask (r) and luma times alpha (a) of the input, box-filtered from four taps per field texel.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;   // 0 alpha, 1 luma key, 2 whole frame
uniform float lumaKey;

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
        vec4 c = texture( inputTexture, clamp( uv + taps[ t ], 0.0, 1.0 ) * maxUV );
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
