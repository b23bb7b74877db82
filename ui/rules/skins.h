#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/updater_files.h"
#include "ui/rules/window_settings.h"

namespace ravelin {

// The window's backgrounds ("skins"): bitmap files in the skins folder, or
// the picture built into the program when none is shown. The settings
// "Skin" (the player's choice: a file name, "Random" or "Default"; missing
// until the player chooses) and "Random Skin" (the skin last shown) keep
// the choice from run to run.

// The names ("x.bmp") of the files matching "*.bmp" in `folder` (a path the
// updater spells, relative to the current folder), in the order the file
// system lists them (by name here), letter case ignored. Folders are not
// skins. A missing folder gives none.
std::vector<std::string> EnumerateSkins(const std::string& folder = kSkinsFolder);

// What the skin rules ask of the window's background picture; the window
// implements it, on its own thread.
class SkinDisplay {
 public:
  virtual ~SkinDisplay() = default;
  // Loads the bitmap at `path` (a path the updater spells) as the
  // background in place of the one shown; false when it cannot be loaded.
  virtual bool LoadBackground(const std::string& path) = 0;
  // The window has no background bitmap any more.
  virtual void DeleteBackground() = 0;
  // Shows or hides the built-in picture.
  virtual void ShowBuiltInPicture(bool shown) = 0;
  // Repaints the whole window, erasing it first.
  virtual void RepaintWindow() = 0;
};

// The background at the window's start. `skin_folder` is the installed game's
// skins folder with a trailing "\". The skin "Skin" names is loaded from it:
// with "Random" one of the skins of the current folder's skins folder
// (EnumerateSkins), the one at `random()` modulo their number ("Random"
// itself when there is none); without "Skin", "updaterbkgnd1.bmp". A skin
// that loads hides the built-in picture and becomes "Random Skin"; one that
// does not shows the built-in picture ("Default" names no file, which is
// how the default skin stays from run to run). `random` returns the first
// value of the C library's generator seeded with the time; it is called only
// when there are skins to choose from.
void ChooseStartupSkin(WindowSettings& settings, const std::string& skin_folder,
                       SkinDisplay& display, const std::function<int()>& random);

// The `random` of a window's start: seeds the C library's generator with the
// calendar time in seconds and returns its first value. The generator is the
// process's own, so only the window's thread may call it.
int TimeSeededRandom();

}  // namespace ravelin
