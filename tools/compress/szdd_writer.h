#pragma once

#include <string>
#include <string_view>

namespace ravelin {

// Writes `bytes` in the "SZDD" compress/expand format that the updater
// expands (platform/lz_expand.h) and that the game's platform expands: the
// 14-byte header ("SZDD", 88 F0 27 33, 'A', `missing_character`, the length
// as 32 bits, little-endian), then LZSS data in groups of eight tokens under
// a flag byte, a set bit for a literal byte and a clear one for a match of 3
// to 18 bytes at a position of the 4096-byte window, which starts filled
// with spaces (0x20) and is written from position 4080 on.
//
// `missing_character` is the last letter of the original name, which the
// compressed file's name replaces by "_" ('w' of "ravelin.new" for
// "ravelin.ne_"); 0 when none is kept. `bytes` must be shorter than 4 GiB
// (the header's length field); the caller checks. Pure; any thread.
std::string CompressSzdd(std::string_view bytes, char missing_character = 0);

}  // namespace ravelin
