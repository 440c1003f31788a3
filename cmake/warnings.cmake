# Warnings are errors for every target of the project.
add_library(trevanix_warnings INTERFACE)
if(MSVC)
    target_compile_options(trevanix_warnings INTERFACE /W4 /WX /utf-8)
else()
    target_compile_options(trevanix_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
        -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
        -Werror)
endif()
