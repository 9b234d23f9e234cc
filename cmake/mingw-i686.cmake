# Cross toolchain for the product: 32-bit Windows (i686) through Debian's mingw-w64 compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

# The posix thread model: GCC 12's win32 model has no std::mutex, which GoogleTest needs. Its
# winpthread library is linked statically below, so no binary needs libwinpthread-1.dll.
set(VORTHANE_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VORTHANE_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VORTHANE_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VORTHANE_MINGW_PREFIX}-windres)
find_program(VORTHANE_DLLTOOL NAMES ${VORTHANE_MINGW_PREFIX}-dlltool REQUIRED)
find_program(VORTHANE_OBJDUMP NAMES ${VORTHANE_MINGW_PREFIX}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${VORTHANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The language runtimes go inside each binary: a plug-in folder holds no MinGW runtime DLL.
# -static also takes winpthread's archive; the system DLLs stay imports (their .a are import
# libraries).
set(VORTHANE_STATIC_RUNTIME "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${VORTHANE_STATIC_RUNTIME})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${VORTHANE_STATIC_RUNTIME})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${VORTHANE_STATIC_RUNTIME})

# Programs built here run under wine: try_run and add_test(COMMAND <target>) go through it.
find_program(VORTHANE_WINE NAMES wine)
if(VORTHANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORTHANE_WINE})
endif()
