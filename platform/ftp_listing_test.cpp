/*
 * Runs a table of literal listings through FindFileInListing and checks both the returned flag
 * and, for a match, the size. Rows share no state, so a new form of line needs only a new row.
 */
#include "platform/ftp_listing.h"

#include <gtest/gtest.h>

namespace ravelin {
namespace {

TEST(FtpListingTest, FindsTheFileInBothForms) {
  struct Case {
    const char* listing;
    const char* name;
    bool found;
    // Needs 64 bits: the second row expects 4294967296, which is 2^32 and would wrap to 0 in a
    // 32-bit field.
    uint64_t size;
  } cases[] = {
      {"-rw-r--r--   1 root     root        10000 Dec 16 12:00 xq_a.zip\r\n", "xq_a.zip", true,
       10000},
      {"-rw-r--r-- 1 ftp 4294967296 Jan  1  2025 xq_a.zip\r\n", "xq_a.zip", true, 4294967296},
      {"-rw-r--r-- 1 o g 5 Mar 3 10:10 /zarnoth//xq_a.zip\n", "xq_a.zip", true, 5},
      {"-rw-r--r-- 1 o g 0 Mar 3 10:10 patch notes.txt\n", "patch notes.txt", true, 0},
      {"12-16-26  12:00PM                 2048 xq_a.zip\r\n", "xq_a.zip", true, 2048},
      {"-rw-r--r-- 1 o g 3 Mar 3 10:10 xq_a.zip\r\r\n", "xq_a.zip", true, 3},
      {"12-16-26  12:00PM  4 xq_a.zip\r\r\n", "xq_a.zip", true, 4},
      {"total 8\r\n-rw-r--r-- 1 o g 1 Mar 3 10:10 other.zip\r\n"
       "-rw-r--r-- 1 o g 7 Mar 3 10:10 xq_a.zip\r\n",
       "xq_a.zip", true, 7},
      // Not the file asked for: another name, a folder, a link, nothing.
      {"-rw-r--r-- 1 o g 9 Mar 3 10:10 xq_a.zip.md5\n", "xq_a.zip", false, 0},
      {"drwxr-xr-x 2 o g 4096 Mar 3 10:10 xq_a.zip\n", "xq_a.zip", false, 0},
      {"lrwxrwxrwx 1 o g 9 Mar 3 10:10 xq_a.zip -> b.zip\n", "xq_a.zip", false, 0},
      {"12-16-26  12:00PM       <DIR>          xq_a.zip\r\n", "xq_a.zip", false, 0},
      {"", "xq_a.zip", false, 0},
      {"550 No such file or directory.\r\n", "xq_a.zip", false, 0},
      {"-rw-r--r-- 1 o g 12x Mar 3 10:10 xq_a.zip\n", "xq_a.zip", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a match that returned true without storing a size would fail below,
    // even for the empty file of size 0.
    uint64_t size = 99;
    EXPECT_EQ(FindFileInListing(c.listing, c.name, size), c.found) << c.listing;
    // A miss leaves the caller's size untouched, still 99 here, so the 0 in those rows is only a
    // filler and is not compared.
    if (c.found) {
      EXPECT_EQ(size, c.size) << c.listing;
    }
  }
}

}  // namespace
}  // namespace ravelin
