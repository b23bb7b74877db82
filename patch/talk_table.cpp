/*
 * Brings a language's dialog files up to date from a zip archive. Unless the archive is already
 * local, it first fetches the checksum, then downloads the archive against it and checks the
 * signature; a failure there returns before anything is unpacked. The caller gets no result back.
 */
#include "patch/talk_table.h"

#include "core/event_log.h"
#include "core/message_catalogue.h"
#include "core/message_ids.h"
#include "manifest/manifest_syntax.h"
#include "net/download_signature.h"
#include "net/http_transfer.h"
#include "net/patch_host.h"
#include "patch/run_unzip.h"

namespace ravelin {

void UpdateTalkTable(AppContext& context, const std::string& language_name,
                     const std::string& install_folder, bool from_local_file) {
  const std::string archive = LowerCaseManifest(language_name + "_dialog.zip");
  const std::string checksum_file = LowerCaseManifest(language_name + "_dialog.md5");
  if (!from_local_file) {
    std::string checksum;
    std::string error = HttpGetFileContents(context, PatchHostBaseUrl(), checksum_file, checksum);
    if (!error.empty()) {
      WriteLog(context, error, "", false, kRed);
      return;
    }
    const std::string site = PatchHostBaseUrl();
    // The download is an argument, so it runs first and its result goes into the signature check.
    // Zero or less ends the update.
    if (CheckDownloadSignature(context, site, archive, archive,
                               HttpDownloadFile(context, site, archive, archive, checksum)) <= 0) {
      return;
    }
  }
  WriteLog(context, LoadMessage(context, kMsgExtractingFilesFrom) + " ", archive, false, kWhite);
  // The folder and archive name are joined as they are, so `install_folder` must end in a
  // separator. "-o" overwrites without asking; "-j" drops the archive's own folders.
  int result =
      RunUnzip(context, {"unzip.exe", "-o", "-j", install_folder + archive, "-d", install_folder});
  if (result == 0) return;
  const std::string code = std::to_string(result);
  WriteLogMessage(context, kMsgZipReadFailed, archive, false, kRed);
  WriteLog(context, code, "", true, kRed);
  WriteLog(context, "Unzip talk table return code: ", code, true, kRed);
}

}  // namespace ravelin
