// A patch library for the updater's tests: instead of a patch, the "patch
// file" holds a script of the notifications to send and the result to give,
// so that every notification and result the updater must handle can be
// produced through a real load and a real callback.
//
// One line per step:
//   notify ID                 the notification without a parameter
//   notify ID number N        with the address of the 32-bit number N
//   notify ID text WORDS      with the text (the rest of the line)
//   notify ID record WORDS    with a record whose first field is the text
//   stopped N                 the result when the callback asks to stop
//                             (32769 unless given)
//   result N                  the result of a run that was not stopped
// The command line the library was called with is written to the file
// "command-line.txt" in the current folder. FinishInterruptedPatch gives the
// number in the file "finish-result.txt" of the current folder (0 without
// one) and writes the folder it was given to "finish-folder.txt".
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Callback = void* (*)(uint32_t, void*);

std::string PatchFileOf(const std::string& command_line) {
  // "FOLDER" "PATCH" -u
  size_t first = command_line.find('"', command_line.find('"', 1) + 1);
  size_t last = command_line.find('"', first + 1);
  return command_line.substr(first + 1, last - first - 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t RTPatchApply32(const char* command_line,
                                                                          Callback callback, int) {
  std::ofstream("command-line.txt", std::ios::binary) << command_line;
  std::ifstream script(PatchFileOf(command_line));
  uint32_t stopped = 32769;
  uint32_t result = 0;
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream words(line);
    std::string step;
    words >> step;
    if (step == "stopped") {
      words >> stopped;
    } else if (step == "result") {
      words >> result;
    } else if (step == "notify") {
      uint32_t id = 0;
      std::string kind;
      words >> id >> kind;
      std::string rest;
      std::getline(words >> std::ws, rest);
      uint32_t number = 0;
      const char* record[1] = {rest.c_str()};
      void* parameter = nullptr;
      if (kind == "number") {
        number = static_cast<uint32_t>(std::stoul(rest));
        parameter = &number;
      } else if (kind == "text") {
        parameter = const_cast<char*>(rest.c_str());
      } else if (kind == "record") {
        parameter = record;
      }
      if (callback(id, parameter) == nullptr) return stopped;
    }
  }
  return result;
}

extern "C" __attribute__((visibility("default"))) uint32_t FinishInterruptedPatch(
    const char* folder) {
  std::ofstream("finish-folder.txt", std::ios::binary) << folder;
  uint32_t result = 0;
  std::ifstream("finish-result.txt") >> result;
  return result;
}
