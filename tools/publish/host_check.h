#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ravelin::publish {

// Where the checks read a host: `root`, with the files under `staging` (same relative names)
// in place of root's when staging is not empty.
struct HostView {
  std::string root;
  std::string staging;
  // The host path of `relative` ("zarnoth/xq_pc_english.txt"): staging's file when it exists,
  // else root's (which need not exist).
  std::string Path(std::string_view relative) const;
};

// A release given on the command line: its game folder and its version text.
struct ReleaseFolder {
  std::string folder;
  std::string version;  // as the updater reads it: "1.03"
};

struct CheckOptions {
  // Release folders for the apply check; `newest` empty: no apply check.
  std::vector<ReleaseFolder> older;
  ReleaseFolder newest;
  std::string library_path;    // the patch library used for the apply check
  std::string scratch_folder;  // an empty folder the checks may fill (removed by the caller)
  // Reports each step ("checking zarnoth/xq_pc_english_from103_to104.zip"); may be empty.
  std::function<void(std::string_view)> progress;
};

// Every problem found, one line each ("zarnoth/xq_pc_english_from103_to104.md5: does not match
// patches/xq_pc_english_from103_to104.zip"); empty when the host is complete.
std::vector<std::string> CheckHost(const HostView& host, const CheckOptions& options);

}  // namespace ravelin::publish
