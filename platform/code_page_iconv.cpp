#include <errno.h>
#include <iconv.h>

#include <string>

#include "platform/code_page.h"

namespace ravelin {
namespace {

const char* IconvName(CodePage code_page) {
  switch (code_page) {
    case CodePage::kWestern:
      return "CP1252";
    case CodePage::kCentralEuropean:
      return "CP1250";
    case CodePage::kJapanese:
      return "CP932";
    case CodePage::kKorean:
      return "CP949";
    case CodePage::kTraditionalChinese:
      return "CP950";
  }
  return "CP1252";
}

// One conversion descriptor per call keeps the functions thread-safe; texts
// are short, so opening one costs little next to showing the text.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as possible; stops at the first byte that does not
  // convert and leaves `in` pointing at it.
  void Convert(std::string_view& in, std::string& out) {
    char buffer[1024];
    while (!in.empty()) {
      char* in_ptr = const_cast<char*>(in.data());
      size_t in_left = in.size();
      char* out_ptr = buffer;
      size_t out_left = sizeof buffer;
      size_t result = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
      int error = errno;
      out.append(buffer, out_ptr - buffer);
      in.remove_prefix(in.size() - in_left);
      if (result != static_cast<size_t>(-1)) continue;
      if (error == E2BIG) continue;
      return;
    }
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string CodePageToUtf8(std::string_view bytes, CodePage code_page) {
  std::string out;
  Converter converter("UTF-8", IconvName(code_page));
  if (!converter.valid()) {
    for (unsigned char c : bytes) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  }
  while (!bytes.empty()) {
    converter.Convert(bytes, out);
    if (!bytes.empty()) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(1);
    }
  }
  return out;
}

std::optional<std::string> Utf8ToCodePage(std::string_view utf8, CodePage code_page) {
  std::string out;
  Converter converter(IconvName(code_page), "UTF-8");
  if (!converter.valid()) return std::nullopt;
  converter.Convert(utf8, out);
  if (!utf8.empty()) return std::nullopt;
  return out;
}

}  // namespace ravelin
