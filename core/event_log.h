#pragma once

#include <string_view>

#include "core/app_context.h"
#include "platform/files.h"
#include "platform/status.h"

namespace ravelin {

// The updater's one logging call. Hands `text` directly followed by `detail`
// to the front end as one coloured line of the log (UserInterface::ShowLogLine;
// a debug line that is not shown as NoteHiddenLogLine). A debug line is shown
// only while Debug is on, and then in yellow when it was asked for in white. While Debug is on
// every line, shown or not, is also appended to "logs\qkupdateLog.txt" in the folder that the
// context's `log_folder` finds (the installation's folder, in the program),
// with "!!" in front of red (255) lines and CR LF at the end; the folder
// "logs" is never created. Callable from any thread: the main thread, the
// worker and the short threads of the version query.
void WriteLog(AppContext& context, std::string_view text, std::string_view detail, bool debug,
              Colour colour);

// WriteLog with the text of message `id` in the current language, taken from
// the string table without the built-in East Asian copies.
void WriteLogMessage(AppContext& context, int id, std::string_view detail, bool debug,
                     Colour colour);

// A debug line (WriteLog with the debug flag set): white unless `colour`
// says otherwise, shown in yellow.
inline void WriteDebugLog(AppContext& context, std::string_view text, std::string_view detail = "",
                          Colour colour = kWhite) {
  WriteLog(context, text, detail, true, colour);
}

// The red line of message `id` (WriteLogMessage), always shown.
inline void WriteErrorMessage(AppContext& context, int id, std::string_view detail = "") {
  WriteLogMessage(context, id, detail, false, kRed);
}

// Names the cause of a failed file open in a red debug line; `cause` is the
// code of the platform's file error (0-14).
void LogFileErrorCause(AppContext& context, int cause);

}  // namespace ravelin
