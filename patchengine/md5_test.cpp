#include "patchengine/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelin::patchengine {
namespace {

TEST(Md5Test, KnownDigests) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Md5Hex(Md5Of(c.input.data(), c.input.size())), c.hex) << c.input;
    // The same bytes fed in uneven pieces.
    Md5 md5;
    for (size_t at = 0, piece = 1; at < c.input.size(); at += piece, piece = piece * 2 + 1) {
      md5.Update(c.input.data() + at, std::min(piece, c.input.size() - at));
    }
    EXPECT_EQ(Md5Hex(md5.Finish()), c.hex) << c.input;
  }
}

}  // namespace
}  // namespace ravelin::patchengine
