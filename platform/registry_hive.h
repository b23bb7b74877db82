#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/status.h"

namespace ravelin {

// The contents of one hive file of the store that OpenHiveRegistry opens
// (platform/registry.h, which describes the text form), with its parser and
// writer as pure functions of bytes.

struct HiveValue {
  std::string name;  // empty for the key's default value ("@")
  RegistryValue value;
  bool operator==(const HiveValue&) const = default;
};

struct HiveKey {
  std::string path;  // below the root, without the root's name; "" is the root
  std::vector<HiveValue> values;
  bool operator==(const HiveKey&) const = default;
};

struct Hive {
  // In the order of the file; no two keys, and no two values of a key, have
  // names that differ only in ASCII letter case.
  std::vector<HiveKey> keys;
  // Kept in UTF-16LE with a byte-order mark, as registry editors export;
  // otherwise the bytes as they are (UTF-8 for what the updater writes).
  bool utf16 = false;

  // The key `path`, matched without regard to ASCII letter case; null when
  // it is missing. Valid until `keys` changes.
  HiveKey* Find(std::string_view path);
  // A key exists when it was created itself or one below it was.
  bool Exists(std::string_view path) const;
  bool operator==(const Hive&) const = default;
};

// Reads `bytes`, the contents of the hive file of `root`, into `hive`. A key
// or value named twice is one, holding what came last. Fails with
// StatusCode::kCorrupt and "`file` line N does not parse: <reason>; fix or
// remove this file" when the text is not a hive of `root` (also for a UTF-16
// file that is not UTF-16 through and through); `hive` then holds what was
// read before the fault. Empty bytes are an empty hive.
Status ParseHive(std::string_view bytes, RegistryRoot root, const std::string& file, Hive& hive);

// The contents of the hive file of `root` for `hive`: in its own encoding,
// with CR LF line ends, read back by ParseHive as the same hive. A UTF-16
// hive fails as corrupt, naming `file` and the key or value, when one of its
// texts is not UTF-8.
Status WriteHive(const Hive& hive, RegistryRoot root, const std::string& file, std::string& bytes);

}  // namespace ravelin
