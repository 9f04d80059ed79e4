# Cross build for 64-bit ARM Linux, the small boards (a Raspberry Pi and the
# like) many BBSes run on.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BBS_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
