#pragma once

#include <cstdint>
#include <string>

#include "core/app_context.h"

namespace ravelin {

// The game's side of the binary patch: the patch library "Patchw32.dll" is
// loaded from the game folder (never from a search path), its entry
// RTPatchApply32 is called once per patch, and its numbered notifications
// become log lines, bar movements and a percentage in the window's title.
// Update worker only; one patch at a time.

// Applies the patch file `patch_file_name` (relative to the current folder,
// the game folder) to `install_folder` (which may end in a separator). Clears
// AbortFlag first. True when the library applied the patch (the patch file is
// then deleted) or gave a result it does not explain; false when the library
// is missing or lacks its entry, is in use by another run, or stopped (after
// an error or Cancel), and the patch file is kept. A folder or file name that
// holds a double quote, which the library's command line cannot carry, is
// refused with a red line before the library is loaded.
bool ApplyPatch(AppContext& context, const std::string& install_folder,
                const std::string& patch_file_name);

// With the publisher's keys (context.publisher_keys), the patch library in
// `install_folder` may be loaded only when its MD5 equals the library's
// checksum in the autopatcher manifest that this run accepted
// (context.accepted_patch_library_checksum): otherwise a red line "Refused
// Patchw32.dll: ..." and false. Without keys always true, without a word.
bool IsPatchLibraryTrusted(AppContext& context, const std::string& install_folder);

// The command line the library is given: the folder in double quotes (one
// trailing separator dropped, kept after a bare drive), the patch file in
// double quotes, and "-u ". Of any length.
std::string PatchLibraryCommandLine(const std::string& install_folder,
                                    const std::string& patch_file_name);

// The library's callback: acts on notification `id` with its `parameter` and
// returns null to ask the library to stop (an error, or Cancel), anything
// else to let it go on. Only valid while ApplyPatch runs on this thread.
void* PatchCallback(uint32_t id, void* parameter);

// Tells the user what the library's error `text` ("ept<number>: ...") means,
// in red lines from the catalogue.
void ReportPatchError(AppContext& context, const std::string& text);

// Adds the path, size and checksum of the file the library last announced:
// for a file found at an unexpected version.
void ReportFileChecksum(AppContext& context);

// Has the patch library in `install_folder` finish what a run killed in the
// middle of a patch left behind: a swap of files that had begun is
// completed, anything earlier is undone, so the game is at one version. Does
// nothing when the folder holds no library. A failure is told in red lines;
// true when the folder is consistent (or in use by a run of another
// updater). With the publisher's keys it does nothing either until this run
// has accepted a manifest that names the library (IsPatchLibraryTrusted),
// which is never the case when the updater starts: the library of the next
// game patch, checked, finishes the interrupted patch before it applies its
// own.
bool FinishInterruptedPatchRun(AppContext& context, const std::string& install_folder);

}  // namespace ravelin
