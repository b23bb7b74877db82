/*
 * Makes fresh key pairs, signs files and manifests with them, and checks that the results verify,
 * while changed bytes, names, times, lines or keys do not. The two large tests build signatures
 * once, derive damaged variants by editing single characters at known offsets, and run them
 * through a table whose rows give the expected outcome. The key file tests write real files in a
 * temporary folder and compare status code, full message and file mode. Since keys are new on each
 * run, the tests match the shape of a text with regular expressions and compare no fixed
 * signatures.
 */
#include "checksum/publisher_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using test_support::TempFolder;

struct KeyPair {
  Ed25519PublicKey public_key;
  Ed25519SecretKey secret_key;
};

// Uses EXPECT rather than ASSERT because a fatal GoogleTest assertion may only stand in a function
// that returns void. After a failure the caller therefore goes on with whatever the pair holds.
KeyPair NewKeyPair() {
  KeyPair pair;
  EXPECT_TRUE(NewEd25519KeyPair(pair.public_key, pair.secret_key).ok());
  return pair;
}

// Every byte value, and more than one of the reader's blocks.
std::string ArchiveBytes() {
  std::string bytes;
  // 7 and 256 share no factor, so any 256 consecutive values of i give each byte value once: 0, 7,
  // 14 and so on, wrapping after i = 36 (252) to 3. The largest product, 199999 * 7 = 1399993,
  // fits an int.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 256);
  return bytes;
}

// Takes a key to text and back, in lower and upper case, then tries texts that are each wrong in
// one way.
TEST(PublisherSignatureTest, PublicKeyTextIs64HexDigitsBothWays) {
  const KeyPair pair = NewKeyPair();
  const std::string text = PublicKeyText(pair.public_key);
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{64}"))) << text;
  Ed25519PublicKey parsed;
  ASSERT_TRUE(ParsePublicKeyText(text, parsed));
  EXPECT_EQ(parsed, pair.public_key);
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  ASSERT_TRUE(ParsePublicKeyText(upper, parsed));
  EXPECT_EQ(parsed, pair.public_key);

  // In order: nothing at all, 63 digits, 65 digits, a leading space, a trailing line end, and 64
  // characters of which the last is no hexadecimal digit. The last has the right length, so a
  // length check alone would let it through.
  for (const std::string& bad :
       {std::string(), text.substr(1), text + "0", " " + text, text + "\n", text.substr(1) + "g"}) {
    // Starts from a real key instead of an empty one, so that a parse which fails after writing
    // some bytes would show in the comparison below.
    Ed25519PublicKey untouched = pair.public_key;
    EXPECT_FALSE(ParsePublicKeyText(bad, untouched)) << bad;
    EXPECT_EQ(untouched, pair.public_key);
  }
}

