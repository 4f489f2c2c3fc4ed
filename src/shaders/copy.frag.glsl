#version 410 core
// Blit: stretches a scaled frame (or the part of the host's input that holds the picture) over the host viewport;
// linear filtering does the scaling.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 srcScale;  // the part of src that holds the picture: (1, 1) for a whole texture

void main()
{
    fragColor = texture( src, uv * srcScale );
}
