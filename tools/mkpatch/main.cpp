// ravelin-mkpatch: builds a patch file from an old and a new game folder, or
// applies one to a folder through the patch library, as the updater does.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "patchengine/patch_api.h"
#include "patchengine/patch_builder.h"

namespace {

constexpr char kUsage[] =
    "Usage: ravelin-mkpatch [--level N] [--whole-level N] [--threads N] OLD_DIR NEW_DIR OUT.rtp\n"
    "       ravelin-mkpatch --apply DIR PATCH [--library FILE]\n"
    "\n"
    "The first form writes a patch that turns OLD_DIR into NEW_DIR: added, changed\n"
    "and removed files; unchanged files are left out. --level is the zstd level\n"
    "of deltas (default 3), --whole-level that of files sent whole (default 17),\n"
    "both up to 19; --threads the compression threads (default: one per core).\n"
    "The second form applies PATCH to DIR through the patch library, loaded from\n"
    "FILE (default: " RAVELIN_PATCH_LIBRARY_NAME
    " beside this program), and shows its notifications.\n";

int ParseNumber(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || value < 0 || value > 1000) return -1;
  return static_cast<int>(value);
}

std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

std::string BesideThisProgram(const char* name) {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return name;
  std::string path(self, length);
  return path.substr(0, path.rfind('/') + 1) + name;
}

// Shows the library's notifications, one line each; progress on one line.
void* ShowNotification(uint32_t id, void* parameter) {
  static int slot;
  switch (id) {
    case kPatchNotifyFileCount:
      std::printf("%u files\n", *static_cast<uint32_t*>(parameter));
      break;
    case kPatchNotifyFile:
      std::printf("%s ", static_cast<const char*>(parameter));
      std::fflush(stdout);
      break;
    case kPatchNotifyProgress:
      break;
    case kPatchNotifyFileDone:
      std::printf("done\n");
      break;
    case kPatchNotifyError:
      std::printf("\nerror: %s\n", static_cast<const char*>(parameter));
      return nullptr;
    default:
      std::printf("notification %u\n", id);
  }
  return &slot;
}

int Apply(const std::string& folder, const std::string& patch, std::string library) {
  if (library.empty()) library = BesideThisProgram(RAVELIN_PATCH_LIBRARY_NAME);
  library = Absolute(library);
  std::string patch_path = Absolute(patch);
  std::string folder_path = Absolute(folder);
  // The updater works in the game folder and passes the patch file by name.
  if (chdir(folder_path.c_str()) != 0) {
    std::fprintf(stderr, "ravelin-mkpatch: cannot enter %s\n", folder_path.c_str());
    return 1;
  }
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "ravelin-mkpatch: %s\n", dlerror());
    return 1;
  }
  auto apply = reinterpret_cast<RTPatchApply32Function>(dlsym(handle, "RTPatchApply32"));
  if (!apply) {
    std::fprintf(stderr, "ravelin-mkpatch: %s has no RTPatchApply32\n", library.c_str());
    dlclose(handle);
    return 1;
  }
  std::string command_line = "\"" + folder_path + "\" \"" + patch_path + "\" -u ";
  uint32_t result = apply(command_line.c_str(), ShowNotification, 1);
  dlclose(handle);
  std::printf("result %u\n", result);
  return result == kPatchApplied ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ravelin::patchengine::BuildOptions options;
  std::string library;
  bool apply = false;
  std::string arguments[3];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (argument == "--apply") {
      apply = true;
    } else if ((argument == "--level" || argument == "--whole-level" || argument == "--threads" ||
                argument == "--library") &&
               i + 1 < argc) {
      const char* value = argv[++i];
      if (argument == "--library") {
        library = value;
        continue;
      }
      int number = ParseNumber(value);
      bool is_level = argument != "--threads";
      if (number < 0 || (is_level && (number < 1 || number > 22))) {
        std::fprintf(stderr, "ravelin-mkpatch: bad %s %s\n", argument.c_str(), value);
        return 2;
      }
      if (argument == "--level") {
        options.level = number;
      } else if (argument == "--whole-level") {
        options.whole_level = number;
      } else {
        options.threads = number;
      }
    } else if (argument.starts_with("-") || count == 3) {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      arguments[count++] = argument;
    }
  }
  if (apply) {
    if (count != 2) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    return Apply(arguments[0], arguments[1], library);
  }
  if (count != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  ravelin::patchengine::BuildSummary summary;
  std::string error =
      ravelin::patchengine::BuildPatch(arguments[0], arguments[1], arguments[2], options, summary);
  if (!error.empty()) {
    std::fprintf(stderr, "ravelin-mkpatch: %s\n", error.c_str());
    return 1;
  }
  std::printf("%d added, %d changed (%d whole), %d removed, %d unchanged; %llu bytes\n",
              summary.added, summary.changed, summary.changed_whole, summary.removed,
              summary.unchanged, static_cast<unsigned long long>(summary.patch_size));
  return 0;
}
