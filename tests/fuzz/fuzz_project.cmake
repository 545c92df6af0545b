# What every fuzz project shares, included by each project's CMakeLists:
# the product's system libraries and its common library, compiled again
# with clang's coverage and sanitizers (ROOT is the source tree), and
# add_fuzzer(<name> <source> <libraries>...) for a libFuzzer program.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

get_filename_component(ROOT ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
include(${ROOT}/cmake/dependencies.cmake)

set(SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(-g -O1 -fsanitize=fuzzer-no-link ${SANITIZERS})
add_link_options(${SANITIZERS})
add_subdirectory(${ROOT}/src/common common)

function(add_fuzzer name source)
  add_executable(${name} ${source})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()
