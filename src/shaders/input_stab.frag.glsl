#version 410 core
// Input stabiliser: smooths the input's alpha over time and keeps the colour premultiplied by the smoothed alpha.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

void main()
{
    // The whole texture, not limited to maxUV, so the output keeps the input's layout.
    vec4 c = texture( inputTexture, uv );
    vec4 p = texture( prevTex, uv );

    // Large alpha changes (a person entering or leaving) are taken over at once.
    float k = clamp( amin + smoothstep( 0.1, 0.45, abs( c.a - p.a ) ), 0.0, 1.0 );
    float a = ( warm > 0.5 ) ? mix( p.a, c.a, k ) : c.a;

    // Straight colour only above a small alpha; a vanishing pixel keeps last frame's colour.
    vec3 colour = vec3( 0.0 );
    if ( c.a > 0.02 )
        colour = c.rgb / c.a;
    else if ( p.a > 0.001 )
        colour = p.rgb / p.a;

    fragColor = vec4( colour * a, a );
}
