#include "patch/run_unzip.h"

namespace ravelin {

// Placeholder until the extraction lands: every archive reads as missing.
int RunUnzip(AppContext& context, const std::vector<std::string>&) {
  ClearExtractedFiles(context);
  return 9;
}

void ClearExtractedFiles(AppContext& context) { context.patch.ExtractedFiles.clear(); }

void AddExtractedFile(AppContext&, const std::string&) {}

}  // namespace ravelin
