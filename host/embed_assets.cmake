# Writes an assembler file that embeds every file of DIST_DIR with .incbin
# and a table of (path, data, size) named tallyvane_asset_table, with its
# length in tallyvane_asset_count. The file is rewritten only when a name or
# a content changed, so the program relinks only then.
#   cmake -DDIST_DIR=... -DOUTPUT=... -P embed_assets.cmake
if(EXISTS "${DIST_DIR}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST_DIR}" "${DIST_DIR}/*")
  list(SORT files)
endif()

set(data "")
set(table "")
set(index 0)
foreach(relative IN LISTS files)
  file(SHA256 "${DIST_DIR}/${relative}" digest)
  string(REPLACE "\\" "\\\\" escaped "${DIST_DIR}/${relative}")
  string(REPLACE "\"" "\\\"" escaped "${escaped}")
  string(REPLACE "\\" "\\\\" name "/${relative}")
  string(REPLACE "\"" "\\\"" name "${name}")
  string(APPEND data
    "  .balign 16\n"
    "asset_${index}_data:  /* sha256 ${digest} */\n"
    "  .incbin \"${escaped}\"\n"
    "asset_${index}_end:\n"
    "  .byte 0\n"
    "asset_${index}_path:\n"
    "  .asciz \"${name}\"\n")
  string(APPEND table "  .quad asset_${index}_path, asset_${index}_data, asset_${index}_end - asset_${index}_data\n")
  math(EXPR index "${index} + 1")
endforeach()

string(CONCAT content "/* Generated from ${DIST_DIR}; do not edit. */\n"
  "  .section .rodata\n${data}"
  "  .section .data.rel.ro\n  .balign 8\n"
  "  .globl tallyvane_asset_table\ntallyvane_asset_table:\n${table}  .quad 0, 0, 0\n"
  "  .globl tallyvane_asset_count\ntallyvane_asset_count:\n  .quad ${index}\n"
  "  .section .note.GNU-stack,\"\",@progbits\n")
file(WRITE "${OUTPUT}.new" "${content}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
