/*
 * Picks the window's background at startup and shows it, falling back to the built-in picture when
 * the bitmap does not load. The settings supply the wanted name, a folder listing supplies the
 * candidates for a random one, and the name that loads is written back.
 */
#include "ui/rules/skins.h"

#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform/paths.h"

namespace ravelin {
namespace {

constexpr char kFirstRunSkin[] = "updaterbkgnd1.bmp";

// Shows the skin `name` from `skin_folder` or, when it does not load, the
// built-in picture.
void ShowStartupSkin(WindowSettings& settings, const std::string& skin_folder,
                     const std::string& name, SkinDisplay& display) {
  if (!display.LoadBackground(skin_folder + name)) {
    display.ShowBuiltInPicture(true);
    return;
  }
  display.ShowBuiltInPicture(false);
  // Only the next start's random choice and the menu's check mark read it.
  (void)settings.Write("Random Skin", name);
}

}  // namespace

std::vector<std::string> EnumerateSkins(const std::string& folder) {
  std::string pattern = folder;
  // An empty folder gets no separator, so the pattern stays relative to the current folder.
  if (!pattern.empty() && pattern.back() != '\\') pattern += '\\';
  pattern += "*.bmp";
  std::vector<std::string> names;
  for (const FoundFile& found : FindFiles(pattern)) {
    if (!found.is_folder) names.push_back(found.name);
  }
  return names;
}

void ChooseStartupSkin(WindowSettings& settings, const std::string& skin_folder,
                       SkinDisplay& display, const std::function<int()>& random) {
  std::optional<std::string> skin = settings.Read("Skin");
  if (!skin) {
    ShowStartupSkin(settings, skin_folder, kFirstRunSkin, display);
    return;
  }
  std::string name = *skin;
  if (name == "Random") {
    const std::vector<std::string> skins = EnumerateSkins();
    if (!skins.empty()) {
      const int count = static_cast<int>(skins.size());
      // Keeps the index in range for a negative value too: with 3 skins, -1 gives (-1 + 3) % 3 =
      // 2.
      name = skins[static_cast<size_t>((random() % count + count) % count)];
    }
  }
  ShowStartupSkin(settings, skin_folder, name, display);
}

int TimeSeededRandom() {
  // Reseeds on each call, so two calls within the same second return the same number.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return std::rand();
}

}  // namespace ravelin
