
// The swarm drawn by gathering: every pixel looks at the cells around it in both layers and draws the stickers that
// reach it, behind and in front of the people. The scatter pass draws the same stickers once each, from their cells.
void main()
{
    SETUP;
    float cell = Size * 1.6;
    float t = time * Drift;
    // The drag under the pixel only chooses which cells are looked at; each sticker takes its own (stickerCell).
    vec2 pixelDrag = STICKER_VEL( bodyVelP( uv ) ) * 0.06;
    vec4 behind = vec4( 0.0 );
    vec4 front = vec4( 0.0 );

    // Layer 0, then layer 1, each in three rounds over its block that keep a bit per cell for the next. Loops over
    // the set bits rather than an if per cell: neighbouring pixels run in lock-step, and a loop stops when none of
    // them has a cell left, where an if runs its body under a mask for all of them. The comparisons are written so
    // that a NaN passes them, as it would pass the tests of a sticker drawn in full.
    for ( int layer = 0; layer < 2; layer++ )
    {
        StickerBlock b = stickerBlock( layer, P, pixelDrag, t, cell );

        // 1. Without a sine: the sticker may show by its hash (want never exceeds Amount), and its circle
        //    (l . l <= 2.2; the turn keeps the length of l) may hold the pixel wherever the wobble puts the centre.
        //    The hash comes first, so that cells that never show skip reading their drag.
        uint near = 0u;
        for ( int n = 0; n < b.n; n++ )
        {
            vec2 id = stickerBlockCell( b, n );
            if ( stickerHash( id, layer ).z >= Amount )
                continue;
            StickerCell sc = stickerCell( layer, id, P, t, cell );
            vec2 gap = max( abs( sc.Q - sc.home ) - sc.cl * 0.18, 0.0 );
            if ( !( dot( gap, gap ) > 2.2 * 1.001 * sc.sz * sc.sz ) )
                near |= 1u << uint( n );
        }

        // 2. The circle around the centre as it is now, then whether the sticker shows, decided by the fields at
        //    its centre, so that it appears and vanishes whole.
        uint shown = 0u;
        while ( near != 0u )
        {
            int n = findLSB( near );
            near &= near - 1u;
            StickerCell sc = stickerCell( layer, stickerBlockCell( b, n ), P, t, cell );
            vec2 c = stickerCentre( sc, t );
            vec2 d = ( sc.Q - c ) / sc.sz;
            if ( !( dot( d, d ) > 2.2 ) && stickerShows( layer, sc, c ) )
                shown |= 1u << uint( n );
        }

        // 3. The shapes of the stickers that show, in the cells' order.
        while ( shown != 0u )
        {
            int n = findLSB( shown );
            shown &= shown - 1u;
            StickerCell sc = stickerCell( layer, stickerBlockCell( b, n ), P, t, cell );
            vec4 st = stickerColour( sc, t );
            if ( stickerInFront( sc ) )
                front = st + front * ( 1.0 - st.a );
            else
                behind = st + behind * ( 1.0 - st.a );
        }
    }

    vec4 res = outPM( s, a );
    // The people over the stickers behind them, then the front stickers over everything.
    res = res + behind * ( 1.0 - res.a );
    res = front + res * ( 1.0 - front.a );
    vec3 rs = res.a > 1e-4 ? clamp( res.rgb / res.a, 0.0, 1.0 ) : vec3( 0.0 );
    fragColor = finish( rs, res.a, uv );
}
