# Checks the PDF engine module against its pinned hash, trims it to the
# exports the library calls, mends its substitute-font cache
# (patch_module.py) and translates it to C.
#   cmake -DMODULE=<pdfium.wasm> -DSHA256=<hex> -DGRAPH=<kept-exports.json>
#         -DMETADCE=<wasm-metadce> -DWASM2WAT=<wasm2wat> -DWAT2WASM=<wat2wasm>
#         -DPYTHON3=<python3> -DPATCHER=<patch_module.py> -DWASM2C=<wasm2c>
#         -DOUT_DIR=<dir> -P translate_module.cmake
# Writes OUT_DIR/pdfium-trimmed.wasm, OUT_DIR/pdfium-patched.wasm,
# OUT_DIR/pdfium.c and OUT_DIR/pdfium.h.
foreach(variable MODULE SHA256 GRAPH METADCE WASM2WAT WAT2WASM PYTHON3 PATCHER WASM2C OUT_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "translate_module.cmake: ${variable} is not set")
  endif()
endforeach()

if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "${MODULE} is missing: run scripts/setup (it runs npm ci in pdfium/).")
endif()
file(SHA256 "${MODULE}" actual)
if(NOT actual STREQUAL SHA256)
  message(FATAL_ERROR "${MODULE} has SHA-256 ${actual}, not the pinned ${SHA256}. "
    "Refusing to build libpdfium.so from an unexpected module; reinstall it with scripts/setup.")
endif()

file(MAKE_DIRECTORY "${OUT_DIR}")
# One step of the chain; stops the build with the tool's own words.
function(run_step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name} failed (${result}): ${errors}")
  endif()
endfunction()

run_step(wasm-metadce "${METADCE}" --all-features --graph-file "${GRAPH}" "${MODULE}"
  -o "${OUT_DIR}/pdfium-trimmed.wasm")
run_step(wasm2wat "${WASM2WAT}" --enable-all "${OUT_DIR}/pdfium-trimmed.wasm"
  -o "${OUT_DIR}/pdfium-trimmed.wat")
run_step(patch_module.py "${PYTHON3}" "${PATCHER}" "${OUT_DIR}/pdfium-trimmed.wat"
  "${OUT_DIR}/pdfium-patched.wat")
run_step(wat2wasm "${WAT2WASM}" --enable-all "${OUT_DIR}/pdfium-patched.wat"
  -o "${OUT_DIR}/pdfium-patched.wasm")
file(REMOVE "${OUT_DIR}/pdfium-trimmed.wat" "${OUT_DIR}/pdfium-patched.wat")
run_step(wasm2c "${WASM2C}" "${OUT_DIR}/pdfium-patched.wasm" -n pdfium -o "${OUT_DIR}/pdfium.c")
