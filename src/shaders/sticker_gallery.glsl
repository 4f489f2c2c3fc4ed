
// The sticker kinds, one panel each on a dark ground in a 4 x 2 grid read like text, drawn by the effect's own shape
// code: a photo clipping cut from the figure, one cut from a transparent part (its palette colour), CD, smiley,
// star, heart and candy; the last panel shows the input the clippings are cut from. Made for the documentation
// and the look checks; the input should be the demo figure.

const int kGalleryPanels = 7;

// Per panel: the cell hash (a photo's place to cut from comes from x and z, a drawn sticker's colour from y) and
// the kind as a share of the drawn kinds (below 0: a photo clipping).
const vec3 kGalleryHash[kGalleryPanels] = vec3[kGalleryPanels](
    vec3( 0.9, 0.5, 0.4 ),     // cuts from the figure's chest
    vec3( 0.375, 0.5, 0.275 ), // cuts from the empty top left
    vec3( 0.5, 0.3, 0.5 ),
    vec3( 0.5, 0.11, 0.5 ),    // yellow
    vec3( 0.5, 0.05, 0.5 ),    // cyan
    vec3( 0.5, 0.2, 0.5 ),     // pink
    vec3( 0.5, 0.14, 0.5 )     // violet
);
const float kGalleryKind[kGalleryPanels] = float[kGalleryPanels]( -1.0, -1.0, 0.1, 0.33, 0.55, 0.75, 0.92 );

void main()
{
    SETUP;
    vec2 grid = uv * vec2( 4.0, 2.0 );
    vec2 inPanel = fract( grid );
    int panel = min( int( grid.x ), 3 ) + ( grid.y < 1.0 ? 4 : 0 );
    vec4 bg = vec4( 0.08, 0.08, 0.1, 1.0 );
    if ( panel >= kGalleryPanels )
    {
        fragColor = srcPM( inPanel ) + bg * ( 1.0 - srcPM( inPanel ).a );
        return;
    }
    // The panel's square frame: l from -1.2 to 1.2 across its shorter side.
    float panelAspect = resolution.x * 0.25 / max( resolution.y * 0.5, 1.0 );
    vec2 l = ( inPanel - 0.5 ) * 2.4 * vec2( max( panelAspect, 1.0 ), max( 1.0 / panelAspect, 1.0 ) );
    float share = kGalleryKind[panel];
    float kind = share < 0.0 ? 0.0 : mix( Photos, 1.0, share );
    vec4 st = sticker( l, kGalleryHash[panel], kind );
    fragColor = st + bg * ( 1.0 - st.a );
}
