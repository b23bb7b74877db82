/*
 * Wraps the project's MD5 routines to digest a buffer in one call, and turns a digest into hex
 * text.
 */
#include "patchengine/md5.h"

#include "checksum/md5.h"

namespace ravelin::patchengine {

Md5Digest Md5Of(const void* data, size_t size) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, static_cast<const unsigned char*>(data), size);
  Md5Digest digest;
  MD5Final(digest.data(), &context);
  return digest;
}

std::string Md5Hex(const Md5Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    // The high half goes first, so 0x3f becomes "3f".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace ravelin::patchengine
