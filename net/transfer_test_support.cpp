/*
 * Gives the transfer tests a small drive, repeatable file contents, checksums in both letter cases
 * and the main bar's history. The byte generator and the checksums work together: a test serves
 * generated bytes and passes their MD5 as the expected value.
 */
#include "net/transfer_test_support.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "checksum/md5.h"

namespace ravelin::testing {

TransferTest::~TransferTest() {
  if (!small_drive_) return;
  // The current folder must leave the drive first, because a file system in use as a working
  // folder cannot be unmounted.
  EXPECT_EQ(chdir(install_.folder().c_str()), 0);
  umount(install_.game().Path("small").c_str());
}

void TransferTest::EnterSmallDrive(const char* size) {
  install_.game().MakeFolder("small");
  ASSERT_EQ(mount("tmpfs", install_.game().Path("small").c_str(), "tmpfs", 0,
                  (std::string("size=") + size).c_str()),
            0);
  small_drive_ = true;
  ASSERT_EQ(chdir(install_.game().Path("small").c_str()), 0);
}

std::string TransferTest::Bytes(size_t size) {
  std::string bytes(size, '\0');
  // A fixed start makes the bytes the same on each run. It must not be 0, since the shifts and
  // XORs below would then yield zeros forever.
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
  // Two hex digits and the terminating zero.
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

std::string TransferTest::Md5Upper(const std::string& bytes) {
  std::string text = Md5Lower(bytes);
  // toupper needs a value in unsigned char range, hence the inner cast.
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

}  // namespace ravelin::testing
