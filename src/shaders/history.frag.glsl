#version 410 core
// History capture: copies the visible part of the input over the whole ring slot.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;

void main()
{
    fragColor = texture( inputTexture, uv * maxUV );
}
