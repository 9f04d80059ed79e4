# The warnings every build of our code is held to, in one place for the tree
# and for folders configured as the top of a build of their own.
# -Werror is for our own scripts and CI (BBS_WERROR=ON): a plain build with a
# newer compiler that warns about something new still builds a release.
option(BBS_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(BBS_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 at -O3 reports a false overlap in std::string's operator+ (GCC bug 105329).
  add_compile_options(-Wno-restrict)
endif()
