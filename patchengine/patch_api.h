/* The C interface of the binary-patch library "Patchw32.dll". The updater
 * loads the library from the game folder by an explicit path and calls
 * RTPatchApply32 once per patch file. No C++ exception leaves these
 * functions. */
#ifndef RAVELIN_PATCHENGINE_PATCH_API_H_
#define RAVELIN_PATCHENGINE_PATCH_API_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file name the library has in a game folder. */
#define RAVELIN_PATCH_LIBRARY_NAME "Patchw32.dll"

/* Notifications passed to the callback, with their parameter. */
enum {
  kPatchNotifyError = 3,     /* const char*: "ept<number>: ...", the run ends */
  kPatchNotifyProgress = 5,  /* const uint32_t*: 0..32768 within the current file */
  kPatchNotifyFileCount = 6, /* const uint32_t*: files in the patch; first of all */
  kPatchNotifyFile = 7,      /* const char*: the file now worked on, relative */
  kPatchNotifyFileDone = 8,  /* none: the current file is checked (and staged, if it changes) */
};

/* Results of RTPatchApply32. */
enum {
  kPatchApplied = 0,
  kPatchFolderInUse = 32768, /* another run works on the same folder */
  kPatchStopped = 32769,     /* failed (after notification 3) or stopped by the callback */
};

/* Called on the caller's thread during RTPatchApply32. Returning null stops
 * the run: the folder is left at its old version and the call returns
 * kPatchStopped. Any other value lets it go on. */
typedef void* (*RTPatchCallback)(uint32_t id, void* parameter);

/* Applies a patch file to a folder. `command_line` is
 *   "FOLDER" "PATCH FILE" -u
 * (the patch file relative to the current folder or absolute; folders of any
 * length). `callback` may be null. The call returns when the run is over,
 * whatever `wait_flag` says. An interrupted earlier run in the folder is
 * finished first. */
uint32_t RTPatchApply32(const char* command_line, RTPatchCallback callback, int wait_flag);
typedef uint32_t (*RTPatchApply32Function)(const char*, RTPatchCallback, int);

/* Finishes what a run interrupted by a crash or a kill left in `folder`: a
 * swap that had begun is completed (the folder is at the new version), an
 * earlier stage is rolled back (the folder is at the old version). Returns 0
 * when the folder is consistent, kPatchFolderInUse while a run works on it,
 * otherwise the error number of the failure (as in "ept<number>"). */
uint32_t FinishInterruptedPatch(const char* folder);
typedef uint32_t (*FinishInterruptedPatchFunction)(const char*);

#ifdef __cplusplus
}
#endif

#endif /* RAVELIN_PATCHENGINE_PATCH_API_H_ */
