#pragma once

#include <string>
#include <string_view>

namespace ravelin {

// MD5 checks of files on disk against the checksum texts of the patch host.
//
// `file_path` is a path as the updater builds it: either separator, any
// letter case (see HostPath), relative to the current folder, which is the
// game's folder. The file is read in 16384-byte blocks through one buffer;
// it is never held in memory as a whole. Any thread may call these.

// True when `text` is a checksum text that VerifyFileChecksum checks against:
// its first 32 characters are hexadecimal digits, upper or lower case.
bool IsChecksumText(std::string_view text);

// Checks the file against `expected`: a text whose first 32 characters are
// hexadecimal digits, upper or lower case (what follows them is ignored).
// Returns 1 when the digests are equal, and 0 when they differ; `computed`
// then holds the file's digest as 32 upper-case digits.
// When `expected` is not such a text (empty, shorter, a space in front, any
// other character among the 32), the check is skipped: the file is not even
// opened, `computed` is emptied and the result is 1. Callers that need a
// checksum must look at the text themselves.
// A file that cannot be opened or read (a folder included) gives 0 and the
// text "Could not open file." in `computed`.
int VerifyFileChecksum(const std::string& file_path, std::string_view expected,
                       std::string& computed);

// The same check for a digest already taken, for a download that hashed
// its bytes as they arrived: the skip rule, the upper-case `computed` text
// and the result are those of VerifyFileChecksum.
int VerifyDigestChecksum(const unsigned char digest[16], std::string_view expected,
                         std::string& computed);

// The file's digest as 32 lower-case digits in `computed` and 1; or, when the
// file cannot be opened or read, 0 and "Could not open file.".
int ComputeFileChecksum(const std::string& file_path, std::string& computed);

}  // namespace ravelin
