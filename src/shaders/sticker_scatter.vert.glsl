
// The sticker pass, one instance per cell of one layer's grid: the cell's sticker as a quad around the circle it may
// cover, or nothing when it does not show. Its drag, its place and whether it shows are read here once, at its
// centre, so every pixel of it agrees.
layout( location = 1 ) in vec2 vUV;

uniform int stickerLayer;
uniform ivec2 stickerCellLo;  // the bottom left cell of the instances
uniform int stickerCellsAcross;

flat out vec2 stickerId;

void main()
{
    int layer = stickerLayer;
    float cell = Size * 1.6;
    float t = time * Drift;
    vec2 id = vec2( stickerCellLo + ivec2( gl_InstanceID % stickerCellsAcross, gl_InstanceID / stickerCellsAcross ) );
    stickerId = id;
    // Outside the clip volume, all six vertices alike: the triangles are dropped.
    gl_Position = vec4( 2.0, 2.0, 2.0, 1.0 );
    if ( stickerHash( id, layer ).z >= Amount )
        return;
    StickerCell sc = stickerCell( layer, id, vec2( 0.0 ), t, cell );
    vec2 c = stickerCentre( sc, t );
    if ( !stickerShows( layer, sc, c ) )
        return;
    // The circle l . l <= 2.2 around the centre on the picture, with a pixel to spare.
    float r = sqrt( 2.2 * 1.001 ) * sc.sz + 2.0 * PX();
    vec2 corner = c - sc.shift + ( vUV * 2.0 - 1.0 ) * r;
    gl_Position = vec4( toUV( corner ) * 2.0 - 1.0, 0.0, 1.0 );
}
