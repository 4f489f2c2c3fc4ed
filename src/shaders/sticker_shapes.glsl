
// The sticker swarm's looks: the palette and the shapes of the photo clippings and drawn stickers (stickers.glsl
// places them).

const vec3 kY2kColours[6] = vec3[6](
    vec3( 1.0, 0.25, 0.65 ),  // pink
    vec3( 0.2, 0.9, 1.0 ),    // cyan
    vec3( 0.65, 1.0, 0.2 ),   // lime
    vec3( 1.0, 0.9, 0.15 ),   // yellow
    vec3( 0.65, 0.35, 1.0 ),  // violet
    vec3( 1.0, 0.55, 0.15 )   // orange
);

vec3 y2k( float k )
{
    // fract of a tiny negative number rounds up to 1.0, so the index can reach 6.
    int i = min( int( fract( k ) * 6.0 ), 5 );
    return kY2kColours[i];
}

// One sticker in its own frame l (about -1 .. 1, y up) for the cell hash h; kind in [0, 1) picks photo or shape.
// Returns premultiplied colour.
vec4 sticker( vec2 l, vec3 h, float kind )
{
    if ( kind < Photos )
    {
        // A rectangle of the input with a white border; no gloss, no outline.
        vec2 hb = vec2( 0.85, 0.55 + 0.35 * h.y );
        vec2 r = abs( l ) - hb;
        float d = max( r.x, r.y );
        float m = 1.0 - smoothstep( -0.02, 0.02, d );
        float inner = 1.0 - smoothstep( -0.17, -0.13, d );
        // The place cut from has a hash of its own: h.z decides whether the sticker shows, so where few are
        // wanted it is small, and a place taken from it would crowd every clipping into one band of the picture.
        vec2 cut = hash22( h.xz * 613.0 + 17.0 );
        vec2 suv = 0.15 + 0.7 * cut + l * vec2( 0.1, 0.1 * hb.y / hb.x );
        vec4 c4 = srcPM( suv );
        vec3 ph = c4.a > 0.05 ? c4.rgb / c4.a : y2k( h.x * 3.7 ) * 0.8;
        vec3 col = mix( vec3( 0.97 ), ph * 1.1, inner );
        return vec4( col * m, m );
    }

    float k2 = ( kind - Photos ) / max( 1.0 - Photos, 0.001 );
    float r = length( l );
    float an = atan( l.y, l.x );
    vec3 base = y2k( h.y * 5.3 );
    float m;
    vec3 col;
    if ( k2 < 0.22 )
    {
        // CD: rainbow sheen that turns with the angle, a grey hub and a hole.
        m = ( 1.0 - smoothstep( 0.9, 0.95, r ) ) * step( 0.08, r );
        col = 0.55 + 0.45 * cos( 6.2831 * ( vec3( 0.0, 0.33, 0.67 ) + an * 0.3 + r * 1.5 ) );
        if ( r <= 0.2 )
            col = vec3( 0.9 );
    }
    else if ( k2 < 0.44 )
    {
        // Smiley: two eyes and the lower half of a ring as mouth.
        m = 1.0 - smoothstep( 0.86, 0.92, r );
        float face = step( length( l - vec2( -0.3, 0.25 ) ), 0.12 )
                   + step( length( l - vec2( 0.3, 0.25 ) ), 0.12 )
                   + step( abs( length( l - vec2( 0.0, 0.05 ) ) - 0.45 ), 0.06 ) * step( l.y, -0.1 );
        col = face > 0.0 ? vec3( 0.08 ) : base;
    }
    else if ( k2 < 0.66 )
    {
        // Five-pointed star: the radius swings with cos(5 angle).
        float st = 0.55 + 0.4 * cos( an * 5.0 );
        m = 1.0 - smoothstep( st - 0.04, st + 0.02, r );
        col = base;
    }
    else if ( k2 < 0.85 )
    {
        // Heart: bending y by sqrt|x| raises two lobes and pulls the bottom to a point.
        vec2 q = vec2( abs( l.x ), l.y + 0.15 );
        float hh = q.y - sqrt( max( q.x, 0.0 ) ) * 0.75;
        m = 1.0 - smoothstep( 0.65, 0.72, length( vec2( q.x, hh ) ) );
        col = base;
    }
    else
    {
        // Candy or pill: a capsule, white on its left half.
        vec2 q = abs( l ) - vec2( 0.75, 0.3 );
        m = 1.0 - smoothstep( 0.0, 0.05, length( max( q, 0.0 ) ) - 0.25 );
        col = l.x <= 0.0 ? vec3( 1.0 ) : base;
    }

    // White gloss spot at the top left.
    col += pow( max( 0.0, 1.0 - length( l - vec2( -0.35, 0.4 ) ) * 2.0 ), 3.0 ) * 0.35;
    // Thin white rim along the soft edge of the coverage.
    float outline = smoothstep( 0.0, 0.08, m ) * ( 1.0 - smoothstep( 0.4, 0.95, m ) );
    col = mix( col, vec3( 1.0 ), outline * 0.8 );
    return vec4( col * m, m );
}
