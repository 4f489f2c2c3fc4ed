#version 410 core
// Full-screen quad for effect programs: i_uv covers only the part of the input texture that holds the picture.

uniform vec2 maxUV;

layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;

out vec2 i_uv;

void main()
{
    gl_Position = vPosition;
    i_uv = vUV * maxUV;
}
