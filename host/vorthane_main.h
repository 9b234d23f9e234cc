// The whole program as a function, so tests and benchmarks can run it in-process.
#pragma once

int vorthaneMain(int argc, char** argv);
