/*
 * Turns the language number stored in the game's dialog.tlk into a word, a catalogue offset, a
 * character set for the log and a font. Two readers share one decoding step, one reporting to the
 * log and one silent. Fonts are only described here, not created: a caller asks LanguageFontOf
 * what is needed, tries to make it, and passes the outcome to ChooseLanguage, whose offset then
 * goes to SetLanguageOffset.
 */
#include "install/language.h"

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ravelin {
namespace {

struct Language {
  uint32_t number;
  const char* word;
  int32_t offset;
};

// The offsets do not follow the order of the numbers: 3 has 800 and 4 has 600. Both Chinese
// entries share 1600.
constexpr Language kLanguages[] = {
    {0, "English", 0},       {1, "French", 200},      {2, "German", 400},    {3, "Italian", 800},
    {4, "Spanish", 600},     {5, "Polish", 1200},     {128, "Korean", 1000}, {129, "Chinese", 1600},
    {130, "ChineseS", 1600}, {131, "Japanese", 1400},
};

// Searches by number because the numbers jump from 5 to 128 and cannot serve as an index. The
// result points into the constant table, so it stays valid; it is null for an unknown number.
const Language* FindLanguage(uint32_t number) {
  for (const Language& language : kLanguages)
    if (language.number == number) return &language;
  return nullptr;
}

// The four bytes at offset 8, least significant first.
bool ReadLanguageNumber(FileReader& reader, uint32_t& number) {
  unsigned char bytes[4];
  size_t got = 0;
  // A file that ends early may still read without an error, so the count is checked too: ten bytes
  // leave only two after offset 8.
  if (!reader.ReadAt(8, bytes, sizeof bytes, got).ok() || got != sizeof bytes) return false;
  // Each byte is widened before the shift; otherwise it would become a signed int, and a high byte
  // shifted by 24 could reach the sign bit. The bytes 04 03 02 01 give 0x01020304 on any machine.
  number = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
  return true;
}

}  // namespace

bool ReadTalkTableLanguage(AppContext& context, const std::string& install_folder,
                           uint32_t& number) {
  FileReader reader;
  // A folder does not open, as on the game's own platform ("access denied").
  Status opened = reader.Open(HostPath(install_folder + "dialog.tlk"));
  if (!opened.ok()) {
    WriteLogMessage(context, kMsgLanguageUnreadable, "", false, kRed);
    LogFileErrorCause(context, FileErrorCauseOf(opened));
    return false;
  }
  // Cleared only after a successful open, so a caller can tell the failures apart: the old value
  // means no file was opened, 0 means it was too short.
  number = 0;
  if (!ReadLanguageNumber(reader, number)) {
    WriteLogMessage(context, kMsgLanguageUnreadable, "", false, kRed);
    return false;
  }
  return true;
}

std::optional<uint32_t> TalkTableLanguageIn(const std::string& install_folder) {
  FileReader reader;
  uint32_t number = 0;
  if (!reader.Open(HostPath(install_folder + "dialog.tlk")).ok() ||
      !ReadLanguageNumber(reader, number)) {
    return std::nullopt;
  }
  return number;
}

std::optional<std::string> LanguageWordOf(uint32_t number) {
  const Language* language = FindLanguage(number);
  if (!language) return std::nullopt;
  return std::string(language->word);
}

void GetLanguageName(AppContext& context, uint32_t number, std::string& word) {
  const Language* language = FindLanguage(number);
  if (context.install.BetaClientInstall) {
    word = "beta";
  } else if (language) {
    word = language->word;
  }
  // An unknown number goes unreported in a beta client, where the word does not depend on it.
  if (!language && !context.install.BetaClientInstall)
    WriteLog(context, "Unknown language Type: ", std::to_string(number), true, kRed);
}

std::optional<LanguageFont> LanguageFontOf(uint32_t number) {
  // The labels are language numbers, but the numbers inside the fonts are of another kind: the 128
  // in the font for 131 has nothing to do with language 128.
  switch (number) {
    case 128:
      return LanguageFont{129, "MS Sans Serif"};
    case 129:
    case 130:
      return LanguageFont{136, ""};
    case 131:
      return LanguageFont{128, "ARIALUNI"};
    default:
      return std::nullopt;
  }
}

LanguageChoice ChooseLanguage(uint32_t number, bool font_made) {
  LanguageChoice choice;
  choice.font = LanguageFontOf(number);
  switch (number) {
    case 5:
      choice.log_character_set = 238;
      [[fallthrough]];
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
      // Relies on kLanguages having a row for each number from 0 to 5, since the lookup result is
      // used without a null check.
      choice.offset = FindLanguage(number)->offset;
      break;
    case 128:
      // Offset 0 is that of English. Unlike 131, this language sets no character set for the log.
      choice.offset = font_made ? 1000 : 0;
      choice.font_for_window = font_made;
      break;
    case 129:
    case 130:
      // Kept even when the font could not be made, and the window does not take the font in either
      // case.
      choice.offset = 1600;
      choice.log_character_set = 136;
      break;
    case 131:
      choice.log_character_set = 128;
      choice.offset = font_made ? 1400 : 0;
      choice.font_for_window = font_made;
      break;
    default:
      choice.offset = 0;
  }
  return choice;
}

void SetLanguageOffset(AppContext& context, int32_t offset) {
  // The two belong together: changing the offset alone would leave texts shown in the code page of
  // the previous language.
  context.LanguageOffset = offset;
  context.display_code_page = CodePageOfLanguage(offset);
}

}  // namespace ravelin
