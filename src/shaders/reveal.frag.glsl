#version 410 core
// Reveal field: a trail of changed patches at input resolution (r trail, g this frame's motion).

in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform sampler2D histTex;
uniform vec2 texel;
uniform float thr;
uniform float decay;
uniform float warm;

float lum( vec3 c )
{
    return dot( c, vec3( 0.299, 0.587, 0.114 ) );
}

void main()
{
    float n = 0.0;
    for ( int j = -1; j <= 1; ++j )
    {
        for ( int i = -1; i <= 1; ++i )
        {
            vec2 q = uv + vec2( float( i ), float( j ) ) * texel;
            vec4 cur = texture( curTex, q );
            vec4 prev = texture( prevTex, q );
            float change = max( abs( lum( cur.rgb ) - lum( prev.rgb ) ), 0.8 * abs( cur.a - prev.a ) );
            n += ( change >= thr ) ? 1.0 : 0.0;
        }
    }

    // Isolated changed pixels are noise; a changed patch is motion.
    float raw = smoothstep( 2.5, 5.0, n ) * warm;

    vec2 d = 2.0 * texel;
    float hb = 0.5 * texture( histTex, uv ).r
             + 0.125 * ( texture( histTex, uv + vec2( d.x, 0.0 ) ).r
                       + texture( histTex, uv - vec2( d.x, 0.0 ) ).r
                       + texture( histTex, uv + vec2( 0.0, d.y ) ).r
                       + texture( histTex, uv - vec2( 0.0, d.y ) ).r );

    float h = max( raw, hb * decay );
    fragColor = vec4( h, raw, 0.0, 1.0 );
}