// Signs one file, then varies the file, the published name, the signature text and the keys,
// mostly one at a time, against the same signature. The file on disk is called archive.zip while
// the signature is made for another name, which shows that the name covered is the published one
// and not the path's.
TEST(PublisherSignatureTest, FileSignatureCoversTheBytesAndTheName) {
  TempFolder folder;
  const std::string bytes = ArchiveBytes();
  folder.WriteFile("archive.zip", bytes);
  const KeyPair a = NewKeyPair();
  const KeyPair b = NewKeyPair();
  std::string sig;
  ASSERT_TRUE(
      SignFile(folder.Path("archive.zip"), "XQ_PC_English_From103.zip", a.secret_key, sig).ok());
  EXPECT_TRUE(std::regex_match(sig, std::regex("ravelin-signature [0-9a-f]{128}\n"))) << sig;

  std::string altered = bytes;
  // Flips one bit well past the middle of the 200000 bytes, so a check that covered just the
  // beginning of the file would miss it. The length stays the same; longer.zip covers the case
  // where it does not.
  altered[123456] ^= 0x20;
  folder.WriteFile("altered.zip", altered);
  folder.WriteFile("longer.zip", bytes + "x");
  std::string upper_sig = sig;
  // 18 is the length of "ravelin-signature " with its space. The key word has to stay in lower
  // case, since a text that does not begin with it counts as no signature; only the digits may be
  // in either case.
  for (size_t i = 18; i < upper_sig.size(); ++i)
    upper_sig[i] = static_cast<char>(toupper(upper_sig[i]));
  std::string flipped_sig = sig;
  // Character 40 is the 23rd digit (40 - 18 = 22, counted from 0). It is replaced by another valid
  // digit, so the line still parses and the refusal must come from the verification itself.
  flipped_sig[40] = flipped_sig[40] == '0' ? '1' : '0';

  const std::vector<Ed25519PublicKey> only_a = {a.public_key};
  const std::vector<Ed25519PublicKey> only_b = {b.public_key};
  // The key that signed comes second, so a check that gave up after the first key would fail this
  // case.
  const std::vector<Ed25519PublicKey> b_then_a = {b.public_key, a.public_key};
  struct Case {
    // Printed when the case fails, to tell which row of the table it was.
    const char* what;
    std::string file;
    std::string name;
    std::string sig;
    std::vector<Ed25519PublicKey> keys;
    SignatureCheck expected;
  };
  // The outcomes divide by how far the check gets. Text that lacks the key word is kNoSignature,
  // even if it is an error page; text that has it but is malformed, such as the 82 digits left by
  // substr(0, 100), is kMismatch, the same as a well-formed signature that fails. The missing file
  // is paired with a good signature, because without one the file would not be read and
  // kUnreadable could not appear.
  const Case kCases[] = {
      {"valid", "archive.zip", "xq_pc_english_from103.zip", sig, only_a, SignatureCheck::kValid},
      {"name in another case, and as a path", "archive.zip", "zarnoth\\XQ_PC_ENGLISH_FROM103.ZIP",
       sig, only_a, SignatureCheck::kValid},
      {"a text download's extra line end", "archive.zip", "xq_pc_english_from103.zip", sig + "\n",
       only_a, SignatureCheck::kValid},
      {"CRLF", "archive.zip", "xq_pc_english_from103.zip", sig.substr(0, sig.size() - 1) + "\r\n",
       only_a, SignatureCheck::kValid},
      {"no line end", "archive.zip", "xq_pc_english_from103.zip", sig.substr(0, sig.size() - 1),
       only_a, SignatureCheck::kValid},
      {"upper-case digits", "archive.zip", "xq_pc_english_from103.zip", upper_sig, only_a,
       SignatureCheck::kValid},
      {"either of two keys", "archive.zip", "xq_pc_english_from103.zip", sig, b_then_a,
       SignatureCheck::kValid},
      {"altered byte", "altered.zip", "xq_pc_english_from103.zip", sig, only_a,
       SignatureCheck::kMismatch},
      {"byte added", "longer.zip", "xq_pc_english_from103.zip", sig, only_a,
       SignatureCheck::kMismatch},
      {"other name", "archive.zip", "xq_pc_english_from104.zip", sig, only_a,
       SignatureCheck::kMismatch},
      {"other key", "archive.zip", "xq_pc_english_from103.zip", sig, only_b,
       SignatureCheck::kMismatch},
      {"no keys", "archive.zip", "xq_pc_english_from103.zip", sig, {}, SignatureCheck::kMismatch},
      {"signature altered", "archive.zip", "xq_pc_english_from103.zip", flipped_sig, only_a,
       SignatureCheck::kMismatch},
      {"truncated", "archive.zip", "xq_pc_english_from103.zip", sig.substr(0, 100), only_a,
       SignatureCheck::kMismatch},
      {"digit that is no digit", "archive.zip", "xq_pc_english_from103.zip",
       sig.substr(0, 30) + "x" + sig.substr(31), only_a, SignatureCheck::kMismatch},
      {"second line", "archive.zip", "xq_pc_english_from103.zip", sig + "more\n", only_a,
       SignatureCheck::kMismatch},
      {"empty text", "archive.zip", "xq_pc_english_from103.zip", "", only_a,
       SignatureCheck::kNoSignature},
      {"only line ends", "archive.zip", "xq_pc_english_from103.zip", "\r\n\n", only_a,
       SignatureCheck::kNoSignature},
      {"an error page", "archive.zip", "xq_pc_english_from103.zip", "<html>404 Not Found</html>\n",
       only_a, SignatureCheck::kNoSignature},
      {"missing file", "missing.zip", "xq_pc_english_from103.zip", sig, only_a,
       SignatureCheck::kUnreadable},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CheckFileSignature(folder.Path(c.file), c.name, c.sig, c.keys), c.expected) << c.what;
  }
}

