#pragma once

#include <cstddef>
#include <cstdint>

namespace ravelin {

// The MD5 message digest of RFC 1321, with that document's three steps:
// MD5Init starts a context, MD5Update feeds it bytes in pieces of any size
// (zero included) and MD5Final writes the 16-byte digest, in the byte order of
// the RFC, and wipes the context. A context belongs to one thread at a time;
// MD5Update reads the caller's bytes only during the call.
//
// This is the one MD5 of the project: the updater's checksum checks and the
// binary-patch library both use it.

struct MD5Context {
  uint32_t state[4];         // the chaining words A, B, C, D
  uint32_t count[2];         // message length in bits, modulo 2^64; low word first
  unsigned char buffer[64];  // the bytes of an unfinished block
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const unsigned char* bytes, size_t count);
void MD5Final(unsigned char digest[16], MD5Context* context);

}  // namespace ravelin
