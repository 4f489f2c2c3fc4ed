#version 410 core
// Keeps one run of the network: its person probability copied into the run's cell of the windows' atlas, where it
// stays until the same window runs again.

out vec4 fragColor;

uniform sampler2D probability;  // the network's output, rows top first, in the lower left of its texture
uniform ivec2 cell;             // the cell's lower left texel in the atlas

void main()
{
    fragColor = vec4( texelFetch( probability, ivec2( gl_FragCoord.xy ) - cell, 0 ).r, 0.0, 0.0, 1.0 );
}
