#version 410 core
// Temporal steadiness: this frame's value drawn toward the last one, keep of it kept.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D current;
uniform sampler2D previous;
uniform float keep;

void main()
{
    fragColor = mix( texture( current, uv ), texture( previous, uv ), keep );
}
