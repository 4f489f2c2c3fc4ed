
// Sticker swarm: photo clippings and drawn stickers on two drifting grids, shown along the outline and where things move.
// Follows the shapes (sticker_shapes.glsl). Three compile-time choices, defined in front of the text, draw variants
// for pictures and tests: STICKERS_PIXEL_DRAG, STICKERS_FLAT and STICKERS_STILL (see below).

#ifdef STICKERS_FLAT
// Every sticker flat in a colour of its own, its cell's hash, where its shape covers at least half, nothing elsewhere:
// where the stickers go, with the shapes and the placing as shipped.
vec4 stickerFlat( vec2 l, vec3 h, float kind )
{
    float m = step( 0.5, sticker( l, h, kind ).a );
    return vec4( ( h * 0.5 + 0.25 ) * m, m );
}
#define sticker stickerFlat
#endif

// The body's velocity as the stickers read it; with STICKERS_STILL every read gives 0, so that nothing drags them.
#ifdef STICKERS_STILL
#define STICKER_VEL( v ) ( 0.0 * ( v ) )
#else
#define STICKER_VEL( v ) v
#endif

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
    vec2 v = STICKER_VEL( texelFetch( physField, min( ivec2( p * vec2( size ) ), size - 1 ), 0 ).rg ) * 1.6;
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
#ifdef STICKERS_PIXEL_DRAG
    // As the swarm was first drawn: every pixel places each sticker by the drag under the pixel, so a sticker over
    // movement that varies across it tears.
    vec2 drag = STICKER_VEL( bodyVelP( toUV( P ) ) ) * 0.06;
#else
    vec2 drag = stickerDrag( id, sc.cl, o );
#endif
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
    vec2 slip = STICKER_VEL( bodyVelP( cu ) ) * 0.06 * stickerLayerDrag( layer ) - sc.moved;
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
