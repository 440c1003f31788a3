# Warnings are errors for every target of the project.
add_library(trevanix_warnings INTERFACE)
if(MSVC)
    target_compile_options(trevanix_warnings INTERFACE /W4 /WX /utf-8)
else()
    target_compile_options(trevanix_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
        -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
        -Werror)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        # GCC 12 reports std::string concatenation at -O3 as overlapping memcpy
        # (a false positive fixed in GCC 13).
        target_compile_options(trevanix_warnings INTERFACE -Wno-restrict)
    endif()
endif()
