// The vorthane program: everything happens in vorthaneMain; its status is the exit code.
#include "vorthane_main.h"

int main(int argc, char** argv)
{
    return vorthaneMain(argc, argv);
}
