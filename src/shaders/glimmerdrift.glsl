
// Sticker swarm: photo clippings and drawn stickers on two drifting grids, shown along the outline and where things
// move. The sticker pass has drawn them, each once from its cell, into two layers at this pass's size: the stickers
// behind the people and those in front, both premultiplied. Read where this pixel's P lies, so that they ride the
// body's lag with the rest of the picture.
uniform sampler2D stickersBehind;
uniform sampler2D stickersFront;

void main()
{
    SETUP;
    vec4 behind = texture( stickersBehind, uv );
    vec4 front = texture( stickersFront, uv );
    vec4 res = outPM( s, a );
    // The people over the stickers behind them, then the front stickers over everything.
    res = res + behind * ( 1.0 - res.a );
    res = front + res * ( 1.0 - front.a );
    vec3 rs = res.a > 1e-4 ? clamp( res.rgb / res.a, 0.0, 1.0 ) : vec3( 0.0 );
    fragColor = finish( rs, res.a, uv );
}
