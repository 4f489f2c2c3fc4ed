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
    bool person = p >= 0.5;
    float rate = max( learnRate, person ? personRate : 0.03 );
    vec3 d = c - bg.rgb;
    vec3 mean = mix( bg.rgb, c, rate );
    // The spread learns the background's own flicker only: the person's distance would widen it until they fade.
    float spread = learnRate >= 1.0 ? 0.0 : mix( bg.a, dot( d, d ), person ? learnRate : rate );
    fragColor = vec4( mean, min( spread, 0.04 ) );
}
