#include "core/event_log.h"

#include <string>

#include "core/message_catalogue.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ravelin {
namespace {

// Every line end of the file is CR LF: a lone LF inside a text gets its CR,
// one that already has it is kept as it is.
std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Opens, appends one line and closes, so that a crash loses at most the line
// being written. Any failure drops the line without a word.
void AppendToLogFile(AppContext& context, std::string_view text, std::string_view detail,
                     Colour colour) {
  std::string folder;
  if (!context.log_folder || !context.log_folder(context, folder)) return;
  std::string line = colour == kRed ? "!!" : "";
  line += text;
  line += detail;
  AppendToFile(HostPath(folder + "\\logs\\qkupdateLog.txt"), WithCrLf(line) + "\r\n")
      .IgnoreError("the log file is a record for the curious; the line is shown all the same");
}

}  // namespace

void WriteLog(AppContext& context, std::string_view text, std::string_view detail, bool debug,
              Colour colour) {
  bool debug_on = context.flags.Debug;
  bool shown = !debug || debug_on;
  if (debug && debug_on && colour == kWhite) colour = kYellow;

  if (shown) {
    std::string line(text);
    line += detail;
    line += "\r\n";
    context.ui.ShowLogLine(line, context.display_code_page, colour);
  } else {
    context.ui.NoteHiddenLogLine();
  }

  if (debug_on) AppendToLogFile(context, text, detail, colour);
}

void WriteLogMessage(AppContext& context, int id, std::string_view detail, bool debug,
                     Colour colour) {
  WriteLog(context, LoadTableMessage(context, id), detail, debug, colour);
}

void LogFileErrorCause(AppContext& context, int cause) {
  static constexpr const char* kCauseTexts[] = {
      "No error.",
      "Generic File Open Failure.",
      "File not found.",
      "Bad Path.",
      "Too many open files.",
      "Access Denied.",
      "Invalid File.",
      "Remove current directory.",
      "Directory Full.",
      "Bad Seek.",
      "Hard IO.",
      "Sharing Violation.",
      "Lock Violation.",
      "Disk Full.",
      "End of File.",
  };
  if (!context.flags.Debug) return;
  if (cause >= 0 && cause < static_cast<int>(std::size(kCauseTexts))) {
    WriteLog(context, kCauseTexts[cause], "", true, kRed);
  } else {
    WriteLog(context, "File Open Error Number: ", std::to_string(cause), true, kRed);
  }
}

}  // namespace ravelin
