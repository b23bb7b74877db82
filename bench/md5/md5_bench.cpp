// Prints the MD5 of each file named on the command line, as the updater
// checks a download: ComputeFileChecksum, 16384-byte reads through one buffer.
// The output is md5sum's, so that the benchmark can compare the digests.
#include <cstdio>
#include <string>

#include "checksum/file_checksum.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::string computed;
    if (ravelin::ComputeFileChecksum(argv[i], computed)) {
      std::printf("%s  %s\n", computed.c_str(), argv[i]);
    } else {
      std::fprintf(stderr, "md5_bench: %s: %s\n", argv[i], computed.c_str());
      status = 1;
    }
  }
  return status;
}
