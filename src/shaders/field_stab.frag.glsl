#version 410 core
// Field stabiliser: blends the new mask field into the previous one per channel; big changes are taken over at once.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

void main()
{
    // Both have this pass's size: the pixel's own texels, fetched.
    vec4 cur = texelFetch( curTex, ivec2( gl_FragCoord.xy ), 0 );
    vec4 prev = texelFetch( prevTex, ivec2( gl_FragCoord.xy ), 0 );
    vec4 a = clamp( amin + smoothstep( vec4( 0.06 ), vec4( 0.35 ), abs( cur - prev ) ), 0.0, 1.0 );
    fragColor = ( warm > 0.5 ) ? mix( prev, cur, a ) : cur;
}
