# Shared build helpers.

# palomir_glob_sources(VAR dir...) collects the .cpp files of the given folders (relative to the
# calling CMakeLists.txt); new files are picked up on the next build.
function(palomir_glob_sources var)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND all ${found})
  endforeach()
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# True when the compiler can build libFuzzer targets (clang).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(PALOMIR_HAVE_LIBFUZZER ON)
else()
  set(PALOMIR_HAVE_LIBFUZZER OFF)
endif()
