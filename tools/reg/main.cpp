// ravelin-reg: looks at and changes the values the updater keeps in its
// registry hives, for players, publishers and tests.
//
//   ravelin-reg [--user] get KEY NAME
//   ravelin-reg [--user] set KEY NAME TEXT
//   ravelin-reg [--user] set-dword KEY NAME NUMBER
//   ravelin-reg [--user] delete KEY NAME
//   ravelin-reg --help | --version
//
// KEY is a path below the root, such as SOFTWARE\Veltrik\XQ\Tarsis\Ravelin;
// the root is the machine's unless --user is given. Options stand before
// the command; "--" ends them. The hives are those the updater uses: in
// $RAVELIN_REGISTRY_DIR, else ~/.config/ravelin.
// Exit status: 0 done, 1 the key or value is missing, 2 a usage error or a
// registry that cannot be used; every failure is named on standard error
// with the system's reason.

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/version.h"
#include "platform/registry.h"

namespace {

using ravelin::RegistryRoot;
using ravelin::RegistryValue;
using ravelin::Status;

constexpr char kUsage[] =
    "usage: ravelin-reg [--user] get KEY NAME\n"
    "       ravelin-reg [--user] set KEY NAME TEXT\n"
    "       ravelin-reg [--user] set-dword KEY NAME NUMBER\n"
    "       ravelin-reg [--user] delete KEY NAME\n"
    "       ravelin-reg --help | --version\n";

constexpr char kHelp[] =
    "Reads and changes the values the updater keeps in its registry hives.\n"
    "KEY is a path below the root, such as SOFTWARE\\Veltrik\\XQ\\Tarsis\\Ravelin.\n"
    "  --user     the current user's root instead of the machine's\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "The hives are in $RAVELIN_REGISTRY_DIR, else $XDG_CONFIG_HOME/ravelin,\n"
    "else ~/.config/ravelin. Exit status: 0 done, 1 the key or value is\n"
    "missing, 2 a usage error or a registry that cannot be used.\n";

int Usage(const std::string& complaint = "") {
  if (!complaint.empty()) std::cerr << "ravelin-reg: " << complaint << "\n";
  std::cerr << kUsage;
  return 2;
}

// `doing` says what failed ("cannot read", "cannot write") before the
// value and the store's message, which names the file and the system's
// reason.
int Outcome(const Status& status, const char* doing, const std::string& key,
            const std::string& name) {
  if (status.ok()) return 0;
  bool missing = status.code() == ravelin::StatusCode::kNotFound;
  std::cerr << "ravelin-reg: ";
  if (!missing) std::cerr << doing << " \"" << name << "\" in " << key << ": ";
  std::cerr << status.message() << "\n";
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
  size_t first = 0;
  for (; first < words.size() && words[first].starts_with("-"); ++first) {
    const std::string& option = words[first];
    if (option == "--") {
      ++first;
      break;
    }
    if (option == "--help") {
      std::cout << kUsage << "\n" << kHelp;
      return 0;
    }
    if (option == "--version") {
      std::cout << "ravelin-reg " << ravelin::kUpdaterVersionText << "\n";
      return 0;
    }
    if (option != "--user") return Usage("unknown option: " + option);
    root = RegistryRoot::kCurrentUser;
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
  if (words.empty()) return Usage();
  auto registry = ravelin::OpenHiveRegistry(ravelin::DefaultRegistryFolder());
  const std::string& command = words[0];
  if (command == "get" && words.size() == 3) {
    RegistryValue value;
    Status status = registry->QueryValue(root, words[1], words[2], value);
    if (status.ok()) std::cout << ValueText(value) << "\n";
    return Outcome(status, "cannot read", words[1], words[2]);
  }
  if (command == "set" && words.size() == 4) {
    return Outcome(registry->SetValue(root, words[1], words[2], RegistryValue::String(words[3])),
                   "cannot write", words[1], words[2]);
  }
  if (command == "set-dword" && words.size() == 4) {
    char* end = nullptr;
    unsigned long number = std::strtoul(words[3].c_str(), &end, 0);
    if (words[3].empty() || *end != '\0' || number > 0xFFFFFFFFul || words[3][0] == '-')
      return Usage("not a 32-bit number: " + words[3]);
    return Outcome(registry->SetValue(root, words[1], words[2],
                                      RegistryValue::Dword(static_cast<uint32_t>(number))),
                   "cannot write", words[1], words[2]);
  }
  if (command == "delete" && words.size() == 3)
    return Outcome(registry->DeleteValue(root, words[1], words[2]), "cannot delete", words[1],
                   words[2]);
  if (command != "get" && command != "set" && command != "set-dword" && command != "delete")
    return Usage("unknown command: " + command);
  return Usage("wrong number of arguments for " + command);
}
