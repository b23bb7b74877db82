/*
 * Turns a message id into text by arithmetic on blocks of 200 ids, one block for each language,
 * the first starting at 2000. Lookups that take a context add its language offset and end in the
 * same raw lookup. For three East Asian offsets a built-in copy, found by the id without the
 * offset, wins over the table's text.
 */
#include "core/message_catalogue.h"

#include <algorithm>

#include "core/message_data.h"
#include "core/message_ids.h"

namespace ravelin {
namespace {

namespace data = message_data;

constexpr int kBlockStride = 200;

std::string FindNumbered(const data::NumberedText* texts, std::size_t count, int id) {
  const data::NumberedText* end = texts + count;
  const data::NumberedText* found =
      std::find_if(texts, end, [id](const data::NumberedText& entry) { return entry.id == id; });
  return found == end ? std::string() : std::string(found->text);
}

}  // namespace

std::string LoadStringTableEntry(int id) {
  int offset = id - data::kFirstMessageId;
  // Ids below 2000 must not reach the division: 1999 gives -1, which would become block 0, index
  // -1.
  if (offset >= 0) {
    int block = offset / kBlockStride;
    int index = offset % kBlockStride;
    // Id 3556 has offset 1556, so block 7, index 156. The index needs its own check because a
    // block fills only 159 of its 200 ids.
    if (block < data::kLanguageCount && index < data::kMessageCount) {
      return std::string(data::kTable[block][index]);
    }
    return std::string();
  }
  return FindNumbered(data::kPlainStrings, data::kPlainStringCount, id);
}

std::string LoadTableMessage(const AppContext& context, int id) {
  return LoadStringTableEntry(context.LanguageOffset + id);
}

std::string LoadMessage(const AppContext& context, int id) {
  std::string text = LoadTableMessage(context, id);
  std::string builtin;
  switch (context.LanguageOffset) {
    case 1400:
      builtin = FindNumbered(data::kBuiltinJapanese, data::kBuiltinJapaneseCount, id);
      break;
    case 1000:
      builtin = FindNumbered(data::kBuiltinKorean, data::kBuiltinKoreanCount, id);
      break;
    case 1600:
      builtin = FindNumbered(data::kBuiltinChinese, data::kBuiltinChineseCount, id);
      break;
  }
  // An empty built-in text means that none was found, so the table's text stands.
  return builtin.empty() ? text : builtin;
}

std::string LoadBaseMessage(int id) { return LoadStringTableEntry(id); }

std::string CouldNotRunText(std::string_view file) {
  std::string text = LoadBaseMessage(kMsgCouldNotRun);
  size_t at = text.find("<filename>");
  // 10 is the length of "<filename>"; only the first occurrence is replaced.
  if (at != std::string::npos) text.replace(at, 10, file);
  return text;
}

CodePage CodePageOfLanguage(int language_offset) {
  switch (language_offset) {
    case 1000:
      return CodePage::kKorean;
    case 1200:
      return CodePage::kCentralEuropean;
    case 1400:
      return CodePage::kJapanese;
    case 1600:
      return CodePage::kTraditionalChinese;
    default:
      return CodePage::kWestern;
  }
}

}  // namespace ravelin