TEST(PublisherSignatureTest, SigningAnUnreadableFileFails) {
  TempFolder folder;
  const KeyPair a = NewKeyPair();
  // A marker value: it must survive the failed call, so a caller never finds half a signature in
  // its output.
  std::string sig = "kept";
  const Status status = SignFile(folder.Path("missing.zip"), "missing.zip", a.secret_key, sig);
  EXPECT_EQ(status.code(), StatusCode::kNotFound);
  EXPECT_EQ(sig, "kept");
}

TEST(PublisherSignatureTest, ReasonsAreTheLogsWords) {
  EXPECT_STREQ(SignatureCheckReason(SignatureCheck::kValid), "valid");
  EXPECT_STREQ(SignatureCheckReason(SignatureCheck::kNoSignature), "no signature");
  EXPECT_STREQ(SignatureCheckReason(SignatureCheck::kMismatch), "signature does not match");
  EXPECT_STREQ(SignatureCheckReason(SignatureCheck::kUnreadable), "file cannot be read");
}

// An array rather than a pointer, so that sizeof gives its length. That count includes the closing
// zero byte, which is why the uses below subtract 1.
constexpr char kManifest[] = "[Version]\nversion=1.04\n[Files]\nxq_pc_english_from103.zip=0123\n";

// Builds signed manifests and damaged copies of them, then checks outcome, time and covered text
// for each. The covered text is compared on failures too, since a reader may want the manifest
// without its signature line whatever the check said.
TEST(PublisherSignatureTest, ManifestSignatureLineCoversEveryByteBeforeIt) {
  const KeyPair a = NewKeyPair();
  const KeyPair b = NewKeyPair();
  const std::string name = "xq_pc_autopatch.txt";
  const std::string signed_text = SignManifest(kManifest, name, 1767225600, a.secret_key);
  ASSERT_TRUE(signed_text.starts_with(kManifest));
  // What SignManifest added: the manifest ends in "\n" already, so the signature line follows it
  // directly.
  const std::string line = signed_text.substr(sizeof kManifest - 1);
  EXPECT_TRUE(std::regex_match(line, std::regex("ravelin-signature 1767225600 [0-9a-f]{128}\n")))
      << line;

  const std::string crlf_manifest = "[Version]\r\nversion=1.04\r\n";
  const std::string signed_crlf = SignManifest(crlf_manifest, name, 5, a.secret_key);
  const std::string unterminated = "[Version]\nversion=1.04";
  const std::string signed_unterminated = SignManifest(unterminated, name, 0, a.secret_key);
  ASSERT_EQ(signed_unterminated.substr(0, unterminated.size() + 1), unterminated + "\n");
  // An empty text does not end in "\n" either, so it is given one, and the signature then covers
  // that single byte.
  const std::string signed_empty = SignManifest("", name, 7, a.secret_key);
  ASSERT_TRUE(signed_empty.starts_with("\nravelin-signature 7 ")) << signed_empty;

  std::string altered = signed_text;
  // "[Version]\n" takes characters 0 to 9 and "version=" 10 to 17, so "1.04" stands at 18 to 21
  // and its last digit is character 21.
  altered[21] = '5';  // "version=1.05"
  std::string time_changed = signed_text;
  time_changed.replace(time_changed.find("1767225600"), 10, "1767225601");
  // The same number written with other digits. It must fail although its value is unchanged, so a
  // time has one accepted spelling.
  std::string leading_zero = signed_text;
  leading_zero.replace(leading_zero.find("1767225600"), 10, "01767225600");
  const std::string no_line_end = signed_text.substr(0, signed_text.size() - 1);
  const std::string line_not_last = signed_text + "[More]\n";
  // Only the signature line's own end changes here, and that lies outside the covered bytes, so
  // the signature holds. In the next variant but one, each "\n" of the manifest changes as well,
  // and it must fail.
  const std::string line_in_crlf = signed_text.substr(0, signed_text.size() - 1) + "\r\n";
  const std::string whole_crlf = std::regex_replace(signed_text, std::regex("\n"), "\r\n");
  // Removes the line end and 19 digits, which leaves 109 of 128.
  const std::string truncated = signed_text.substr(0, signed_text.size() - 20);
  // Joins the key word and its space (18 characters) to what follows the space after the time,
  // which gives the form of a file's detached signature. A manifest must not accept it.
  const std::string no_time =
      std::string(kManifest) + line.substr(0, 18) + line.substr(line.find(' ', 18) + 1);

  const std::vector<Ed25519PublicKey> only_a = {a.public_key};
  const std::vector<Ed25519PublicKey> only_b = {b.public_key};
  const std::vector<Ed25519PublicKey> b_then_a = {b.public_key, a.public_key};
  struct Case {
    const char* what;
    std::string text;
    std::string name;
    std::vector<Ed25519PublicKey> keys;
    SignatureCheck expected;
    // Stays 0 in the rows that are not valid, even where the line holds a readable time: a time
    // that no key vouches for is not handed out.
    int64_t time;
    std::string covered;
  };
  // With "[More]" after it, the signature line is no longer the last one, so the text counts as
  // unsigned and is covered whole, the old signature line included. In the mismatch rows the line
  // is still recognised and cut off.
  const Case kCases[] = {
      {"valid", signed_text, name, only_a, SignatureCheck::kValid, 1767225600, kManifest},
      {"name in another case", signed_text, "XQ_PC_AutoPatch.TXT", only_a, SignatureCheck::kValid,
       1767225600, kManifest},
      {"either of two keys", signed_text, name, b_then_a, SignatureCheck::kValid, 1767225600,
       kManifest},
      {"trailing extra line end", signed_text + "\n", name, only_a, SignatureCheck::kValid,
       1767225600, kManifest},
      {"trailing spaces and line ends", signed_text + " \r\n\n", name, only_a,
       SignatureCheck::kValid, 1767225600, kManifest},
      {"line without its line end", no_line_end, name, only_a, SignatureCheck::kValid, 1767225600,
       kManifest},
      {"signature line ends in CRLF", line_in_crlf, name, only_a, SignatureCheck::kValid,
       1767225600, kManifest},
      {"CRLF manifest signed as it is", signed_crlf, name, only_a, SignatureCheck::kValid, 5,
       crlf_manifest},
      {"text given its line end", signed_unterminated, name, only_a, SignatureCheck::kValid, 0,
       unterminated + "\n"},
      {"empty manifest", signed_empty, name, only_a, SignatureCheck::kValid, 7, "\n"},
      {"altered byte", altered, name, only_a, SignatureCheck::kMismatch, 0,
       altered.substr(0, sizeof kManifest - 1)},
      {"time changed", time_changed, name, only_a, SignatureCheck::kMismatch, 0, kManifest},
      {"time with a leading zero", leading_zero, name, only_a, SignatureCheck::kMismatch, 0,
       kManifest},
      {"line ends turned into CRLF after signing", whole_crlf, name, only_a,
       SignatureCheck::kMismatch, 0, std::regex_replace(kManifest, std::regex("\n"), "\r\n")},
      {"other name", signed_text, "xq_pc_content.txt", only_a, SignatureCheck::kMismatch, 0,
       kManifest},
      {"other key", signed_text, name, only_b, SignatureCheck::kMismatch, 0, kManifest},
      {"no keys", signed_text, name, {}, SignatureCheck::kMismatch, 0, kManifest},
      {"truncated signature", truncated, name, only_a, SignatureCheck::kMismatch, 0, kManifest},
      {"no time", no_time, name, only_a, SignatureCheck::kMismatch, 0, kManifest},
      {"signature line not last", line_not_last, name, only_a, SignatureCheck::kNoSignature, 0,
       line_not_last},
      {"unsigned", kManifest, name, only_a, SignatureCheck::kNoSignature, 0, kManifest},
      {"empty text", "", name, only_a, SignatureCheck::kNoSignature, 0, ""},
  };
  for (const Case& c : kCases) {
    // The covered text is a view into c.text, so c.text must outlive result; the table keeps it
    // alive through the loop.
    const ManifestSignature result = CheckManifestSignature(c.text, c.name, c.keys);
    EXPECT_EQ(result.check, c.expected) << c.what;
    EXPECT_EQ(result.time, c.time) << c.what;
    EXPECT_EQ(result.covered, c.covered) << c.what;
    // Stripping must cut at the same place as the check, or a reader that does not verify would
    // see a different manifest from one that does.
    EXPECT_EQ(StripManifestSignature(c.text), c.covered) << c.what;
  }
}

