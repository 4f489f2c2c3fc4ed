#version 410 core
// Blit: stretches a scaled frame over the host viewport; linear filtering does the upscale.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;

void main()
{
    fragColor = texture( src, uv );
}
