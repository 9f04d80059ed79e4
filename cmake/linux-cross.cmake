# What the Linux cross toolchain files share: Debian's cross compilers for
# BBS_CROSS_TRIPLE, its sysroot as the only place to find libraries and
# headers, and qemu-user with that sysroot as its library prefix to run the
# programs and tests here. GoogleTest is built from its sources, as for
# Windows.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${BBS_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BBS_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${BBS_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(BBS_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR})
if(BBS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BBS_QEMU} -L /usr/${BBS_CROSS_TRIPLE})
endif()
