
// Sticker swarm: photo clippings and drawn stickers on two drifting grids, shown along the outline and where things move.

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

// One cell of a layer's grid as a pixel sees its sticker.
struct StickerCell
{
    vec3 h;      // the cell's hash
    vec2 home;   // the sticker's centre in the layer's moving grid before its wobble
    vec2 Q;      // the pixel in the layer's moving grid, as this sticker is dragged
    vec2 shift;  // moving grid to P space for this sticker: its centre's place on the picture is c - shift
    vec2 moved;  // how far the drag moves the sticker against the body's movement: drag x the layer's factor
    float cl;    // the layer's cell size
    float sz;    // the sticker's size
    float depth;
};

float stickerLayerCell( int layer, float cell ) { return layer == 0 ? cell : cell * 0.62; }
// How strongly the body's movement drags the layer: the smaller, nearer layer is dragged further.
float stickerLayerDrag( int layer ) { return layer == 0 ? 1.0 : 1.6; }
vec2 stickerLayerDrift( int layer, float t ) { return vec2( t * 0.01, t * 0.006 ) * ( float( layer ) + 1.0 ); }
vec3 stickerHash( vec2 id, int layer ) { return hash32( id + float( layer ) * 31.7 ); }

// A sticker rides the body as one piece: its drag is read once, at its cell's centre on the picture (at rest), so
// that every pixel of it places it alike however the movement varies across it. bodyVelP of the one texel there,
// unfiltered: every pixel reads the drags of several cells, and a fetch costs far less than a filtered read.
vec2 stickerDrag( vec2 id, float cl, vec2 o )
{
    vec2 p = clamp( toUV( ( id + 0.5 ) * cl - o ), 0.0, 1.0 );
    ivec2 size = textureSize( physField, 0 );
    vec2 v = texelFetch( physField, min( ivec2( p * vec2( size ) ), size - 1 ), 0 ).rg * 1.6;
    return vec2( v.x * ASPECT(), v.y ) * 0.06;
}

// The cells of one layer a pixel looks at: a rectangle of 3 x 3 to 5 x 5, row by row from the bottom left.
struct StickerBlock
{
    vec2 lo;  // the bottom left cell
    int w;    // cells across
    int n;    // cells in all
};

// A sticker may reach into the neighbouring cells, so the block holds the 3 x 3 cells around the pixel's place in
// the grid as the drag under the pixel moves it. Where the movement varies, a neighbouring sticker is dragged
// otherwise than the pixel and may cover it from further away: the block widens, by at most one cell either way,
// to hold the 3 x 3 cells around each place that the drags of those nine cells' stickers move the pixel to.
StickerBlock stickerBlock( int layer, vec2 P, vec2 pixelDrag, float t, float cell )
{
    float cl = stickerLayerCell( layer, cell );
    float k = stickerLayerDrag( layer );
    vec2 o = stickerLayerDrift( layer, t );
    vec2 id0 = floor( ( P + pixelDrag * k + o ) / cl );
    vec2 lo = id0 - 1.0;
    vec2 hi = id0 + 1.0;
    for ( int n = 0; n < 9; n++ )
    {
        vec2 seen = floor( ( P + stickerDrag( id0 + vec2( float( n % 3 - 1 ), float( n / 3 - 1 ) ), cl, o ) * k + o ) / cl );
        lo = min( lo, seen - 1.0 );
        hi = max( hi, seen + 1.0 );
    }
    lo = max( lo, id0 - 2.0 );
    // The clamp also bounds the loops over the block when a NaN reached the drag.
    ivec2 size = clamp( ivec2( min( hi, id0 + 2.0 ) - lo ) + 1, ivec2( 3 ), ivec2( 5 ) );
    StickerBlock b;
    b.lo = lo;
    b.w = size.x;
    b.n = size.x * size.y;
    return b;
}

vec2 stickerBlockCell( StickerBlock b, int n ) { return b.lo + vec2( float( n % b.w ), float( n / b.w ) ); }

StickerCell stickerCell( int layer, vec2 id, vec2 P, float t, float cell )
{
    vec2 o = stickerLayerDrift( layer, t );
    float k = stickerLayerDrag( layer );
    StickerCell sc;
    sc.cl = stickerLayerCell( layer, cell );
    sc.h = stickerHash( id, layer );
    vec2 drag = stickerDrag( id, sc.cl, o );
    sc.moved = drag * k;
    sc.Q = P + drag * k + o;
    sc.shift = drag * k + o;
    sc.home = ( id + 0.5 + ( sc.h.xy - 0.5 ) * 0.7 ) * sc.cl;
    sc.depth = fract( sc.h.x * 7.13 + sc.h.y * 3.1 );
    sc.sz = sc.cl * ( 0.3 + 0.35 * sc.depth ) * ( layer == 0 ? 1.0 : 0.8 );
    return sc;
}

// The sticker's centre: a random place in its cell plus a slow wobble of at most 0.18 cells either way.
vec2 stickerCentre( StickerCell sc, float t )
{
    return sc.home + vec2( sin( t * 0.9 + sc.h.x * 6.3 ), cos( t * 0.7 + sc.h.y * 6.3 ) ) * sc.cl * 0.18;
}

// The pixel in the sticker's own frame: a fixed tilt of up to 0.8 radians either way plus a slow swing.
vec2 stickerFrame( StickerCell sc, vec2 c, float t )
{
    return rot2( ( sc.h.y - 0.5 ) * 1.6 + sin( t * 0.8 + sc.h.x * 9.0 ) * 0.25 ) * ( sc.Q - c ) / sc.sz;
}


// Whether the sticker, its centre now at c in the layer's moving grid, shows: decided by the fields at its centre on
// the picture, so that it appears and vanishes whole. The comparisons are written so that a NaN passes them.
bool stickerShows( int layer, StickerCell sc, vec2 c )
{
    vec2 cu = toUV( c - sc.shift );
    float band = 1.0 - abs( field( cu ).b - 0.5 ) * 2.0;
    float mot = motionAt( cu ).r;
    float want = clamp( max( mot * 1.2, band * Cling * 0.6 ), 0.0, 1.0 ) * Amount;
    // A sticker dragged otherwise than the body where it lands, by half a cell or more, is not shown: it would not
    // ride the body there.
    vec2 slip = bodyVelP( cu ) * 0.06 * stickerLayerDrag( layer ) - sc.moved;
    // ">=": the cell whose hash is exactly 0 (the grid origin) must not show when nothing is wanted.
    return !( sc.h.z >= want ) && !( dot( slip, slip ) > 0.25 * sc.cl * sc.cl );
}

// The sticker as the pixel sees it, premultiplied; far stickers a little darker.
vec4 stickerColour( StickerCell sc, float t )
{
    vec4 st = sticker( stickerFrame( sc, stickerCentre( sc, t ), t ), sc.h, fract( sc.h.x * 13.1 + sc.h.z * 7.7 ) );
    st.rgb *= 0.78 + 0.32 * sc.depth;
    return st;
}

bool stickerInFront( StickerCell sc ) { return sc.depth > 1.0 - Front; }
