/*
 * Wraps dlopen, dlsym and dlclose around one handle, which is null while nothing is loaded. Load
 * drops the earlier library first, so a failed Load leaves none loaded.
 */
#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/dynamic_library.h"

namespace ravelin {
namespace {

std::string LoaderError(const char* fallback) {
  const char* text = dlerror();
  return text != nullptr ? text : fallback;
}

}  // namespace

DynamicLibrary::DynamicLibrary() = default;

DynamicLibrary::~DynamicLibrary() { Unload(); }

Status DynamicLibrary::Load(const std::string& path) {
  Unload();
  // dlopen searches for a name without a slash; "./" keeps it in the folder.
  const std::string explicit_path = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves undefined symbols here, so a library that lacks one fails to load instead of
  // failing at a later call.
  handle_ = dlopen(explicit_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ != nullptr) return Status::Ok();
  std::string message = LoaderError("cannot load the library");
  // dlopen reports only a text, so stat picks the code: kOther when the file is there but does not
  // load.
  struct stat info;
  bool missing = stat(explicit_path.c_str(), &info) != 0;
  return Status::Error(missing ? StatusCode::kNotFound : StatusCode::kOther, message);
}

Status DynamicLibrary::FindSymbol(const std::string& name, void*& address) const {
  address = nullptr;
  if (handle_ == nullptr) return Status::Error(StatusCode::kOther, "no library is loaded");
  // Clears an error left by an earlier call, so that the text read below belongs to this dlsym.
  dlerror();
  address = dlsym(handle_, name.c_str());
  if (address != nullptr) return Status::Ok();
  return Status::Error(StatusCode::kNotFound, LoaderError(("undefined symbol: " + name).c_str()));
}

void DynamicLibrary::Unload() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace ravelin
