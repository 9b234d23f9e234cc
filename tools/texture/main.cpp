// vorthane-tex: the texture tool's entry point; the commands live in tool_commands.cpp.
#include "texture_tool.h"

int main(int argc, char** argv) { return runTextureTool(argc, argv); }
