#pragma once

#include <string>
#include <string_view>

#include "core/app_context.h"
#include "platform/code_page.h"

namespace ravelin {

// The localised texts of the updater. A message is named by its English id
// (2000-2158), which callers write as the constant that core/message_ids.h
// gives it (kMsgPatchAborted); the context's LanguageOffset picks the language
// block. Every text comes back as bytes in its block's code page; an id that
// the catalogue lacks gives the empty text. Safe to call from any thread.

// The block's entry, replaced by the program's built-in copy for Japanese,
// Korean and Chinese where one exists. For captions and progress texts.
std::string LoadMessage(const AppContext& context, int id);

// The block's entry, never replaced.
std::string LoadTableMessage(const AppContext& context, int id);

// The entry with the id as given: the English text whatever the language,
// and the plain strings outside the blocks (103).
std::string LoadBaseMessage(int id);

// "Couldn't run <filename>" with `file` in place of "<filename>", in English.
std::string CouldNotRunText(std::string_view file);

// The code page of the block that `language_offset` selects.
CodePage CodePageOfLanguage(int language_offset);

// The string-table entry `id` (block offset already added): the raw lookup.
std::string LoadStringTableEntry(int id);

}  // namespace ravelin
