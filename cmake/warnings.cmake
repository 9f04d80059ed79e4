# The warnings every build of our code is held to, in one place for the tree
# and for folders configured as the top of a build of their own.
add_compile_options(-Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 at -O3 reports a false overlap in std::string's operator+ (GCC bug 105329).
  add_compile_options(-Wno-restrict)
endif()
