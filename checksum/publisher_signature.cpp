/*
 * Signs files and manifests with Ed25519 keys and checks those signatures, along with the text
 * forms of keys and signatures. A signature covers a message of a kind word, the lower-cased base
 * name and the contents, with the publication time before the contents for a manifest. Signer and
 * verifier go through the same message-starting helpers, so both sides hash identical bytes. A
 * file's signature is a separate one-line text, while a manifest carries its own as its last line,
 * which the check cuts off before hashing. Secret keys pass through key files, whose text is
 * overwritten in memory after use.
 */
#include "checksum/publisher_signature.h"

#include <charconv>
#include <memory>

#include "platform/ascii.h"
#include "platform/files.h"

namespace ravelin {

namespace {

constexpr std::string_view kSecretKeyWord = "ravelin-secret-key ";
constexpr std::string_view kSignatureWord = "ravelin-signature ";
// The first line of a message names its kind, so a signature made for a file cannot be presented
// as one for a manifest.
constexpr std::string_view kFileMessageWord = "ravelin file\n";
constexpr std::string_view kManifestMessageWord = "ravelin manifest\n";
// A key file is one short line; anything much longer is something else.
constexpr size_t kSecretKeyFileLimit = 4096;
constexpr size_t kFileBlockSize = 65536;

// Takes either letter case and gives -1 for any other character, which ParseHex relies on to
// refuse the text.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly 2 * size hexadecimal digits into `bytes`.
bool ParseHex(std::string_view text, uint8_t* bytes, size_t size) {
  // The exact length matters: a 64-byte signature needs 128 digits, and one extra character after
  // them is refused. When a later digit is bad, the bytes before it are already written, so
  // callers parse into a local and use it only on success.
  if (text.size() != 2 * size) return false;
  for (size_t i = 0; i < size; ++i) {
    const int high = HexDigitValue(text[2 * i]);
    const int low = HexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // "a7" gives 10 << 4 | 7, which is 167.
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string HexText(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

bool IsTrailingSpace(char c) { return c == '\n' || c == '\r' || c == ' '; }

std::string_view WithoutTrailingSpace(std::string_view text) {
  while (!text.empty() && IsTrailingSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Makes the signed name independent of folder and letter case: "Temp\A.ZIP" and "a.zip" give the
// same text. Both separators are cut on every platform.
std::string LowerCaseBaseName(std::string_view name) {
  const size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  std::string lower(name);
  for (char& c : lower) c = FoldAsciiCase(c);
  return lower;
}

// The newline after the name keeps name and contents apart; without it, name "ab" with contents
// "c" would hash like name "a" with contents "bc".
void StartFileMessage(std::string_view published_name, auto& hash) {
  hash.Update(kFileMessageWord);
  hash.Update(LowerCaseBaseName(published_name));
  hash.Update("\n");
}

// The time is part of the message, so editing it on the signature line makes the signature fail.
void StartManifestMessage(std::string_view manifest_file_name, int64_t time, auto& hash) {
  hash.Update(kManifestMessageWord);
  hash.Update(LowerCaseBaseName(manifest_file_name));
  hash.Update("\n");
  hash.Update(std::to_string(time));
  hash.Update("\n");
}

// Feeds the bytes of the file `path` to `hash`, a block at a time.
Status FeedFile(const std::string& path, auto& hash) {
  FileReader reader;
  Status status = reader.Open(path);
  if (!status.ok()) return status;
  std::unique_ptr<char[]> block(new char[kFileBlockSize]);
  for (;;) {
    size_t size = 0;
    status = reader.Read(block.get(), kFileBlockSize, size);
    if (!status.ok()) return status;
    // A read of zero bytes is the end of the file. After an error return, `hash` holds only part
    // of the file and must be dropped.
    if (size == 0) return Status::Ok();
    hash.Update(block.get(), size);
  }
}

// The signature a ".sig" text holds: kValid with `signature` set, or why
// there is none to check.
SignatureCheck ParseSignatureFile(std::string_view sig_text, Ed25519Signature& signature) {
  const std::string_view line = WithoutTrailingSpace(sig_text);
  // A text without the word has no signature at all; one with the word but bad digits counts as a
  // mismatch. kValid here means only that the digits were read, not that any key was tried.
  if (!line.starts_with(kSignatureWord)) return SignatureCheck::kNoSignature;
  return ParseHex(line.substr(kSignatureWord.size()), signature.data(), signature.size())
             ? SignatureCheck::kValid
             : SignatureCheck::kMismatch;
}

// The finished message is tried against each key in turn without being hashed again. An empty key
// list matches nothing.
bool AnyKeyMatches(const Ed25519Verifier& verifier, const Ed25519Signature& signature,
                   const std::vector<Ed25519PublicKey>& keys) {
  for (const Ed25519PublicKey& key : keys) {
    if (verifier.Final(signature, key)) return true;
  }
  return false;
}

// A publication time as the signature line writes it: decimal digits without
// a sign or a leading zero, within 64 bits.
bool ParseTime(std::string_view text, int64_t& time) {
  // Each time has one spelling: "0" passes, "007" does not. The message is rebuilt from the
  // number, so "007" would otherwise hash as "7" and an altered line would still verify.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // The digits may still be too large: 9223372036854775808, one above the int64_t maximum, is
  // reported as an error here.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), time);
  return error == std::errc() && end == text.data() + text.size();
}

// Where the signature line of `text` begins, when it has one.
bool FindSignatureLine(std::string_view text, size_t& line_start, std::string_view& line) {
  // Only the last line that is not blank is considered, so a signature line with other text after
  // it is ordinary content. For "a\nravelin-signature ...\n", the line starts at 2 and the text
  // before it is "a\n".
  const std::string_view trimmed = WithoutTrailingSpace(text);
  const size_t newline = trimmed.rfind('\n');
  line_start = newline == std::string_view::npos ? 0 : newline + 1;
  line = trimmed.substr(line_start);
  return line.starts_with(kSignatureWord);
}

}  // namespace

// `key` changes only when the whole text parses.
bool ParsePublicKeyText(std::string_view text, Ed25519PublicKey& key) {
  Ed25519PublicKey parsed;
  if (!ParseHex(text, parsed.bytes.data(), parsed.bytes.size())) return false;
  key = parsed;
  return true;
}

std::string PublicKeyText(const Ed25519PublicKey& key) {
  return HexText(key.bytes.data(), key.bytes.size());
}

Status ReadSecretKeyFile(const std::string& path, Ed25519SecretKey& key) {
  std::string contents;
  bool readable_by_others = false;
  Status status = ReadSecretFile(path, kSecretKeyFileLimit, contents, readable_by_others);
  auto wipe = [&contents] {
    // Clearing alone would only reset the length and leave the digits in the string's storage, so
    // they are overwritten first.
    contents.assign(contents.size(), '\0');
    contents.clear();
  };
  // A kCorrupt status goes on, so that it meets the permission check first and then gets the "not
  // a secret key file" message.
  if (!status.ok() && status.code() != StatusCode::kCorrupt) {
    wipe();
    return Status::Error(status.code(), "cannot read the key file " + status.message());
  }
  if (readable_by_others) {
    wipe();
    return Status::Error(StatusCode::kAccessDenied,
                         "the key file " + path +
                             " can be read by others than its owner; make it private with "
                             "\"chmod 600 " +
                             path + "\" (and make a new key if others may have read it)");
  }
  Ed25519SecretKey parsed;
  const std::string_view line = WithoutTrailingSpace(contents);
  // The order counts: the consistency check reads `parsed`, which ParseHex has to fill first.
  const bool is_key =
      status.ok() && line.starts_with(kSecretKeyWord) &&
      ParseHex(line.substr(kSecretKeyWord.size()), parsed.bytes.data(), parsed.bytes.size()) &&
      IsConsistentSecretKey(parsed);
  // `line` views `contents`, so the wipe has to wait until the parsing is done. The error below
  // quotes none of the contents.
  wipe();
  if (!is_key) {
    return Status::Error(StatusCode::kCorrupt, path + " is not a secret key file (one line \"" +
                                                   std::string(kSecretKeyWord) +
                                                   "<128 hexadecimal digits>\")");
  }
  key.bytes = parsed.bytes;
  return Status::Ok();
}

Status WriteNewKeyPair(const std::string& path, Ed25519PublicKey& public_key) {
  Ed25519PublicKey made_public;
  Ed25519SecretKey made_secret;
  Status status = NewEd25519KeyPair(made_public, made_secret);
  if (!status.ok()) return status;
  std::string line = std::string(kSecretKeyWord) +
                     HexText(made_secret.bytes.data(), made_secret.bytes.size()) + "\n";
  bool already_exists = false;
  status = CreateSecretFile(path, line, already_exists);
  // The digits are overwritten whether or not the file was created.
  line.assign(line.size(), '\0');
  // Tested before the status, so that an existing file gets its own message rather than the
  // general write error.
  if (already_exists) {
    return Status::Error(StatusCode::kAccessDenied,
                         path +
                             " already exists; a key file is never overwritten (choose "
                             "another name, or move the old file away first)");
  }
  if (!status.ok()) {
    return Status::Error(status.code(), "cannot write the key file " + status.message());
  }
  // The caller gets the public key only once its secret half is in the file.
  public_key = made_public;
  return Status::Ok();
}

std::string SignatureFileText(const Ed25519Signature& signature) {
  return std::string(kSignatureWord) + HexText(signature.data(), signature.size()) + "\n";
}

// The message takes `published_name`, not `path`, so a file can be signed under a name other than
// its local one. `sig_text` is left alone on failure.
Status SignFile(const std::string& path, std::string_view published_name,
                const Ed25519SecretKey& secret_key, std::string& sig_text) {
  Ed25519Signer signer;
  StartFileMessage(published_name, signer);
  Status status = FeedFile(path, signer);
  if (!status.ok()) return status;
  sig_text = SignatureFileText(signer.Final(secret_key));
  return Status::Ok();
}

const char* SignatureCheckReason(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kValid:
      return "valid";
    case SignatureCheck::kNoSignature:
      return "no signature";
    case SignatureCheck::kMismatch:
      return "signature does not match";
    case SignatureCheck::kUnreadable:
      return "file cannot be read";
  }
  // A value that matches no case is described as a mismatch, never as valid.
  return "signature does not match";
}

SignatureCheck CheckFileSignature(const std::string& path, std::string_view published_name,
                                  std::string_view sig_text,
                                  const std::vector<Ed25519PublicKey>& keys) {
  // A text that holds no signature spares reading the file.
  Ed25519Signature signature;
  if (SignatureCheck parsed = ParseSignatureFile(sig_text, signature);
      parsed != SignatureCheck::kValid) {
    return parsed;
  }
  Ed25519Verifier message;
  StartFileMessage(published_name, message);
  if (!FeedFile(path, message).ok()) return SignatureCheck::kUnreadable;
  // The text is parsed a second time there; the parse above serves only the early return.
  return CheckFileSignatureOfMessage(message, sig_text, keys);
}

// First step of a check on bytes that arrive piecemeal: the caller then feeds the file's contents
// to `message` in order and passes it to CheckFileSignatureOfMessage.
void StartFileSignatureMessage(std::string_view published_name, Ed25519Verifier& message) {
  StartFileMessage(published_name, message);
}

SignatureCheck CheckFileSignatureOfMessage(const Ed25519Verifier& message,
                                           std::string_view sig_text,
                                           const std::vector<Ed25519PublicKey>& keys) {
  Ed25519Signature signature;
  if (SignatureCheck parsed = ParseSignatureFile(sig_text, signature);
      parsed != SignatureCheck::kValid) {
    return parsed;
  }
  return AnyKeyMatches(message, signature, keys) ? SignatureCheck::kValid
                                                 : SignatureCheck::kMismatch;
}

// `time` must not be negative, since ParseTime accepts no sign and the line would not verify.
std::string SignManifest(std::string_view text, std::string_view manifest_file_name, int64_t time,
                         const Ed25519SecretKey& secret_key) {
  std::string signed_text(text);
  // The added newline is signed too, and puts the signature on a line of its own: "a" is covered
  // as "a\n".
  if (!signed_text.ends_with('\n')) signed_text += '\n';
  Ed25519Signer signer;
  StartManifestMessage(manifest_file_name, time, signer);
  signer.Update(signed_text);
  const Ed25519Signature signature = signer.Final(secret_key);
  // Appended only after Final, as the signature cannot cover its own line.
  signed_text += kSignatureWord;
  signed_text += std::to_string(time);
  signed_text += ' ';
  signed_text += HexText(signature.data(), signature.size());
  signed_text += '\n';
  return signed_text;
}

ManifestSignature CheckManifestSignature(std::string_view text, std::string_view manifest_file_name,
                                         const std::vector<Ed25519PublicKey>& keys) {
  ManifestSignature result;
  size_t line_start = 0;
  std::string_view line;
  if (!FindSignatureLine(text, line_start, line)) {
    result.covered = text;
    return result;
  }
  // A view into `text`, which must outlive the result. It is set even when the signature turns out
  // wrong, so callers have to look at `check`.
  result.covered = text.substr(0, line_start);
  // Set ahead of the parsing, so each early return below reports a damaged line as a mismatch.
  result.check = SignatureCheck::kMismatch;
  line.remove_prefix(kSignatureWord.size());
  // Splits at the first space; a second one would land among the digits and make ParseHex fail.
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return result;
  int64_t time = 0;
  Ed25519Signature signature;
  if (!ParseTime(line.substr(0, space), time) ||
      !ParseHex(line.substr(space + 1), signature.data(), signature.size())) {
    return result;
  }
  Ed25519Verifier verifier;
  StartManifestMessage(manifest_file_name, time, verifier);
  verifier.Update(result.covered);
  if (AnyKeyMatches(verifier, signature, keys)) {
    result.check = SignatureCheck::kValid;
    // The time is handed out only when a key has vouched for it.
    result.time = time;
  }
  return result;
}

// Cuts the line without verifying it, by the same search as CheckManifestSignature, so the result
// equals that function's `covered`. It is a view into `text`.
std::string_view StripManifestSignature(std::string_view text) {
  size_t line_start = 0;
  std::string_view line;
  return FindSignatureLine(text, line_start, line) ? text.substr(0, line_start) : text;
}

}  // namespace ravelin
