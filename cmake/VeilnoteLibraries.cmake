# Shared by the main build and the fuzz build, which compiles the plain C++ libraries again
# with clang++ and the fuzzer's instrumentation.

# Warnings for every target of ours.
add_library(veilnote_warnings INTERFACE)
target_compile_options(veilnote_warnings INTERFACE -Wall -Wextra -Wpedantic)

# Gives target the headers of the calling folder as "<layer>/name.h", and no other folder's:
# each library's include root holds a single link to its own folder.
function(veilnote_export_headers target layer)
    set(root ${CMAKE_BINARY_DIR}/include/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${layer} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()
