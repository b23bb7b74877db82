/*
 * Helpers for the transfer tests: a small drive to run out of space on, repeatable test data with
 * its MD5 text, and the main bar's recorded positions.
 */
#include "net/transfer_test_support.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "checksum/md5.h"

namespace ravelin::test_support {

TransferTest::~TransferTest() {
  // This body runs before `small_drive_` is destroyed, so the current folder has left the drive by
  // then.
  if (small_drive_) {
    EXPECT_EQ(chdir(install_.folder().c_str()), 0);
  }
}

void TransferTest::EnterSmallDrive(uint64_t kib) {
  install_.game().MakeFolder("small");
  small_drive_.emplace(install_.game().Path("small"), kib);
  ASSERT_EQ(chdir(small_drive_->path().c_str()), 0);
}

std::string TransferTest::Bytes(size_t size) {
  std::string bytes(size, '\0');
  // The fixed nonzero seed gives the same bytes on every call, so a shorter result is a prefix of
  // a longer one; a zero state would yield zeros for ever.
  uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

std::string TransferTest::Md5Lower(const std::string& bytes) {
  MD5Context md5;
  MD5Init(&md5);
  MD5Update(&md5, reinterpret_cast<const unsigned char*>(bytes.data()),
            static_cast<unsigned int>(bytes.size()));
  unsigned char digest[16];
  MD5Final(digest, &md5);
  std::string text;
  // Two hex digits and the terminating zero that snprintf writes.
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

std::string TransferTest::Md5Upper(const std::string& bytes) {
  std::string text = Md5Lower(bytes);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<int32_t> TransferTest::MainBarPercents() const {
  std::vector<int32_t> percents;
  for (const RecordingUserInterface::BarRedraw& redraw : ui_.bar_redraws) {
    if (redraw.bar == ProgressBarId::kMain) percents.push_back(redraw.state.position);
  }
  return percents;
}

}  // namespace ravelin::test_support
