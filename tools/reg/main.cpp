// ravelin-reg: looks at and changes the values the updater keeps in its
// registry hives, for players, publishers and tests.
//
//   ravelin-reg [--user] get KEY NAME
//   ravelin-reg [--user] set KEY NAME TEXT
//   ravelin-reg [--user] set-dword KEY NAME NUMBER
//   ravelin-reg [--user] delete KEY NAME
//
// KEY is a path below the root, such as SOFTWARE\Veltrik\XQ\Tarsis\Ravelin;
// the root is the machine's unless --user is given. The hives are those the
// updater uses: in $RAVELIN_REGISTRY_DIR, else ~/.config/ravelin.
// Exit status: 0 done, 1 the key or value is missing, 2 a usage error or a
// registry that cannot be used.

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

using ravelin::RegistryRoot;
using ravelin::RegistryValue;
using ravelin::Status;

constexpr char kUsage[] =
    "usage: ravelin-reg [--user] get KEY NAME\n"
    "       ravelin-reg [--user] set KEY NAME TEXT\n"
    "       ravelin-reg [--user] set-dword KEY NAME NUMBER\n"
    "       ravelin-reg [--user] delete KEY NAME\n";

int Usage() {
  std::cerr << kUsage;
  return 2;
}

int Outcome(const Status& status) {
  if (status.ok()) return 0;
  std::cerr << "ravelin-reg: " << status.message() << "\n";
  bool missing = status.code() == ravelin::kRegistryKeyNotFound ||
                 status.code() == ravelin::kRegistryValueNotFound;
  return missing ? 1 : 2;
}

std::string ValueText(const RegistryValue& value) {
  if (value.type == ravelin::kRegistryDword && value.data.size() == 4) {
    uint32_t number = 0;
    for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(value.data[i]);
    return std::to_string(number);
  }
  return value.data.substr(0, value.data.find('\0'));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  RegistryRoot root = RegistryRoot::kLocalMachine;
  if (!words.empty() && words[0] == "--user") {
    root = RegistryRoot::kCurrentUser;
    words.erase(words.begin());
  }
  if (words.empty()) return Usage();
  if (words[0] == "--help") {
    std::cout << kUsage;
    return 0;
  }
  auto registry = ravelin::OpenHiveRegistry(ravelin::DefaultRegistryFolder());
  const std::string& command = words[0];
  if (command == "get" && words.size() == 3) {
    RegistryValue value;
    Status status = registry->QueryValue(root, words[1], words[2], value);
    if (status.ok()) std::cout << ValueText(value) << "\n";
    return Outcome(status);
  }
  if (command == "set" && words.size() == 4)
    return Outcome(registry->SetValue(root, words[1], words[2], RegistryValue::String(words[3])));
  if (command == "set-dword" && words.size() == 4) {
    char* end = nullptr;
    unsigned long number = std::strtoul(words[3].c_str(), &end, 0);
    if (words[3].empty() || *end != '\0' || number > 0xFFFFFFFFul) return Usage();
    return Outcome(registry->SetValue(root, words[1], words[2],
                                      RegistryValue::Dword(static_cast<uint32_t>(number))));
  }
  if (command == "delete" && words.size() == 3)
    return Outcome(registry->DeleteValue(root, words[1], words[2]));
  return Usage();
}
