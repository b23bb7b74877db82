#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_context.h"

namespace ravelin {

// The language number that stands for "no language read".
inline constexpr uint32_t kNoLanguage = 0xFFFFFFFF;

// Reads the game's language number: four bytes, least significant first, at
// offset 8 of "dialog.tlk" in `install_folder` (which ends in a separator).
// `number` becomes 0 once the file is open; a folder of that name counts as
// a failed open (access denied), which leaves `number` as it was. On
// failure: kMsgLanguageUnreadable in red, the cause of a failed open in a
// debug line, and false.
bool ReadTalkTableLanguage(AppContext& context, const std::string& install_folder,
                           uint32_t& number);

// The language number of "dialog.tlk" in `install_folder` (which ends in a
// separator), read as ReadTalkTableLanguage reads it but without a word to
// any log; nullopt when the file cannot be opened or is too short. For the
// publisher's tools.
std::optional<uint32_t> TalkTableLanguageIn(const std::string& install_folder);

// The language word of `number` outside a beta client installation, as
// GetLanguageName gives it ("English"); nullopt for an unknown number.
std::optional<std::string> LanguageWordOf(uint32_t number);

// The language word of `number` ("English", "French", ..., "ChineseS",
// "Japanese"), or "beta" in a beta client installation. An unknown number
// leaves `word` as it was and is reported in a red debug line.
void GetLanguageName(AppContext& context, uint32_t number, std::string& word);

// What the language number decides for the window.
struct LanguageChoice {
  int32_t offset = 0;                    // the catalogue's LanguageOffset
  std::optional<int> log_character_set;  // set in the log's text format
  std::optional<LanguageFont> font;      // created at window start
  // Whether the window and its two buttons take the font, when it was made.
  bool font_for_window = false;
};

// The choice for `number` when the font could (`font_made`) or could not be
// made: Korean and Japanese fall back to English without their font.
LanguageChoice ChooseLanguage(uint32_t number, bool font_made);

// The font that `number` asks for, if any.
std::optional<LanguageFont> LanguageFontOf(uint32_t number);

// Sets LanguageOffset and the code page in which texts are shown with it.
void SetLanguageOffset(AppContext& context, int32_t offset);

}  // namespace ravelin
