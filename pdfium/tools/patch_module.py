#!/usr/bin/python3
"""Mends the PDF engine module's substitute-font cache, in its text form.

A document that names a font it does not embed gets a face from a system font
file. For a font collection (.ttc: every CJK font of the system) the engine
keeps a cache keyed by the file's size and a checksum of its first KiB, but
two faults defeat it:

  1. The checksum is taken over a 1 KiB buffer that is never filled: the font
     source answers a buffer smaller than the whole file with the file's size
     only. The key is whatever the stack held, so every face of a collection
     misses and copies the whole file (20 to 27 MB) into the engine's memory
     again, up to four times per document. The font source now fills such a
     buffer with the start of the data, as the checksum expects; a request
     with no buffer still asks for the size alone.
  2. The cache only observes a collection's data; the data goes with the last
     face using it, that is with the document. Our engine lives for a whole
     run of documents, so every document loaded the collection again. A
     collection's data now holds one reference for the engine's life: each
     collection file is loaded once per engine (a few of them at most: the
     system's CJK collections).

The text, the glyphs and the characters' boxes come out as before; only the
copies are gone.

The module is pinned by its hash, so each patch must match exactly once, or
the build stops.

Usage: patch_module.py <input.wat> <output.wat>
"""

import sys
from dataclasses import dataclass


@dataclass
class Patch:
    name: str
    context: str  # the instructions before the change, as wasm2wat writes them
    old: str      # the instructions replaced
    new: str      # what replaces them


def instructions(text):
    return [line.strip() for line in text.strip().splitlines()]


PATCHES = [
    Patch(
        "font source: a smaller buffer gets the start of the data",
        # if (datasize > buffer.size()) return datasize;
        context="""
            local.get 2
            local.get 3
            i32.load offset=4
            i32.gt_u
            if  ;; label = @3
              local.get 2
              local.set 0
        """,
        old="""
              br 1 (;@2;)
        """,
        # ... only when the buffer is empty; else read buffer.size() bytes.
        new="""
              local.get 3
              i32.load offset=4
              i32.eqz
              br_if 1 (;@2;)
              local.get 3
              i32.load offset=4
              local.set 2
        """),
    Patch(
        "collection cache: the data is kept for the engine's life",
        # The reference count of the collection's new data, as the cache's
        # entry takes it: one more that is never given back.
        context="""
            call 2556
            local.tee 16
            local.get 16
            i32.load offset=4
        """,
        old="""
            i32.const 1
        """,
        new="""
            i32.const 2
        """),
]


def apply(lines, patch):
    stripped = [line.strip() for line in lines]
    context = instructions(patch.context)
    old = instructions(patch.old)
    wanted = context + old
    found = [i for i in range(len(stripped) - len(wanted) + 1)
             if stripped[i:i + len(wanted)] == wanted]
    if len(found) != 1:
        sys.exit(f"patch_module.py: '{patch.name}' matches {len(found)} times, not once")
    at = found[0] + len(context)
    indent = lines[at][:len(lines[at]) - len(lines[at].lstrip())]
    return lines[:at] + [indent + line for line in instructions(patch.new)] + \
        lines[at + len(old):]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as source:
        lines = source.read().splitlines()
    for patch in PATCHES:
        lines = apply(lines, patch)
    with open(sys.argv[2], "w", encoding="utf-8") as target:
        target.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
