# Builds the RAR fuzz target with clang, writes its seeds and runs it.
#   cmake -DSOURCE_DIR=<tests/fuzz/rar> -DWORK_DIR=<folder> -P run.cmake
find_program(CLANGXX clang++)
if(NOT CLANGXX)
  message("clang++ not found: the RAR fuzz run is skipped")
  cmake_language(EXIT 77)
endif()

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}")
  endif()
endfunction()

set(build ${WORK_DIR}/build)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/project -B ${build} -G Ninja
    -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
run(${CMAKE_COMMAND} --build ${build} -j8)
file(REMOVE_RECURSE ${WORK_DIR}/corpus)
run(${build}/make_rar_seeds ${WORK_DIR}/corpus)
file(MAKE_DIRECTORY ${WORK_DIR}/artifacts)
run(${build}/rar_extract_fuzzer -runs=5000 -max_total_time=60 -rss_limit_mb=2048
    -artifact_prefix=${WORK_DIR}/artifacts/ ${WORK_DIR}/corpus)