// Ed25519 derives its per-signature value from the key and the message, not from a random source,
// so equal inputs give equal bytes.
TEST(PublisherSignatureTest, ManifestSignedOnceReadsTheSameTwice) {
  const KeyPair a = NewKeyPair();
  const std::string first = SignManifest(kManifest, "xq_pc_autopatch.txt", 100, a.secret_key);
  EXPECT_EQ(SignManifest(kManifest, "xq_pc_autopatch.txt", 100, a.secret_key), first);
}

// Follows symbolic links. The mask keeps the set-id and sticky bits too, so comparing the result
// with owner read and write demands exactly 0600.
std::filesystem::perms ModeOf(const std::string& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

TEST(PublisherSignatureTest, NewKeyFileIsPrivateAndReadsBack) {
  TempFolder folder;
  const std::string path = folder.Path("publisher.key");
  Ed25519PublicKey public_key;
  ASSERT_TRUE(WriteNewKeyPair(path, public_key).ok());
  EXPECT_EQ(ModeOf(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string text = folder.ReadFile("publisher.key");
  EXPECT_TRUE(std::regex_match(text, std::regex("ravelin-secret-key [0-9a-f]{128}\n"))) << text;

  Ed25519SecretKey secret;
  ASSERT_TRUE(ReadSecretKeyFile(path, secret).ok());
  // Derives the public half from the secret that was read, which ties the file's contents to the
  // key handed back.
  EXPECT_EQ(PublicKeyOfSecretKey(secret), public_key);
}

TEST(PublisherSignatureTest, NewKeyNeverReplacesAFile) {
  TempFolder folder;
  folder.WriteFile("publisher.key", "the old key\n");
  // A link whose target does not exist. An existence test that follows links would find nothing
  // there, and creating the file through the link would make "nowhere"; the check after the loop
  // shows that it was not made.
  std::filesystem::create_symlink(folder.Path("nowhere"), folder.Path("link.key"));
  for (const char* name : {"publisher.key", "link.key"}) {
    Ed25519PublicKey public_key;
    const Status status = WriteNewKeyPair(folder.Path(name), public_key);
    EXPECT_EQ(status.code(), StatusCode::kAccessDenied) << name;
    EXPECT_EQ(status.message(), folder.Path(name) +
                                    " already exists; a key file is never overwritten (choose "
                                    "another name, or move the old file away first)");
  }
  EXPECT_EQ(folder.ReadFile("publisher.key"), "the old key\n");
  EXPECT_FALSE(folder.Exists("nowhere"));

  Ed25519PublicKey public_key;
  // A missing parent folder is a different failure from a name already taken, and has its own code
  // and message.
  const Status no_folder = WriteNewKeyPair(folder.Path("missing/publisher.key"), public_key);
  EXPECT_EQ(no_folder.code(), StatusCode::kNotFound);
  EXPECT_EQ(no_folder.message(), "cannot write the key file " +
                                     folder.Path("missing/publisher.key") +
                                     ": No such file or directory");
}

// Writes one good key and derives the refused files from its text, so that a row differs from an
// accepted file in its mode or its contents.
TEST(PublisherSignatureTest, KeyFileRefusals) {
  TempFolder folder;
  Ed25519PublicKey public_key;
  ASSERT_TRUE(WriteNewKeyPair(folder.Path("good.key"), public_key).ok());
  const std::string good = folder.ReadFile("good.key");
  std::string inconsistent = good;
  // "ravelin-secret-key " is 19 characters, so this changes the second digit to another valid one.
  // The text still has the right form, and the refusal has to come from a check on the key's
  // bytes.
  inconsistent[20] = inconsistent[20] == '0' ? '1' : '0';
  const std::string not_a_key_message_end =
      " is not a secret key file (one line \"ravelin-secret-key <128 hexadecimal digits>\")";
  struct Case {
    const char* name;
    std::string contents;  // empty: no file
    // Set with chmod after writing, as the process's umask does not affect chmod. 0640 opens the
    // file to its group and 0604 to others, so each of the two is refused by itself.
    mode_t mode;
    StatusCode code;
    std::string message;  // after the path, or the whole message when it names it twice
  };
  const std::string shared = folder.Path("shared.key");
  const std::string everyone = folder.Path("everyone.key");
  // The signature.key row keeps the good digits under the wrong key word, short.key loses two
  // digits and has 126, and large.key is a good line followed by 5000 line ends, more trailing
  // space than is tolerated.
  const Case kCases[] = {
      {"missing.key", "", 0600, StatusCode::kNotFound,
       "cannot read the key file " + folder.Path("missing.key") + ": No such file or directory"},
      {"shared.key", good, 0640, StatusCode::kAccessDenied,
       "the key file " + shared +
           " can be read by others than its owner; make it private with \"chmod 600 " + shared +
           "\" (and make a new key if others may have read it)"},
      {"everyone.key", good, 0604, StatusCode::kAccessDenied,
       "the key file " + everyone +
           " can be read by others than its owner; make it private with \"chmod 600 " + everyone +
           "\" (and make a new key if others may have read it)"},
      {"public.key", PublicKeyText(public_key) + "\n", 0600, StatusCode::kCorrupt,
       folder.Path("public.key") + not_a_key_message_end},
      {"signature.key", "ravelin-signature " + good.substr(19), 0600, StatusCode::kCorrupt,
       folder.Path("signature.key") + not_a_key_message_end},
      {"short.key", good.substr(0, good.size() - 3) + "\n", 0600, StatusCode::kCorrupt,
       folder.Path("short.key") + not_a_key_message_end},
      {"inconsistent.key", inconsistent, 0600, StatusCode::kCorrupt,
       folder.Path("inconsistent.key") + not_a_key_message_end},
      {"large.key", good + std::string(5000, '\n'), 0600, StatusCode::kCorrupt,
       folder.Path("large.key") + not_a_key_message_end},
      {"empty.key", "\n", 0600, StatusCode::kCorrupt,
       folder.Path("empty.key") + not_a_key_message_end},
  };
  for (const Case& c : kCases) {
    if (!c.contents.empty()) {
      folder.WriteFile(c.name, c.contents);
      ASSERT_EQ(chmod(folder.Path(c.name).c_str(), c.mode), 0);
    }
    Ed25519SecretKey key;
    const Status status = ReadSecretKeyFile(folder.Path(c.name), key);
    EXPECT_EQ(status.code(), c.code) << c.name;
    EXPECT_EQ(status.message(), c.message) << c.name;
    // A refused read leaves the key as it was constructed, so no part of a rejected file reaches
    // the caller.
    EXPECT_EQ(key.bytes, Ed25519SecretKey().bytes) << c.name;
  }

  // A key without its last line end, or with a CRLF, is the same key.
  for (const std::string& variant :
       {good.substr(0, good.size() - 1), good.substr(0, good.size() - 1) + "\r\n"}) {
    folder.WriteFile("variant.key", variant);
    // Needed because a file open to its group or others would be refused for its mode, whatever
    // its contents.
    ASSERT_EQ(chmod(folder.Path("variant.key").c_str(), 0600), 0);
    Ed25519SecretKey key;
    ASSERT_TRUE(ReadSecretKeyFile(folder.Path("variant.key"), key).ok());
    EXPECT_EQ(PublicKeyOfSecretKey(key), public_key);
  }
}

}  // namespace
}  // namespace ravelin
