#pragma once

#include <string>

#include "platform/status.h"

namespace ravelin {

// A shared library loaded at run time from a path that names it. The
// library is never looked for on the system's search path: a path without
// a "/" names a file in the current folder ("./" is put in front), so that a
// library of the same name elsewhere on the machine is never the one loaded.
// Failures carry the system loader's own text as their message. The library
// stays loaded until Unload or the object goes; addresses taken from it must
// not be used after that. One thread at a time.
class DynamicLibrary {
 public:
  DynamicLibrary();
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library at `path` (a host path), unloading one loaded before.
  // Not found when there is no file at the path.
  Status Load(const std::string& path);

  // The address of the library's exported `name`; not found, with `address`
  // null, when the library has no such name.
  Status FindSymbol(const std::string& name, void*& address) const;

  // FindSymbol for a function of type `Function`; null when missing.
  template <typename Function>
  Function FindFunction(const std::string& name) const {
    void* address = nullptr;
    if (!FindSymbol(name, address).ok()) return nullptr;
    return reinterpret_cast<Function>(address);
  }

  void Unload();
  bool is_loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace ravelin
