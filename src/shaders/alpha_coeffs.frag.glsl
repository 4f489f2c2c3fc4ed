#version 410 core
// The guided filter's local line p = a * I + b, from the box averages of (I, p, I * I, I * p).

in vec2 uv;
out vec4 fragColor;

uniform sampler2D moments;
uniform float epsilon;

void main()
{
    vec4 m = texture( moments, uv );
    float variance = max( m.z - m.x * m.x, 0.0 );
    float a = ( m.w - m.x * m.y ) / ( variance + epsilon );
    float b = m.y - a * m.x;
    fragColor = vec4( a, b, 0.0, 1.0 );
}
