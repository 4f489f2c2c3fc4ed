#version 410 core
// The learnt background of a still camera: each pixel's mean colour and the spread of its distance, moved toward
// this frame fast where the pixel looks like background and very slowly where it looks like the person, so that
// someone who stands still stays the person for a long while.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D work;
uniform sampler2D previous;
uniform sampler2D guide;    // p of this frame in green
uniform float learnRate;    // 1 replaces the background with this frame
uniform float personRate;   // the rate where the pixel looks like the person

void main()
{
    vec3 c = texture( work, uv ).rgb;
    vec4 bg = texture( previous, uv );
    float p = texture( guide, uv ).g;
    float rate = max( learnRate, mix( 0.03, personRate, step( 0.5, p ) ) );
    vec3 d = c - bg.rgb;
    vec3 mean = mix( bg.rgb, c, rate );
    float spread = learnRate >= 1.0 ? 0.0 : mix( bg.a, dot( d, d ), rate );
    fragColor = vec4( mean, min( spread, 1.0 ) );
}
