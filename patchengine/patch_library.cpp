// The exported entries of "Patchw32.dll". Nothing but these two functions is
// visible outside the library, and no exception leaves them.
#include <new>

#include "patchengine/library_command_line.h"
#include "patchengine/patch_api.h"
#include "patchengine/patch_applier.h"

#define RAVELIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace ravelin::patchengine {
namespace {

// Turns a run's reports into the caller's numbered notifications.
class CallbackObserver : public PatchObserver {
 public:
  explicit CallbackObserver(RTPatchCallback callback) : callback_(callback) {}

  bool FileCount(uint32_t count) override { return Call(kPatchNotifyFileCount, &count); }
  bool FileStarted(const std::string& name) override {
    return Call(kPatchNotifyFile, const_cast<char*>(name.c_str()));
  }
  bool Progress(uint32_t position) override { return Call(kPatchNotifyProgress, &position); }
  bool FileDone() override { return Call(kPatchNotifyFileDone, nullptr); }
  void Error(const std::string& text) override {
    Call(kPatchNotifyError, const_cast<char*>(text.c_str()));
  }

 private:
  bool Call(uint32_t id, void* parameter) {
    return callback_ == nullptr || callback_(id, parameter) != nullptr;
  }

  RTPatchCallback callback_;
};

uint32_t Apply(const char* command_line, RTPatchCallback callback) {
  CallbackObserver observer(callback);
  LibraryCommandLine parsed;
  if (MaybeError error = ParseLibraryCommandLine(command_line ? command_line : "", parsed)) {
    observer.Error(error->Text());
    return kPatchStopped;
  }
  return static_cast<uint32_t>(ApplyPatchFile(parsed.folder, parsed.patch_file, observer));
}

}  // namespace
}  // namespace ravelin::patchengine

RAVELIN_EXPORT uint32_t RTPatchApply32(const char* command_line, RTPatchCallback callback,
                                       int /*wait_flag*/) {
  using namespace ravelin::patchengine;
  PatchErrorNumber failure = PatchErrorNumber::kReadFailure;
  try {
    return Apply(command_line, callback);
  } catch (const std::bad_alloc&) {
    failure = PatchErrorNumber::kInsufficientMemory;
  } catch (...) {
  }
  // Telling the caller needs memory too; if even that fails, the result alone
  // says that the run did not succeed.
  try {
    CallbackObserver(callback).Error(PatchError{failure, {}}.Text());
  } catch (...) {
  }
  return kPatchStopped;
}

RAVELIN_EXPORT uint32_t FinishInterruptedPatch(const char* folder) {
  using namespace ravelin::patchengine;
  try {
    MaybeError error;
    ApplyResult result = FinishInterruptedRun(folder ? folder : "", error);
    if (result == ApplyResult::kFolderInUse) return kPatchFolderInUse;
    return error ? static_cast<uint32_t>(error->number) : 0;
  } catch (...) {
    return static_cast<uint32_t>(PatchErrorNumber::kInsufficientMemory);
  }
}
