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

// Status codes of the registry beside the system's error numbers.
inline constexpr int kRegistryKeyNotFound = 2;     // the key does not exist
inline constexpr int kRegistryValueNotFound = 61;  // the key exists, the value does not
inline constexpr int kRegistryCorrupt = 74;        // a hive does not parse; it is left alone

// A registry store. Key and value names are matched without regard to ASCII
// letter case and keep the spelling they were created with; keys are paths
// below the root with "\" between their parts. Every call reads the store
// afresh: nothing is cached, so a value written by one process is seen by the
// next read in another. Safe to use from several threads and processes.
class Registry {
 public:
  virtual ~Registry() = default;

  // Reads one value. kRegistryKeyNotFound or kRegistryValueNotFound when it
  // is missing.
  virtual Status QueryValue(RegistryRoot root, std::string_view key, std::string_view name,
                            RegistryValue& value) = 0;

  // Stores one value, creating the key when it is missing.
  virtual Status SetValue(RegistryRoot root, std::string_view key, std::string_view name,
                          const RegistryValue& value) = 0;

  // Deletes one value. kRegistryKeyNotFound when the key does not exist (so
  // that it could not be opened), kRegistryValueNotFound when only the value
  // is missing.
  virtual Status DeleteValue(RegistryRoot root, std::string_view key, std::string_view name) = 0;
};

// The store kept as text hives in `folder`: "machine.reg" for the machine
// root and "user.reg" for the user's, in the text form registry editors
// export ("Windows Registry Editor Version 5.00", `"name"="text"`,
// `"name"=dword:0000000a`, `"name"=hex:..`), encoded as the bytes the updater
// hands over. Each call locks a sibling ".lock" file, reads the hive, and for
// a change writes a new hive beside it and renames it over the old one, so
// that two processes never lose each other's writes and a crash never leaves
// half a file. A hive that does not parse fails every call with
// kRegistryCorrupt and a message naming the file and line; it is never
// rewritten. The folder is created on the first write.
std::unique_ptr<Registry> OpenHiveRegistry(std::string folder);

// The folder of the hives: $RAVELIN_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/ravelin, else ~/.config/ravelin.
std::string DefaultRegistryFolder();

}  // namespace ravelin
