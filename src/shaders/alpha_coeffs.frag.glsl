#version 410 core
// The guided filter's local line p = a * I + b, from the box averages of (I, p, I * I, I * p) and p * p.
// Where the matte is unsure over a whole box (p near one half, yet flat), no edge of the picture explains it: there
// the line would copy the picture's texture (a checkered shirt, a patterned light) into the matte, so the
// regulariser grows with that unexplained doubt. At a true outline p spans 0 to 1 within the box: its spread
// accounts for all the doubt. And where the picture varies in the box far more than along with the matte (a strong
// pattern over a part the network is unsure of), the regulariser grows with the variance that does not go with it;
// across an outline the two go together, and the line follows the edge.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D moments;
uniform sampler2D spread;   // the box mean of p * p
uniform float epsilon;
uniform float doubt;    // the regulariser's growth per unit of unexplained doubt
uniform float copying;  // its growth per unit of the picture's variance that the matte's does not follow

void main()
{
    vec4 m = texture( moments, uv );
    float variance = max( m.z - m.x * m.x, 0.0 );
    float spreadOfP = max( texture( spread, uv ).r - m.y * m.y, 0.0 );
    float unexplained = max( m.y * ( 1.0 - m.y ) - spreadOfP, 0.0 );
    float covariance = m.w - m.x * m.y;
    // How much of the picture's variance in the box goes with the matte's: near 1 across an outline, small over a
    // pattern the matte does not share.
    float follows = clamp( covariance * covariance / max( variance * spreadOfP, 1e-12 ), 0.0, 1.0 );
    float a = covariance / ( variance + epsilon + doubt * unexplained + copying * variance * ( 1.0 - follows ) );
    float b = m.y - a * m.x;
    fragColor = vec4( a, b, 0.0, 1.0 );
}
