#version 410 core
// The picture at the matte's working size: a box of taps x taps bilinear samples per pixel; luma in alpha.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 maxUV;
uniform vec2 texel;  // one working pixel in uv
uniform int taps;

void main()
{
    vec3 sum = vec3( 0.0 );
    vec2 corner = uv - 0.5 * texel;
    for ( int j = 0; j < taps; ++j )
        for ( int i = 0; i < taps; ++i )
            sum += texture( src, ( corner + ( vec2( i, j ) + 0.5 ) / float( taps ) * texel ) * maxUV ).rgb;
    vec3 rgb = sum / float( taps * taps );
    rgb = any( isnan( rgb ) ) ? vec3( 0.0 ) : clamp( rgb, 0.0, 1.0 );
    fragColor = vec4( rgb, dot( rgb, vec3( 0.299, 0.587, 0.114 ) ) );
}
