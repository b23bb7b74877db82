#!/usr/bin/python3
"""Fills two game folders for the update benchmark with the real programs and
libraries of this machine:

    make_game.py OLD NEW

OLD and NEW already hold the game's executables (make_game_folder at 1.0.3.0
and 1.0.4.0). OLD gets about 1 GiB of binaries in a few folders; NEW gets the
same with about 5% of the bytes changed: files edited in place with scattered
edits, a few files added and a few removed. Prints what it made. The same
machine always gives the same pair."""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "patch"))
from make_game import real_binaries, scatter_edits  # noqa: E402

GAME_SIZE = 1 << 30
FOLDERS = ("data", "data/models", "data/textures", "modules", "override", "movies", "music")
# Shares of the game's bytes: edited in place, added, removed.
EDITED_SHARE = 0.035
ADDED_SHARE = 0.01
REMOVED_SHARE = 0.005


def copy_out(source, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(source, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data)
    return data


def main():
    old, new = sys.argv[1:3]
    rng = random.Random(4321)
    binaries = real_binaries(64 << 10, 32 << 20)
    rng.shuffle(binaries)

    # name -> source file, until the game holds GAME_SIZE bytes; then the
    # files that only the new game has.
    game, added, names = [], [], set()
    total = 0
    for source in binaries:
        folder = FOLDERS[len(names) % len(FOLDERS)]
        name = f"{folder}/{os.path.basename(source)}"
        if name in names:
            continue
        names.add(name)
        size = os.path.getsize(source)
        if total < GAME_SIZE:
            game.append((name, source, size))
            total += size
        elif sum(s for _, _, s in added) >= ADDED_SHARE * GAME_SIZE:
            break
        elif size >= 2 << 20:
            added.append((name, source, size))

    # Removed and edited files are picked in a shuffled order: a few large
    # files removed, and edited ones among the files of up to 16 MiB, so that
    # the edits spread over many.
    order = list(range(len(game)))
    rng.shuffle(order)
    removed, edited = set(), set()
    removed_bytes = edited_bytes = 0
    for index in order:
        size = game[index][2]
        if removed_bytes < REMOVED_SHARE * GAME_SIZE and 1 << 20 <= size <= 4 << 20:
            removed.add(index)
            removed_bytes += size
        elif edited_bytes < EDITED_SHARE * GAME_SIZE and size <= 16 << 20:
            edited.add(index)
            edited_bytes += size

    for index, (name, source, size) in enumerate(game):
        data = copy_out(source, f"{old}/{name}")
        if index in removed:
            continue
        if index in edited:
            # About one edit per 128 KiB, each up to 2000 bytes.
            data = scatter_edits(data, max(5, size >> 17), rng)
        path = f"{new}/{name}"
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    for name, source, _ in added:
        copy_out(source, f"{new}/{name}")

    print(f"{len(game)} files, {total >> 20} MiB; edited {len(edited)} files "
          f"({edited_bytes >> 20} MiB), added {len(added)} "
          f"({sum(s for _, _, s in added) >> 20} MiB), removed {len(removed)} "
          f"({removed_bytes >> 20} MiB)")


if __name__ == "__main__":
    main()
