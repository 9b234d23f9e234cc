# Cross toolchain for the product: 32-bit Windows (i686) through Debian's mingw-w64 compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

# The win32 thread model: the DLL then needs no winpthread runtime DLL beside it.
set(VORTHANE_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VORTHANE_MINGW_PREFIX}-gcc-win32 ${VORTHANE_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VORTHANE_MINGW_PREFIX}-g++-win32 ${VORTHANE_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VORTHANE_MINGW_PREFIX}-windres)
find_program(VORTHANE_DLLTOOL NAMES ${VORTHANE_MINGW_PREFIX}-dlltool REQUIRED)
find_program(VORTHANE_OBJDUMP NAMES ${VORTHANE_MINGW_PREFIX}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${VORTHANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The language runtimes go inside each binary: a plug-in folder holds no MinGW runtime DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Programs built here run under wine: try_run and add_test(COMMAND <target>) go through it.
find_program(VORTHANE_WINE NAMES wine)
if(VORTHANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORTHANE_WINE})
endif()
