# Builds one fuzz project with clang, writes its seed corpus and runs the
# fuzzer for a bounded number of inputs. Exits 77 (skipped) without clang.
#   cmake -DPROJECT_DIR=<project folder> -DWORK_DIR=<build folder>
#         -DSEEDER=<seed program> -DFUZZER=<fuzz program> -DRUNS=<inputs>
#         -P run_fuzzer.cmake
find_program(CLANGXX clang++)
if(NOT CLANGXX)
  message("clang++ not found: the ${FUZZER} run is skipped")
  cmake_language(EXIT 77)
endif()

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}")
  endif()
endfunction()

set(build ${WORK_DIR}/build)
run(${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${build} -G Ninja
    -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
run(${CMAKE_COMMAND} --build ${build} -j8)
file(REMOVE_RECURSE ${WORK_DIR}/corpus)
run(${build}/${SEEDER} ${WORK_DIR}/corpus)
file(MAKE_DIRECTORY ${WORK_DIR}/artifacts)
run(${build}/${FUZZER} -runs=${RUNS} -max_total_time=60 -rss_limit_mb=2048
    -artifact_prefix=${WORK_DIR}/artifacts/ ${WORK_DIR}/corpus)
