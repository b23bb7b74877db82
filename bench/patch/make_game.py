#!/usr/bin/python3
"""Makes a game-like pair of folders for the patch benchmark from the real
programs and libraries of this machine: OUT/old and OUT/new.

The new folder has the old one's large main file with scattered insertions,
deletions and edits, smaller changed files, unchanged ones, removed ones, and
added ones (real binaries and compressible tables). The same machine and
seed always give the same pair."""

import os
import random
import sys

MAIN_SIZE = 120 << 20
MAIN_EDITS = 400
# Inserted and overwritten runs of up to this many bytes: about 400 KB of new
# bytes in all, as in a typical game executable's update.
MAIN_EDIT_LONGEST = 3000
# The second case: a 40 MB file with a few dozen small edits (a changed
# constant, an address) and one 8 KB insertion of new code.
SMALL_SIZE = 40 << 20
SMALL_EDITS = 40
SMALL_EDIT_LONGEST = 16
INSERTION = 8 << 10
# The third case: many new small files added to one flat folder of as many.
FLAT_FILES = 20000
FLAT_LONGEST = 4096


def real_binaries(minimum, maximum):
    found = []
    for root in ("/usr/lib", "/usr/bin", "/usr/libexec"):
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                size = os.path.getsize(path)
                if minimum <= size <= maximum:
                    with open(path, "rb") as f:
                        if f.read(4) == b"\x7fELF":
                            found.append(path)
    return sorted(found)


def scatter_edits(data, count, rng, longest=2000):
    data = bytearray(data)
    for position in sorted((rng.randrange(len(data)) for _ in range(count)), reverse=True):
        length = rng.randint(1, longest)
        kind = rng.randrange(3)
        if kind == 0:
            data[position:position + length] = rng.randbytes(len(data[position:position + length]))
        elif kind == 1:
            data[position:position] = rng.randbytes(length)
        else:
            del data[position:position + length]
    return bytes(data)


def few_edits(data, rng, code):
    data = bytearray(data)
    for position in sorted((rng.randrange(len(data)) for _ in range(SMALL_EDITS)), reverse=True):
        length = rng.randint(1, SMALL_EDIT_LONGEST)
        data[position:position + length] = rng.randbytes(len(data[position:position + length]))
    position = rng.randrange(len(data))
    data[position:position] = code
    return bytes(data)


def flat_folders(out, rng):
    """OUT/scale/old holds FLAT_FILES small files in one folder; OUT/scale/new
    the same (linked) and as many new ones; OUT/scale/added the new ones alone,
    for the copy it is compared with."""
    words = [b"quest", b"item", b"spell", b"creature", b"dialog", b"area", b"script", b"sound"]
    for kind in ("old", "added"):
        folder = f"{out}/scale/{kind}"
        os.makedirs(folder, exist_ok=True)
        for index in range(FLAT_FILES):
            length = rng.randint(64, FLAT_LONGEST)
            text = b" ".join(rng.choice(words) + b"%d" % rng.randrange(1000)
                             for _ in range(length // 8))
            with open(f"{folder}/{kind}{index:05d}.res", "wb") as f:
                f.write(text[:length])
    os.makedirs(f"{out}/scale/new", exist_ok=True)
    for kind in ("old", "added"):
        for name in os.listdir(f"{out}/scale/{kind}"):
            os.link(f"{out}/scale/{kind}/{name}", f"{out}/scale/new/{name}")


def table(rng, rows):
    words = ["Fireball", "Magic_Missile", "Stoneskin", "Haste", "Slow", "Bless", "Curse", "****"]
    lines = ["2DA V2.0", "", "     Label Range Damage School Level Innate"]
    for row in range(rows):
        lines.append("%d %s %d %dd%d %s %d %d" % (row, rng.choice(words), rng.randrange(40),
                                                rng.randint(1, 10), rng.choice((4, 6, 8)),
                                                rng.choice("ACDEINTV"), rng.randrange(10),
                                                rng.randrange(10)))
    return ("\r\n".join(lines) + "\r\n").encode()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1]
    rng = random.Random(1234)
    binaries = real_binaries(256 << 10, 16 << 20)
    rng.shuffle(binaries)

    main_file = bytearray()
    used = 0
    while len(main_file) < MAIN_SIZE:
        with open(binaries[used], "rb") as f:
            main_file += f.read()
        used += 1
    old_main = bytes(main_file[:MAIN_SIZE])
    write(f"{out}/old/zarnoth.bin", old_main)
    write(f"{out}/new/zarnoth.bin", scatter_edits(old_main, MAIN_EDITS, rng, MAIN_EDIT_LONGEST))

    # Real code that the old file does not hold, for the insertion.
    with open(binaries[used], "rb") as f:
        inserted = f.read()[:INSERTION]
    old_small = bytes(main_file[MAIN_SIZE - SMALL_SIZE:MAIN_SIZE])
    write(f"{out}/small/old/zarnoth.bin", old_small)
    write(f"{out}/small/new/zarnoth.bin", few_edits(old_small, random.Random(5678), inserted))

    others = [path for path in binaries[used:] if os.path.getsize(path) >= 2 << 20][:28]
    for index, source in enumerate(others):
        with open(source, "rb") as f:
            data = f.read()
        name = f"data/module{index:02d}.bin"
        if index < 3:  # removed
            write(f"{out}/old/{name}", data)
        elif index < 6:  # added
            write(f"{out}/new/{name}", data)
        elif index < 12:  # unchanged
            write(f"{out}/old/{name}", data)
            write(f"{out}/new/{name}", data)
        else:  # changed
            write(f"{out}/old/{name}", data)
            write(f"{out}/new/{name}", scatter_edits(data, rng.randint(5, 60), rng))

    old_table = table(rng, 60000)
    write(f"{out}/old/override/spells.2da", old_table)
    write(f"{out}/new/override/spells.2da", scatter_edits(old_table, 30, rng, 200))
    write(f"{out}/new/override/feats.2da", table(rng, 150000))

    flat_folders(out, random.Random(91011))


if __name__ == "__main__":
    main()
