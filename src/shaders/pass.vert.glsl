#version 410 core
// Full-screen quad for the pipeline's own passes: uv runs from 0 to 1 over the pass's target.

layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;

out vec2 uv;

void main()
{
    gl_Position = vPosition;
    uv = vUV;
}
