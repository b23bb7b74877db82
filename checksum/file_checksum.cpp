#include "checksum/file_checksum.h"

#include <cctype>

#include "checksum/md5.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ravelin {
namespace {

using Digest = unsigned char[16];

constexpr size_t kBlockSize = 16384;
constexpr char kCouldNotOpen[] = "Could not open file.";

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return digit - 'A' + 10;
}

// Reads the 16 digest bytes of a checksum text; false when any of the first
// 16 pairs of characters is not two hexadecimal digits.
bool ParseExpected(std::string_view text, Digest digest) {
  if (!IsChecksumText(text)) return false;
  for (size_t i = 0; i < 16; ++i)
    digest[i] = static_cast<unsigned char>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
  return true;
}

// The MD5 of the whole file; false when it cannot be opened or read. A
// folder counts as a file that cannot be opened, as it does on the platform
// the updater was made for.
bool DigestFile(const std::string& file_path, Digest digest) {
  FileReader reader;
  if (!reader.Open(HostPath(file_path)).ok()) return false;

  MD5Context context;
  MD5Init(&context);
  unsigned char buffer[kBlockSize];
  for (;;) {
    size_t got = 0;
    // A digest of part of the file would be taken for the file's own.
    if (!reader.Read(buffer, sizeof buffer, got).ok()) return false;
    if (got == 0) break;
    MD5Update(&context, buffer, got);
  }
  MD5Final(digest, &context);
  return true;
}

std::string DigestText(const Digest digest, const char* digits) {
  std::string text(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    text[2 * i] = digits[digest[i] >> 4];
    text[2 * i + 1] = digits[digest[i] & 15];
  }
  return text;
}

}  // namespace

bool IsChecksumText(std::string_view text) {
  if (text.size() < 32) return false;
  for (size_t i = 0; i < 32; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

int VerifyFileChecksum(const std::string& file_path, std::string_view expected,
                       std::string& computed) {
  Digest expected_digest;
  if (!ParseExpected(expected, expected_digest)) {
    computed.clear();
    return 1;
  }
  Digest digest;
  if (!DigestFile(file_path, digest)) {
    computed = kCouldNotOpen;
    return 0;
  }
  return VerifyDigestChecksum(digest, expected, computed);
}

int VerifyDigestChecksum(const unsigned char digest[16], std::string_view expected,
                         std::string& computed) {
  Digest expected_digest;
  if (!ParseExpected(expected, expected_digest)) {
    computed.clear();
    return 1;
  }
  computed = DigestText(digest, "0123456789ABCDEF");
  for (size_t i = 0; i < 16; ++i)
    if (digest[i] != expected_digest[i]) return 0;
  return 1;
}

int ComputeFileChecksum(const std::string& file_path, std::string& computed) {
  Digest digest;
  if (!DigestFile(file_path, digest)) {
    computed = kCouldNotOpen;
    return 0;
  }
  computed = DigestText(digest, "0123456789abcdef");
  return 1;
}

}  // namespace ravelin
