#include "ui/rules/settings_menu.h"

#include <algorithm>
#include <optional>

#include "core/message_catalogue.h"
#include "core/message_ids.h"

namespace ravelin {
namespace {

// The language block of German, which has a default skin of its own.
constexpr int32_t kGermanLanguageOffset = 400;
constexpr char kGermanDefaultSkin[] = "updaterbkgndgerman.bmp";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

bool IsOn(WindowSettings& settings, std::string_view name) { return settings.Read(name) == "1"; }

// Turns the setting `name` over; the value it now has.
bool Toggle(WindowSettings& settings, std::string_view name) {
  const bool on = !IsOn(settings, name);
  (void)settings.Write(name, on ? "1" : "0");
  return on;
}

// A skin's file name as the menu shows it, in the menu's code page: the host
// names files in UTF-8. A name that has no place in the code page is kept as
// it is.
std::string SkinItemText(const std::string& name, CodePage code_page) {
  return Utf8ToCodePage(name, code_page).value_or(name);
}

// `name` in the skins folder, as the menu loads it: relative to the current
// folder.
std::string InSkinsFolder(std::string_view name) {
  return std::string(kSkinsFolder) + "\\" + std::string(name);
}

// The menu's item `id`, or null.
const SettingsMenuItem* ItemOf(const SettingsMenu& menu, int id) {
  for (const SettingsMenuItem* item : {&menu.default_skin, &menu.random_skin,
                                       &menu.dedicated_connection, &menu.save_patch_files}) {
    if (item->id == id) return item;
  }
  for (const SettingsMenuItem& item : menu.skins) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

}  // namespace

bool SettingsMenuAllowedAt(int client_y) { return client_y >= 25 && client_y <= 295; }

SettingsMenu BuildSettingsMenu(AppContext& context, WindowSettings& settings) {
  SettingsMenu menu;
  menu.code_page = context.display_code_page;
  menu.skins_title = "Skins";
  menu.current = settings.Read("Skin").value_or("Default");
  menu.skin_names = EnumerateSkins();

  const bool no_skins = menu.skin_names.empty();
  if (no_skins) {
    menu.current = "Default";
    menu.skins.push_back({kMenuFirstSkin, LoadTableMessage(context, kMsgNoSkins), false, true});
  } else {
    const std::optional<std::string> shown =
        menu.current == "Random" ? settings.Read("Random Skin") : std::nullopt;
    for (size_t i = 0; i < menu.skin_names.size(); ++i) {
      const std::string& name = menu.skin_names[i];
      const bool checked = name == menu.current || (shown && EqualsIgnoringCase(name, *shown));
      menu.skins.push_back(
          {kMenuFirstSkin + static_cast<int>(i), SkinItemText(name, menu.code_page), checked});
    }
  }
  menu.default_skin = {kMenuDefaultSkin, LoadTableMessage(context, kMsgDefaultSkin),
                       menu.current == "Default", no_skins};
  menu.random_skin = {kMenuRandomSkin, LoadTableMessage(context, kMsgRandomSkin),
                      menu.current == "Random", no_skins};
  menu.dedicated_connection = {kMenuDedicatedConnection,
                               LoadTableMessage(context, kMsgDedicatedConnection),
                               IsOn(settings, "Internet Connect")};
  menu.save_patch_files = {kMenuSavePatchFiles,
                           LoadTableMessage(context, kMsgSaveDownloadedPatches),
                           IsOn(settings, "Save Downloaded Patch Files")};
  return menu;
}

void ApplySettingsMenuChoice(const SettingsMenu& menu, int id, AppContext& context,
                             WindowSettings& settings, SkinDisplay& display) {
  const SettingsMenuItem* item = ItemOf(menu, id);
  if (item == nullptr || item->greyed) return;

  // A setting below that cannot be written keeps its value, and the menu
  // shows that next time: there is nobody else to tell.
  if (id == kMenuDedicatedConnection) {
    Toggle(settings, "Internet Connect");
  } else if (id == kMenuSavePatchFiles) {
    context.install.keep_patch_files = Toggle(settings, "Save Downloaded Patch Files");
  } else if (id == kMenuDefaultSkin) {
    display.DeleteBackground();
    if (context.LanguageOffset != kGermanLanguageOffset) {
      display.ShowBuiltInPicture(true);
      (void)settings.Write("Skin", "Default");
    } else if (display.LoadBackground(InSkinsFolder(kGermanDefaultSkin))) {
      display.ShowBuiltInPicture(false);
      (void)settings.Write("Random Skin", kGermanDefaultSkin);
    }
    display.RepaintWindow();
  } else if (id == kMenuRandomSkin) {
    (void)settings.Write("Skin", "Random");
    (void)settings.Write("Random Skin", menu.current);
    display.RepaintWindow();
  } else {
    const size_t index = static_cast<size_t>(id - kMenuFirstSkin);
    if (index >= menu.skin_names.size()) return;
    const std::string& name = menu.skin_names[index];
    if (display.LoadBackground(InSkinsFolder(name))) (void)settings.Write("Skin", name);
    display.ShowBuiltInPicture(false);
    display.RepaintWindow();
  }
}

}  // namespace ravelin
