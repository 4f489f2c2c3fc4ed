
// The main text's globals, after its switches: the wrapper's coordinates and the fields only the main pass reads.
vec2 fxUV;
vec2 fxUV0;
uniform sampler2D revealField;
uniform sampler2D inertiaField;
uniform float fxInertiaPre;
