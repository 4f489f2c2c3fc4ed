#version 410 core
// Body physics, first step: per field texel the tracked signal's central differences, the signal itself and last
// frame's signal, so that the tracking window reads one texel per position instead of six. The target has a border
// of two texels on every side, filled as the field's edge-clamped reads see it there.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D fieldTex;   // newest maskField
uniform sampler2D physVTex;   // last frame's spring state: the signal it saw in b and a

// The tracked signal at a field texel, clamped to the field as its texture reads are.
float signalAt( ivec2 p )
{
    vec4 f = texelFetch( fieldTex, clamp( p, ivec2( 0 ), textureSize( fieldTex, 0 ) - 1 ), 0 );
    return 0.75 * f.g + 0.25 * f.a;
}

void main()
{
    ivec2 m = ivec2( gl_FragCoord.xy ) - 2;
    vec4 stored = texelFetch( physVTex, clamp( m, ivec2( 0 ), textureSize( physVTex, 0 ) - 1 ), 0 );
    fragColor = vec4( signalAt( m + ivec2( 1, 0 ) ) - signalAt( m - ivec2( 1, 0 ) ),
                      signalAt( m + ivec2( 0, 1 ) ) - signalAt( m - ivec2( 0, 1 ) ),
                      signalAt( m ),
                      0.75 * stored.b + 0.25 * stored.a );
}
