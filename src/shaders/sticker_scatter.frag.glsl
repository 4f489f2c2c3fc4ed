
// The sticker pass: the pixels of one sticker's quad, drawn over the layer it belongs to (output 0 behind the people,
// output 1 in front), in the cells' order: layer 0 before layer 1, each row by row from the bottom left.
uniform int stickerLayer;
uniform vec2 stickerArea;  // the layers' size in pixels
uniform int stickerOneLayer;  // -1: both layers at once; 0 or 1: only that layer, at output 0

flat in vec2 stickerId;

void main()
{
    vec2 P = toP( gl_FragCoord.xy / stickerArea );
    float t = time * Drift;
    StickerCell sc = stickerCell( stickerLayer, stickerId, P, t, Size * 1.6 );
    vec2 d = ( sc.Q - stickerCentre( sc, t ) ) / sc.sz;
    if ( dot( d, d ) > 2.2 )
        discard;
    vec4 st = stickerColour( sc, t );
    bool inFront = stickerInFront( sc );
    frontColor = inFront ? st : vec4( 0.0 );
    fragColor = stickerOneLayer == 1 ? frontColor : ( inFront ? vec4( 0.0 ) : st );
}
