#version 410 core
// Motion field: r a fading, slightly spreading trail, g this frame's luma change, b this frame's luma for the next frame.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;
uniform float decay;
uniform float warm;

// The input at uv over the picture, never nearer its edge than half a texel: a host texture larger than the
// picture holds padding past the edge, which linear filtering (or the host's wrap mode) would blend in.
vec4 inputAt( vec2 uv ) { vec2 e = 0.5 / vec2( textureSize( inputTexture, 0 ) ); return texture( inputTexture, clamp( uv * maxUV, e, maxUV - e ) ); }

float lum( vec3 c )
{
    return dot( c, vec3( 0.299, 0.587, 0.114 ) );
}

void main()
{
    // Same four taps as the mask pass; colour as stored (premultiplied).
    vec2 o = fieldTexel * 0.25;
    vec2 taps[ 4 ] = vec2[ 4 ]( vec2( -o.x, -o.y ), vec2( o.x, -o.y ), vec2( -o.x, o.y ), vec2( o.x, o.y ) );
    float lc = 0.0;
    for ( int t = 0; t < 4; ++t )
        lc += lum( inputAt( uv + taps[ t ] ).rgb );
    lc *= 0.25;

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
    fragColor = vec4( hist, raw, lc, 1.0 );
}
