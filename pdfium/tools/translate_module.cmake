# Checks the PDF engine module against its pinned hash, trims it to the
# exports the library calls and translates it to C.
#   cmake -DMODULE=<pdfium.wasm> -DSHA256=<hex> -DGRAPH=<kept-exports.json>
#         -DMETADCE=<wasm-metadce> -DWASM2C=<wasm2c> -DOUT_DIR=<dir> -P translate_module.cmake
# Writes OUT_DIR/pdfium-trimmed.wasm, OUT_DIR/pdfium.c and OUT_DIR/pdfium.h.
foreach(variable MODULE SHA256 GRAPH METADCE WASM2C OUT_DIR)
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
execute_process(
  COMMAND "${METADCE}" --all-features --graph-file "${GRAPH}" "${MODULE}"
          -o "${OUT_DIR}/pdfium-trimmed.wasm"
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wasm-metadce failed (${result}): ${errors}")
endif()

execute_process(
  COMMAND "${WASM2C}" "${OUT_DIR}/pdfium-trimmed.wasm" -n pdfium -o "${OUT_DIR}/pdfium.c"
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wasm2c failed (${result}): ${errors}")
endif()
