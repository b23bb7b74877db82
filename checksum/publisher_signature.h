#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ed25519.h"
#include "platform/status.h"

namespace ravelin {

// The publisher's signatures over what a patch host serves, with Ed25519ph
// keys (platform/ed25519.h). Hexadecimal texts are written in lower case;
// the readers take either case. Any thread may call these; files are read in
// blocks, never held whole.
//
// Texts:
// - a public key: its 32 bytes as 64 hexadecimal digits;
// - a secret key file: one line "ravelin-secret-key <128 digits>\n";
// - a file's detached signature, "<name>.sig" beside it: one line
//   "ravelin-signature <128 digits>\n", over the message
//   "ravelin file\n" + the file's published base name in lower case + "\n" +
//   the file's bytes, so that a signed file served under another name fails;
// - a manifest's signature: its last line,
//   "ravelin-signature <time> <128 digits>\n", where <time> is the
//   publication time in decimal seconds since 1970 UTC, over
//   "ravelin manifest\n" + the manifest's file name on the host in lower
//   case + "\n" + <time> + "\n" + every byte of the text before that line.
//   The line holds no "=" and no key word a manifest reader looks up, so a
//   reader that knows nothing of signatures passes over it.

// Reads a public key text: exactly 64 hexadecimal digits, nothing around them.
bool ParsePublicKeyText(std::string_view text, Ed25519PublicKey& key);
std::string PublicKeyText(const Ed25519PublicKey& key);

// Reads the secret key file at `path`. Refuses, each with a message that
// names the file: a file that cannot be read (its category), one that its
// group or others may read (access denied, saying "chmod 600"), and one that
// is no secret key (corrupt).
Status ReadSecretKeyFile(const std::string& path, Ed25519SecretKey& key);

// Makes a new key pair, writes its secret half to the new file `path`
// (readable by its owner only) and hands back the public half. Never
// replaces a file: something already at `path` is refused (access denied)
// with a message that says so, and left alone.
Status WriteNewKeyPair(const std::string& path, Ed25519PublicKey& public_key);

// The text of a file's detached signature.
std::string SignatureFileText(const Ed25519Signature& signature);

// Signs the file at `path` as published under `published_name` (its base
// name is taken, after the last "/" or "\", and put in lower case) and
// gives the text of its ".sig" in `sig_text`. Fails when the file cannot be
// read, with the platform's category and message.
Status SignFile(const std::string& path, std::string_view published_name,
                const Ed25519SecretKey& secret_key, std::string& sig_text);

enum class SignatureCheck {
  kValid,
  kNoSignature,  // no signature text, or one of another kind
  kMismatch,     // a signature that none of the keys made over these bytes and
                 // this name (a malformed signature line included)
  kUnreadable,   // the signed file could not be read
};

// What a check's failure tells the user: "no signature", "signature does not
// match", "file cannot be read"; "valid" for kValid.
const char* SignatureCheckReason(SignatureCheck check);

// Checks the file at `path`, published under `published_name` (as for
// SignFile), against the text of its ".sig", `sig_text`: valid when one of
// `keys` made it. White space and line ends after the line are ignored (a
// text download may add a "\n"). An empty text, or one that does not begin
// with "ravelin-signature ", is no signature; the file is then not read. No
// keys: never valid.
SignatureCheck CheckFileSignature(const std::string& path, std::string_view published_name,
                                  std::string_view sig_text,
                                  const std::vector<Ed25519PublicKey>& keys);

// The same check for a file whose bytes were fed to `message` as they
// arrived (a download's), so that it is not read again: `message` was started
// with StartFileSignatureMessage for the file's published name.
void StartFileSignatureMessage(std::string_view published_name, Ed25519Verifier& message);
SignatureCheck CheckFileSignatureOfMessage(const Ed25519Verifier& message,
                                           std::string_view sig_text,
                                           const std::vector<Ed25519PublicKey>& keys);

// The manifest `text` of the host file `manifest_file_name` with its
// signature line appended: a text that does not end in "\n" gets one first.
// `time` is the publication time (seconds since 1970 UTC, not negative).
std::string SignManifest(std::string_view text, std::string_view manifest_file_name, int64_t time,
                         const Ed25519SecretKey& secret_key);

struct ManifestSignature {
  SignatureCheck check = SignatureCheck::kNoSignature;
  int64_t time = 0;  // the publication time of a valid line; 0 otherwise
  // The text without its signature line, a view into the text checked
  // (the whole text when it has no signature line).
  std::string_view covered;
};

// Checks the signature line of `text`, a manifest as read from the host file
// `manifest_file_name`. The signature line is the last line that is not
// empty (trailing "\r", "\n" and spaces are ignored: a text download appends
// a "\n") when it begins with "ravelin-signature "; what it covers is every
// byte before it. No such line: kNoSignature. A line that does not parse, or
// that none of `keys` made: kMismatch. No keys: never valid.
ManifestSignature CheckManifestSignature(std::string_view text, std::string_view manifest_file_name,
                                         const std::vector<Ed25519PublicKey>& keys);

// `text` without its signature line (the rule of CheckManifestSignature),
// for a reader that does not check it; the whole text when it has none.
std::string_view StripManifestSignature(std::string_view text);

}  // namespace ravelin
