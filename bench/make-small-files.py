#!/usr/bin/env python3
"""make-small-files.py CORPUS_FOLDER OUTPUT_FOLDER [COUNT]

Makes a payload of many small files for tools/bench-install.sh: COUNT
files (3000 unless told) of 1 to 8 KB, 100 to a folder (dNN/fNNNN.KIND),
each a slice of one file of the benchmark corpus (bench/make-corpus.sh),
the corpus's files taken in turn. Sizes and offsets come from a fixed
sequence, so the same corpus gives the same payload in every run.
"""
import os
import sys


def corpus_files(folder):
    found = []
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if os.path.getsize(path) >= 8192:
                found.append(path)
    return sorted(found)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[0])
    corpus, out = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) == 4 else 3000
    sources = corpus_files(corpus)
    if not sources:
        sys.exit("make-small-files: no file of 8 KB or more in " + corpus)
    contents = []
    for path in sources:
        with open(path, "rb") as f:
            contents.append((os.path.basename(os.path.dirname(path)), f.read()))
    state = 12345
    total = 0
    for i in range(count):
        # A linear congruential sequence: the same numbers on every machine.
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        size = 1024 + state % 7169
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        kind, data = contents[i % len(contents)]
        offset = state % (len(data) - size + 1)
        folder = os.path.join(out, "d%02d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%04d.%s" % (i, kind)), "wb") as f:
            f.write(data[offset:offset + size])
        total += size
    print("  %d files in %d folders, %d bytes" % (count, (count + 99) // 100, total))


if __name__ == "__main__":
    main()
