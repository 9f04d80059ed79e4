# Cross build for 64-bit IBM Z Linux: a big-endian host, on which every stored
# field must still come out little-endian.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(BBS_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
