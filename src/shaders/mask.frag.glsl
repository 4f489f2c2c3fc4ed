#version 410 core
// The field passes that read the input, box-filtered from the same four taps per field texel. The mask field: the
// person mask (r) and luma times alpha (a). The motion field: r a fading, slightly spreading trail, g this frame's
// luma change, b this frame's luma for the next frame. MASK_FIELD and MOTION_FIELD choose what the program writes:
// the mask field to output 0, the motion field to the output after it.

#ifndef MASK_FIELD
#define MASK_FIELD 1
#endif
#ifndef MOTION_FIELD
#define MOTION_FIELD 0
#endif

in vec2 uv;
#if MASK_FIELD
layout( location = 0 ) out vec4 fragColor;
#endif
#if MOTION_FIELD
layout( location = MASK_FIELD ) out vec4 motionColor;
#endif

uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
#if MASK_FIELD
uniform float maskMode;   // 0 alpha, 1 luma key, 2 whole frame
uniform float lumaKey;
#endif
#if MOTION_FIELD
uniform sampler2D prevTex;   // last motion field, this pass's size
uniform float sens;
uniform float decay;
uniform float warm;
#endif

// The input at uv over the picture, never nearer its edge than half a texel: a host texture larger than the
// picture holds padding past the edge, which linear filtering (or the host's wrap mode) would blend in.
vec4 inputAt( vec2 uv ) { vec2 e = 0.5 / vec2( textureSize( inputTexture, 0 ) ); return texture( inputTexture, clamp( uv * maxUV, e, maxUV - e ) ); }

float lum( vec3 c )
{
    return dot( c, vec3( 0.299, 0.587, 0.114 ) );
}

#if MOTION_FIELD
// The motion field from this frame's luma (of the colour as stored, premultiplied) and the last field.
vec4 motionField( float lc )
{
    // The last motion field has this pass's size: the pixel's texel and its four neighbours, fetched (clamped at
    // the edge as the texture's edge clamping would).
    ivec2 here = ivec2( gl_FragCoord.xy );
    ivec2 last = textureSize( prevTex, 0 ) - 1;
    vec4 p = texelFetch( prevTex, here, 0 );

    // sens in 0..1 keeps thr above 0.012, so the smoothstep edges never meet.
    float thr = mix( 0.14, 0.012, sens );
    float raw = smoothstep( thr, 2.5 * thr + 0.02, abs( lc - p.b ) ) * warm;

    float nb = 0.25 * ( texelFetch( prevTex, min( here + ivec2( 1, 0 ), last ), 0 ).r
                      + texelFetch( prevTex, max( here - ivec2( 1, 0 ), ivec2( 0 ) ), 0 ).r
                      + texelFetch( prevTex, min( here + ivec2( 0, 1 ), last ), 0 ).r
                      + texelFetch( prevTex, max( here - ivec2( 0, 1 ), ivec2( 0 ) ), 0 ).r );
    // New motion always shows at full strength; the old trail spreads a little and fades.
    float hist = max( raw, mix( p.r, nb, 0.5 ) * decay );
    return vec4( hist, raw, lc, 1.0 );
}
#endif

void main()
{
    vec2 o = fieldTexel * 0.25;
    vec2 taps[ 4 ] = vec2[ 4 ]( vec2( -o.x, -o.y ), vec2( o.x, -o.y ), vec2( -o.x, o.y ), vec2( o.x, o.y ) );
#if MASK_FIELD
    int mode = int( maskMode + 0.5 );
    float maskSum = 0.0;
    float lumaSum = 0.0;
#endif
#if MOTION_FIELD
    float lc = 0.0;
#endif
    for ( int t = 0; t < 4; ++t )
    {
        vec4 c = inputAt( uv + taps[ t ] );
#if MASK_FIELD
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
#endif
#if MOTION_FIELD
        lc += lum( c.rgb );
#endif
    }

#if MASK_FIELD
    fragColor = vec4( maskSum * 0.25, 0.0, 0.0, lumaSum * 0.25 );
#endif
#if MOTION_FIELD
    motionColor = motionField( lc * 0.25 );
#endif
}
