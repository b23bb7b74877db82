#pragma once

#include <string>
#include <vector>

#include "core/app_context.h"
#include "platform/code_page.h"
#include "ui/rules/skins.h"
#include "ui/rules/window_settings.h"

namespace ravelin {

// The main window's right-click menu: the skins, and the two settings
// "Internet Connect" (a permanent connection) and "Save Downloaded Patch
// Files". A window builds the menu with BuildSettingsMenu, shows it and hands
// the player's choice to ApplySettingsMenuChoice, all on its own thread; the
// menu may be used at any time, also while an update runs.

// The menu's command ids.
inline constexpr int kMenuDedicatedConnection = 96;
inline constexpr int kMenuSavePatchFiles = 97;
inline constexpr int kMenuDefaultSkin = 98;
inline constexpr int kMenuRandomSkin = 99;
// The first skin's; skin i has kMenuFirstSkin + i.
inline constexpr int kMenuFirstSkin = 100;

// True when a menu asked for at the client point of height `client_y` is
// shown: it belongs to the picture above the log (25 <= y <= 295). A menu
// asked for from the keyboard comes with a point outside.
bool SettingsMenuAllowedAt(int client_y);

struct SettingsMenuItem {
  int id = 0;
  std::string text;
  bool checked = false;
  bool greyed = false;

  bool operator==(const SettingsMenuItem&) const = default;
};

// The menu as a window shows it, from the top: the submenu `skins` under
// `skins_title`, then default_skin, random_skin, a separator,
// dedicated_connection and save_patch_files.
struct SettingsMenu {
  std::string skins_title;                                  // "Skins"
  std::vector<SettingsMenuItem> skins;                      // ids 100 + i, or the one greyed 100
  SettingsMenuItem default_skin, random_skin;               // 98, 99
  SettingsMenuItem dedicated_connection, save_patch_files;  // 96, 97
  CodePage code_page = CodePage::kWestern;                  // of every text
  // "Skin" when the menu was built ("Default" when missing or when there is
  // no skin).
  std::string current;
  // The skins as EnumerateSkins listed them; item i's file.
  std::vector<std::string> skin_names;
};

// The menu for the settings as they are and the skins of the current
// folder's skins folder. The skins' items carry their file names, the other
// items the texts of the context's language. A skin is checked when it is
// "Skin", or, with "Random", when it is "Random Skin" in any letter case.
// Without skins the submenu has one greyed item "No skins available" and the
// two skin items are greyed too.
SettingsMenu BuildSettingsMenu(AppContext& context, WindowSettings& settings);

// Carries out the item `id` chosen from `menu`; 0 (no choice), an id the
// menu does not have and a greyed item do nothing.
// - 96, 97: the setting turns over ("1" when it was not "1", else "0"); 97
//   also sets the context's keep-patch-files flag to the new value.
// - 98: the background goes. Then in German the German picture of the skins
//   folder is loaded (becoming "Random Skin"; "Skin" stays); in any other
//   language the built-in picture shows and "Skin" becomes "Default".
// - 99: "Skin" becomes "Random" and "Random Skin" the menu's current; the
//   picture stays until the next start draws a skin.
// - 100 + i: skin i is loaded; when it loads it becomes "Skin". The built-in
//   picture is hidden either way.
// Every skin item repaints the window.
void ApplySettingsMenuChoice(const SettingsMenu& menu, int id, AppContext& context,
                             WindowSettings& settings, SkinDisplay& display);

}  // namespace ravelin
