#include "install/install_path.h"

#include "platform/files.h"

namespace ravelin {

bool ResolveInstallPath(AppContext&, std::string& folder, bool, bool) {
  return CurrentFolder(folder).ok();
}

}  // namespace ravelin
