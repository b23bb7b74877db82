#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace ravelin {

// The two registry roots the updater uses.
enum class RegistryRoot { kLocalMachine, kCurrentUser };

// Value types, numbered as the registry numbers them.
inline constexpr uint32_t kRegistryString = 1;  // text with its terminating NUL
inline constexpr uint32_t kRegistryBinary = 3;
inline constexpr uint32_t kRegistryDword = 4;  // four bytes, least significant first

// One value as the registry keeps it: its type and its raw bytes.
struct RegistryValue {
  uint32_t type = kRegistryString;
  std::string data;

  static RegistryValue String(std::string_view text);
  static RegistryValue Dword(uint32_t number);
  bool operator==(const RegistryValue&) const = default;
};

// A registry store. Key and value names are matched without regard to ASCII
// letter case and keep the spelling they were created with; keys are paths
// below the root with "\" between their parts. Every call reads the store
// afresh: nothing is cached, so a value written by one process is seen by the
// next read in another. Safe to use from several threads and processes.
class Registry {
 public:
  virtual ~Registry() = default;

  // Reads one value. Not found when the key or the value is missing, with a
  // message that says which ("key not found: KEY", "value not found: NAME").
  virtual Status QueryValue(RegistryRoot root, std::string_view key, std::string_view name,
                            RegistryValue& value) = 0;

  // Stores one value, creating the key when it is missing.
  virtual Status SetValue(RegistryRoot root, std::string_view key, std::string_view name,
                          const RegistryValue& value) = 0;

  // Deletes one value. Not found when the key or the value is missing, with
  // a message that says which, as QueryValue's.
  virtual Status DeleteValue(RegistryRoot root, std::string_view key, std::string_view name) = 0;

  // Ok when the key exists (it holds values or keys below it); not found,
  // "key not found: KEY", when it does not.
  virtual Status OpenKey(RegistryRoot root, std::string_view key) = 0;

  // Where the values of `root` are kept, for messages and for telling one
  // store's failures from another's: the path of its file. Empty for a store
  // that has no such place.
  virtual std::string Location(RegistryRoot /*root*/) const { return {}; }
};

// The store kept as text hives in `folder`: "machine.reg" for the machine
// root and "user.reg" for the user's, in the text form registry editors
// export ("Windows Registry Editor Version 5.00", `"name"="text"`,
// `"name"=dword:0000000a`, `"name"=hex:..`, `"name"=hex(2):..`).
//
// Encoding: a hive is read in UTF-8 (a UTF-8 byte-order mark is skipped) or,
// when it starts with the byte-order mark FF FE, in UTF-16LE, the form in
// which registry editors export by default. Values are the bytes the updater
// hands over (ASCII settings, and host paths, which are UTF-8 beyond ASCII);
// a UTF-8 hive holds them as they are, a UTF-16 hive their UTF-16 form, and the
// bytes of its text values in hex form (types 1, 2 and 7) are UTF-16LE, as
// the editors write them. A changed hive keeps its encoding: a UTF-16 hive is
// written back in UTF-16LE with its mark, so that the editor can still open
// it; a new hive is UTF-8. A UTF-16 hive refuses, as corrupt and with nothing
// changed, a text that is not UTF-8.
//
// Locking: a change locks a sibling ".lock" file exclusively, reads the
// hive, writes a new hive beside it and renames it over the old one, so that
// two processes never lose each other's writes and a crash never leaves half
// a file. A read takes no lock: since every change renames a complete file
// into place, a read opens either the old or the new hive, whole. So reading
// needs no right to write: a hive in a read-only folder (a system-wide
// installation, a read-only mount) reads as any other, while a change there
// fails with the system's reason (access denied, read-only file system) and
// leaves everything as it was.
//
// A hive that does not parse, or a UTF-16 hive with an odd number of bytes or
// a surrogate without its partner, fails every call as corrupt, with
// a message naming the file and line and ending "; fix or remove this file";
// it is never rewritten. A missing hive or folder reads as empty; the folder
// is created on the first write.
std::unique_ptr<Registry> OpenHiveRegistry(std::string folder);

// The folder of the hives: $RAVELIN_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/ravelin, else ~/.config/ravelin.
std::string DefaultRegistryFolder();

}  // namespace ravelin
