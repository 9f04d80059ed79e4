# Cross build for 64-bit Windows with Debian's mingw-w64 compilers. The posix
# thread model is the one whose libstdc++ has std::thread and std::mutex.
# Programs and tests are linked statically, so each .exe needs nothing beside
# it, and they run here under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BBS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BBS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BBS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BBS_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${BBS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
find_program(BBS_WINE wine)
if(BBS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BBS_WINE})
endif()
