#!/usr/bin/python3
"""Applies a patch through the patch library as the updater calls it and
prints the seconds from the call to the library's first file notification
(the time it plans before it starts on the files) and to its return:

    first_file.py LIBRARY GAME_DIR PATCH  ->  "plan 0.412 total 3.250 result 0"

The callback does nothing else, so the figures are the library's own."""

import ctypes
import sys
import time

NOTIFY_FILE = 7


def main():
    library_path, folder, patch = sys.argv[1:4]
    library = ctypes.CDLL(library_path)
    callback_type = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p)
    first = []
    go_on = ctypes.c_int(1)
    go_on_address = ctypes.addressof(go_on)

    def notified(notification, _parameter):
        if notification == NOTIFY_FILE and not first:
            first.append(time.monotonic())
        return go_on_address

    callback = callback_type(notified)
    apply = library.RTPatchApply32
    apply.argtypes = [ctypes.c_char_p, callback_type, ctypes.c_int]
    apply.restype = ctypes.c_uint32
    command_line = f'"{folder}" "{patch}" -u'.encode()
    start = time.monotonic()
    result = apply(command_line, callback, 1)
    end = time.monotonic()
    plan = (first[0] if first else end) - start
    print(f"plan {plan:.3f} total {end - start:.3f} result {result}")
    return 0 if result == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
