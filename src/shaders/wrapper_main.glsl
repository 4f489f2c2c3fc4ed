
// Framework main around the effect: body inertia, studio relief, motion reveal and brand overlay.
void main()
{
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;

#if FX_GENERIC_INERTIA
    // The effect rides the body with lag and overshoot; the displacement is low-passed so the body moves as one piece.
    if ( Inertia > 0.0 )
    {
        vec2 Dm;
        if ( fxInertiaPre > 0.5 )
        {
            Dm = texture( inertiaField, clamp( uv0, 0.0, 1.0 ) ).rg;
        }
        else
        {
            // Nine taps on a golden-angle spiral, round in picture proportions; the width is kept at least 1
            // so that a zero-width viewport cannot turn the taps into NaN.
            float squash = resolution.y / max( resolution.x, 1.0 );
            vec2 sum = vec2( 0.0 );
            for ( int k = 0; k < 9; ++k )
            {
                float an = 2.39996 * float( k );
                float rr = k == 0 ? 0.0 : 0.04 * sqrt( float( k ) / 8.0 );
                vec2 o = vec2( cos( an ) * rr * squash, sin( an ) * rr );
                sum += inertiaD( uv0 + o ) * ( k == 0 ? 2.0 : 1.0 );
            }
            Dm = sum / 10.0;
        }
        float dl = length( Dm );
        if ( dl > 0.02 ) Dm *= 0.02 / dl;
        Dm *= smoothstep( 0.0015, 0.005, dl ); // no micro-jitter at rest
        fxUV = i_uv - Dm * Inertia * maxUV;
    }
#endif

    fxMainQel();

#if FX_MAKE_3D
    if ( Studio_3D > 0.001 )
    {
        // The vivid tone step and the glossy tube can push a channel past its alpha: guard the result again.
        fragColor = safePM( make3DPM( fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7 ) );
    }
#endif

#if FX_MOTION_REVEAL
    // Where nothing moves, the untouched input shows through by the amount Motion.
    if ( Motion_Mode > 0.5 && Motion > 0.001 )
    {
        float mv = smoothstep( 0.02, 0.5, texture( revealField, i_uv ).r );
        fragColor = mix( srcPM( uv0 ), fragColor, mix( 1.0, mv, Motion ) );
    }
#endif

#if FX_BRAND
    fragColor = brandScreen( fragColor, uv0 );
#endif
}
