#!/usr/bin/python3
"""Splits the C translation of the PDF engine module into files that compile
in parallel.

The translator writes one C file in which every function is `static`. This
script keeps its layout and moves the function definitions into PARTS files:

  <prefix>-shared.h   the translator's preamble (macros, inline helpers), the
                      function type table and every function declaration,
                      now with external linkage (the library hides them);
                      the call depth is counted per instance, and the calls
                      too, to stop an instance at its deadline (see
                      DEPTH_COUNT below);
  <prefix>-main.c     everything else: type registration, globals, data and
                      table segments, exports and instantiation;
  <prefix>-part-NN.c  the function definitions, balanced by size.

Usage: split_translation.py <input.c> <output-dir> <prefix> <parts>
A file is only rewritten when its content changes, so an unchanged part is not
compiled again.
"""

import os
import re
import sys

FUNC_START = re.compile(r"^static \w+ w2c_\w+\(")
TYPES_DECL = re.compile(r"^static u32 func_types\[(\d+)\];$")
INITIALIZED_FLAG = "static bool s_module_initialized = false;"

# The translator counts the call depth in one process-wide variable, which
# instances running on several threads would share. The preamble's counting
# macros are replaced by ones that count in the instance's sandbox, where
# the prologue also counts the call and now and then looks at the clock
# (SANDBOX_COUNT_CALL).
DEPTH_COUNT = """#if WASM_RT_USE_STACK_DEPTH_COUNT
#define FUNC_PROLOGUE                                            \\
  if (++wasm_rt_call_stack_depth > WASM_RT_MAX_CALL_STACK_DEPTH) \\
    TRAP(EXHAUSTION);

#define FUNC_EPILOGUE --wasm_rt_call_stack_depth
#else
#define FUNC_PROLOGUE

#define FUNC_EPILOGUE
#endif"""
DEPTH_COUNT_PER_INSTANCE = """#include "sandbox.h"

#define FUNC_PROLOGUE                                               \\
  if (++SANDBOX_CALL_DEPTH(instance) > WASM_RT_MAX_CALL_STACK_DEPTH) \\
    TRAP(EXHAUSTION);                                                \\
  SANDBOX_COUNT_CALL(instance)

#define FUNC_EPILOGUE --SANDBOX_CALL_DEPTH(instance)"""


def fail(message):
    sys.stderr.write("split_translation: %s\n" % message)
    sys.exit(1)


def take_block(lines, start):
    """Returns the index after the `}` line closing the block opened at start."""
    for index in range(start + 1, len(lines)):
        if lines[index] == "}":
            return index + 1
    fail("unterminated block at line %d" % (start + 1))


def split(lines):
    preamble, declarations, definitions, rest = [], [], [], []
    types_size = None
    index = 0
    seen_code = False
    while index < len(lines):
        line = lines[index]
        types = TYPES_DECL.match(line)
        if types:
            types_size = int(types.group(1))
            rest.append("u32 func_types[%s];" % types_size)
            seen_code = True
            index += 1
        elif line == INITIALIZED_FLAG:
            rest.append(line)
            seen_code = True
            index += 1
        elif FUNC_START.match(line):
            # A long parameter list continues on the following lines.
            header_end = index
            while not lines[header_end].endswith((";", "{")):
                header_end += 1
                if header_end == len(lines):
                    fail("unterminated declaration at line %d" % (index + 1))
            header = [line[len("static "):]] + lines[index + 1:header_end + 1]
            if lines[header_end].endswith(";"):
                declarations.extend(header)
                index = header_end + 1
            else:
                end = take_block(lines, header_end)
                definitions.append(header + lines[header_end + 1:end] + [""])
                index = end
            seen_code = True
        else:
            (rest if seen_code else preamble).append(line)
            index += 1
    if types_size is None or not declarations or not definitions:
        fail("the input does not look like a module translation")
    return preamble, types_size, declarations, definitions, rest


def balance(definitions, parts):
    """Deals the definitions into `parts` groups of similar size, in order."""
    total = sum(sum(len(line) for line in body) for body in definitions)
    groups = [[] for _ in range(parts)]
    done = 0
    for body in definitions:
        group = min(parts - 1, done * parts // max(total, 1))
        groups[group].extend(body)
        done += sum(len(line) for line in body)
    return groups


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(path + ".tmp", path)


def main():
    if len(sys.argv) != 5:
        fail("usage: split_translation.py <input.c> <output-dir> <prefix> <parts>")
    source, out_dir, prefix, parts = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    if parts < 1:
        fail("the number of parts must be positive")
    with open(source, encoding="utf-8") as handle:
        lines = handle.read().split("\n")
    preamble, types_size, declarations, definitions, rest = split(lines)

    preamble_text = "\n".join(preamble)
    if DEPTH_COUNT not in preamble_text:
        fail("the call depth macros of the translation are not the expected ones")
    preamble = preamble_text.replace(DEPTH_COUNT, DEPTH_COUNT_PER_INSTANCE).split("\n")

    guard = re.sub(r"\W", "_", prefix).upper() + "_SHARED_H_"
    shared = ["#ifndef " + guard, "#define " + guard] + preamble
    shared += ["extern u32 func_types[%d];" % types_size, ""] + declarations
    shared += ["", "#endif", ""]
    include = '#include "%s-shared.h"' % prefix
    write_if_changed(os.path.join(out_dir, prefix + "-shared.h"), "\n".join(shared))
    write_if_changed(os.path.join(out_dir, prefix + "-main.c"), "\n".join([include] + rest))
    for number, group in enumerate(balance(definitions, parts)):
        name = "%s-part-%02d.c" % (prefix, number)
        write_if_changed(os.path.join(out_dir, name), "\n".join([include, ""] + group) + "\n")


if __name__ == "__main__":
    main()
