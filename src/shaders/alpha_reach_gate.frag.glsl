#version 410 core
// The person probability from the whole picture and the windows: the windows add what they find, on three
// conditions. Where the whole picture is sure of someone nearby, it has found that person itself, and a window that
// sees only a part of them must not move their outline. A find too broad for a person far away counts only where the
// whole picture, nearby, is unsure of someone: a window without anyone in it may take its largest even region (a
// lawn, a floor) for a person. And a find the whole picture does not share counts once it has moved: a cone, a rock
// or a tripod that a window takes for a small person never moves, a person has walked to where they stand. What moved
// stays confirmed, and spreads over the rest of the find, for as long as the windows keep finding it there.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D merged;   // red the windows', green the whole picture's probability, blue what moved, alpha luma
uniform sampler2D opened;   // red the windows' finds opened, green the whole picture's nearby most
uniform sampler2D held;     // the last frame's gate: green what was confirmed
uniform int fresh;          // 1 when nothing was confirmed before
uniform vec2 spread;        // how far a confirmation spreads in a frame, in uv
uniform float support;      // the whole picture's nearby probability that shares a find in full
uniform vec2 sure;          // from where to where the whole picture's nearby probability becomes sure
uniform vec2 present;       // the windows' probability from which, and at which, a find is still there

void main()
{
    vec4 m = texture( merged, uv );
    vec2 o = texture( opened, uv ).rg;
    float before = 0.0;
    if ( fresh == 0 )
    {
        for ( int j = -1; j <= 1; ++j )
            for ( int i = -1; i <= 1; ++i )
                before = max( before, texture( held, uv + vec2( i, j ) * spread ).g );
    }
    float confirmed = max( m.b, before ) * smoothstep( present.x, present.y, m.r );
    float agreed = smoothstep( 0.0, support, o.y );
    float unsure = 1.0 - smoothstep( sure.x, sure.y, o.y );
    float narrow = 1.0 - clamp( o.x, 0.0, 1.0 ) * ( 1.0 - agreed * unsure );
    float keep = unsure * narrow * max( confirmed, agreed );
    fragColor = vec4( max( m.g, m.r * keep ), confirmed, m.a, 1.0 );
}
