#version 410 core
// The windows' runs and the whole picture's run at the working size. Each window's find fades out towards its edges
// inside the picture, where a neighbour overlapping it sees the same place whole, and the windows' finds are merged
// by their largest: a person one window finds and another misses is kept, and a person across a border has no seam.
// Red the windows', green the whole picture's probability, rows top first as the network's own output; blue how much
// the picture moved here since the last frame, alpha the luma the next frame compares with.

out vec4 fragColor;

const int kMaxWindows = 16;

uniform sampler2D atlas;              // cell 0 the whole picture's run, then one cell per window
uniform vec2 cellSize;                // the network's output in texels
uniform vec2 workSize;                // the working size in pixels
uniform int windowCount;
uniform vec4 windowRect[kMaxWindows]; // a window's lower left corner and extent in picture uv (y up)
uniform vec4 windowCell[kMaxWindows]; // its cell's lower left texel, unused, and 1 once it has run
uniform float feather;                // the fade's width, as a part of a window's extent
uniform sampler2D work;               // the picture at the working size, luma in alpha, rows bottom up
uniform sampler2D held;               // the last frame's merge: its luma in blue
uniform int fresh;                    // 1 when there is no last frame to compare with
uniform vec2 moving;                  // the change of luma from which, and at which, a pixel moved

float sampleCell( vec2 origin, vec2 local )
{
    // Bilinear between the cell's texel centres only, never into the next cell.
    vec2 t = clamp( vec2( local.x, 1.0 - local.y ) * cellSize, vec2( 0.5 ), cellSize - 0.5 );
    return texture( atlas, ( origin + t ) / vec2( textureSize( atlas, 0 ) ) ).r;
}

// 1 inside, falling to 0 at an edge of the window that lies inside the picture; no fall at the picture's border.
float edgeWeight( float s, float lowEdgeInside, float highEdgeInside )
{
    float low = mix( 1.0, smoothstep( 0.0, feather, s ), lowEdgeInside );
    float high = mix( 1.0, smoothstep( 0.0, feather, 1.0 - s ), highEdgeInside );
    return low * high;
}

void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    // Row 0 is the picture's top row.
    vec2 uv = vec2( ( float( p.x ) + 0.5 ) / workSize.x, 1.0 - ( float( p.y ) + 0.5 ) / workSize.y );
    float whole = sampleCell( vec2( 0.0 ), uv );
    float best = 0.0;
    for ( int k = 0; k < windowCount; ++k )
    {
        vec4 r = windowRect[k];
        vec4 c = windowCell[k];
        vec2 local = ( uv - r.xy ) / r.zw;
        if ( c.w < 0.5 || any( lessThan( local, vec2( 0.0 ) ) ) || any( greaterThan( local, vec2( 1.0 ) ) ) )
            continue;
        float w = edgeWeight( local.x, step( 1e-4, r.x ), step( r.x + r.z, 1.0 - 1e-4 ) ) *
                  edgeWeight( local.y, step( 1e-4, r.y ), step( r.y + r.w, 1.0 - 1e-4 ) );
        best = max( best, w * sampleCell( c.xy, local ) );
    }
    // The working picture's rows run bottom up.
    float luma = texelFetch( work, ivec2( p.x, int( workSize.y ) - 1 - p.y ), 0 ).a;
    float moved = fresh == 1 ? 0.0 : smoothstep( moving.x, moving.y, abs( luma - texelFetch( held, p, 0 ).b ) );
    fragColor = vec4( clamp( best, 0.0, 1.0 ), clamp( whole, 0.0, 1.0 ), moved, luma );
}
