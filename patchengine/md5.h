#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ravelin::patchengine {

// The MD5 digests the patch file carries, computed with the project's one
// MD5 (checksum/md5.h).

using Md5Digest = std::array<uint8_t, 16>;

Md5Digest Md5Of(const void* data, size_t size);

// The 32 lower-case hex digits of a digest.
std::string Md5Hex(const Md5Digest& digest);

}  // namespace ravelin::patchengine
