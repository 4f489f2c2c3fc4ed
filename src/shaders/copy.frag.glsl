#version 410 core
// Blit: stretches a scaled frame (or the part of the host's input that holds the picture) over the host viewport;
// linear filtering does the scaling.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 srcScale;  // the part of src that holds the picture: (1, 1) for a whole texture
uniform int asOutput;   // 1: the picture is made what the effect's output always is, finite and premultiplied

void main()
{
    vec4 c = texture( src, uv * srcScale );
    if ( asOutput == 1 )
    {
        // A host's input need not be: rgb above alpha, values past 0 .. 1, or non-finite ones in a float texture.
        c = any( isnan( c ) ) || any( isinf( c ) ) ? vec4( 0.0 ) : clamp( c, 0.0, 1.0 );
        c.rgb = c.a > 1e-4 ? min( c.rgb, vec3( c.a ) ) : vec3( 0.0 );
    }
    fragColor = c;
}
