#version 410 core
// One direction of a box average, radius texels each side, edges clamped.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 step;  // one texel along the direction, in uv
uniform int radius;

void main()
{
    vec4 sum = vec4( 0.0 );
    for ( int k = -radius; k <= radius; ++k ) sum += texture( src, uv + float( k ) * step );
    fragColor = sum / float( 2 * radius + 1 );
}
