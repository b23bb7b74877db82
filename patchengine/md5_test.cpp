#include "patchengine/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelin::patchengine {
namespace {

// The MD5 itself is tested with checksum/md5.h; here, that the patch file's
// digests are MD5 in the byte order the format stores and as publishers read them.
TEST(Md5Test, KnownDigests) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Md5Hex(Md5Of(c.input.data(), c.input.size())), c.hex) << c.input;
  }
  EXPECT_EQ(Md5Of("abc", 3), (Md5Digest{0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96,
                                        0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72}));
}

}  // namespace
}  // namespace ravelin::patchengine
