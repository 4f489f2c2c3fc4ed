// The plugin's output: the matte at the frame's resolution (the guided filter's smoothed line applied to this pixel's
// luma), put into the picture as the view asks.

uniform sampler2D coefficients;  // (a, b) at the working size
uniform float Threshold;         // the parameters of the same names
uniform float Softness;
uniform float View;              // 0 cutout, 1 the matte, 2 the overlay
uniform bool Invert;
uniform vec2 pictureUV;          // 1 / maxUV: input uv to picture uv
uniform int passThrough;         // 1: the input unchanged (the start-up frames, or a fault)

void main()
{
    vec4 c = texture( inputTexture, i_uv );
    c = any( isnan( c ) ) || any( isinf( c ) ) ? vec4( 0.0 ) : clamp( c, 0.0, 1.0 );
    c.rgb = min( c.rgb, vec3( c.a ) );
    if ( passThrough == 1 )
    {
        fragColor = c;
        return;
    }
    vec2 ab = texture( coefficients, i_uv * pictureUV ).rg;
    float I = dot( c.a > 0.0 ? c.rgb / c.a : vec3( 0.0 ), vec3( 0.299, 0.587, 0.114 ) );
    float q = ab.x * I + ab.y;
    float half_ = 0.5 * max( Softness, 0.002 );
    float m = smoothstep( Threshold - half_, Threshold + half_, q );
    if ( Invert ) m = 1.0 - m;
    int view = int( View + 0.5 );
    if ( view == 1 )
        fragColor = vec4( vec3( m ), 1.0 );
    else if ( view == 2 )
        fragColor = vec4( mix( c.rgb, vec3( 0.1, 0.9, 0.3 ) * c.a, 0.45 * m ), c.a );
    else
        fragColor = c * m;
}
