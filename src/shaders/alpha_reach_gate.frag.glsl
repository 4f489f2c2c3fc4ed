#version 410 core
// The person probability from the whole picture and the windows: the windows add what they find, but a find too
// broad for a person far away counts only where the whole picture, nearby, is unsure of someone. A window without
// anyone in it may take its largest even region (a lawn, a floor) for a person: such a find is broad, and the whole
// picture does not share it. Where the whole picture is sure of someone nearby, it has found that person itself, and
// a window that sees only a part of them must not move their outline.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D merged;   // red the windows', green the whole picture's probability
uniform sampler2D opened;   // red the windows' finds opened, green the whole picture's nearby most
uniform float support;      // the whole picture's nearby probability that vouches for a broad find in full
uniform vec2 sure;          // from where to where the whole picture's nearby probability becomes sure

void main()
{
    vec2 m = texture( merged, uv ).rg;
    vec2 o = texture( opened, uv ).rg;
    float vouched = smoothstep( 0.0, support, o.y ) * ( 1.0 - smoothstep( sure.x, sure.y, o.y ) );
    float keep = 1.0 - clamp( o.x, 0.0, 1.0 ) * ( 1.0 - vouched );
    fragColor = vec4( max( m.y, m.x * keep ), 0.0, 0.0, 1.0 );
}
