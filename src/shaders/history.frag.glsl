#version 410 core
// History capture: copies the visible part of the input over the whole ring slot.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;

// The input at uv over the picture, never nearer its edge than half a texel: a host texture larger than the
// picture holds padding past the edge, which linear filtering (or the host's wrap mode) would blend in.
vec4 inputAt( vec2 uv ) { vec2 e = 0.5 / vec2( textureSize( inputTexture, 0 ) ); return texture( inputTexture, clamp( uv * maxUV, e, maxUV - e ) ); }

void main()
{
    fragColor = inputAt( uv );
}
