#version 410 core
// How likely each working pixel is the person, beside its luma: (I, p, I * I, I * p), what the guided filter
// averages, and p * p for how unsure the matte is. p comes from the network's probability, from the learnt
// background, or from the plate.

in vec2 uv;
layout( location = 0 ) out vec4 fragColor;
layout( location = 1 ) out vec4 spread;

uniform sampler2D work;        // the picture at the working size, luma in alpha
uniform sampler2D probability; // the network's output, rows top first, in the lower left of its texture
uniform sampler2D background;  // mean colour, and the spread of its distance in alpha
uniform int method;            // 0 network, 1 learnt background, 2 plate
uniform vec2 probabilitySize;  // the output's size in texels
uniform int learnt;            // 0 before the first frame of a background: nothing is the person yet

float plateDistance( vec3 c, vec3 k )
{
    // Colour apart from brightness, and brightness apart from small changes of the light.
    float lc = dot( c, vec3( 0.333 ) ), lk = dot( k, vec3( 0.333 ) );
    vec3 chromaC = c / ( lc + 0.05 ), chromaK = k / ( lk + 0.05 );
    float chroma = length( chromaC - chromaK ) * 0.25 * smoothstep( 0.02, 0.12, max( lc, lk ) );
    float light = max( abs( log( ( lc + 0.03 ) / ( lk + 0.03 ) ) ) - 0.18, 0.0 );
    return max( chroma, light );
}

void main()
{
    vec4 w = texture( work, uv );
    float I = w.a;
    float p;
    if ( method == 0 )
    {
        // Bilinear between the output's texel centres only, never into the texture's padding.
        vec2 t = clamp( vec2( uv.x, 1.0 - uv.y ) * probabilitySize, vec2( 0.5 ), probabilitySize - 0.5 );
        p = texture( probability, t / vec2( textureSize( probability, 0 ) ) ).r;
    }
    else if ( method == 1 )
    {
        vec4 bg = texture( background, uv );
        float d = length( w.rgb - bg.rgb );
        float spread = sqrt( max( bg.a, 0.0 ) ) + 0.035;
        p = learnt == 1 ? smoothstep( 2.0, 4.0, d / spread ) : 0.0;
    }
    else
    {
        p = smoothstep( 0.04, 0.14, plateDistance( w.rgb, texture( background, uv ).rgb ) );
    }
    p = clamp( p, 0.0, 1.0 );
    fragColor = vec4( I, p, I * I, I * p );
    spread = vec4( p * p, 0.0, 0.0, 1.0 );
}
