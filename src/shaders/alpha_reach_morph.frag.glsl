#version 410 core
// One direction of a square minimum or maximum filter, per channel: the windows' finds opened (the least, then the
// most, over a person's breadth) keep only what is too broad to be a person far away; the whole picture's
// probability at its most nearby says where the whole picture sees someone.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 step;     // one pixel along the filter's direction, in uv
uniform int radius;    // pixels on each side
uniform ivec2 modes;   // red, green: 0 the least, 1 the most, 2 unchanged

float pick( float a, float b, int mode )
{
    return mode == 0 ? min( a, b ) : mode == 1 ? max( a, b ) : a;
}

void main()
{
    vec2 c = texture( src, uv ).rg;
    vec2 r = c;
    for ( int i = -radius; i <= radius; ++i )
    {
        vec2 s = texture( src, uv + float( i ) * step ).rg;
        r = vec2( pick( r.x, s.x, modes.x ), pick( r.y, s.y, modes.y ) );
    }
    fragColor = vec4( r, 0.0, 1.0 );
}
