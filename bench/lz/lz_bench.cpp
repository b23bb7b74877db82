// Expands one compressed file as the updater expands a piece of its
// self-update: LzExpandFile, into a file beside the target renamed into
// place.
//   lz_bench IN OUT
#include <cstdio>

#include "platform/lz_expand.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lz_bench IN OUT\n");
    return 2;
  }
  long long result = ravelin::LzExpandFile(argv[1], argv[2]);
  if (result < 0) {
    std::fprintf(stderr, "lz_bench: %s: LZ error %lld\n", argv[1], result);
    return 1;
  }
  return 0;
}
