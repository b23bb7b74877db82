/*
 * Checks what the settings menu shows and what each choice does, using skin files in a temporary
 * folder, settings held in a map and a display that records its calls. A test sets up files,
 * settings and language first, because the menu is a snapshot of them taken when it is built. It
 * then inspects the built menu, or applies a choice and compares the recorded calls, the settings
 * map and the keep-patch-files flag. Cases of one table share a fixture, so each loop puts back
 * the state that the case before it changed.
 */
#include "ui/rules/settings_menu.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/message_catalogue.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_services.h"
#include "ui/rules/window_rules_test_support.h"

namespace ravelin {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the item's own
// namespace. Inside the unnamed namespace below it would not be found, and a failed comparison
// would print the item as raw bytes.
void PrintTo(const SettingsMenuItem& item, std::ostream* out) {
  *out << "{" << item.id << ", \"" << item.text << "\"" << (item.checked ? ", checked" : "")
       << (item.greyed ? ", greyed" : "") << "}";
}

namespace {

using Settings = std::map<std::string, std::string, std::less<>>;
using Calls = std::vector<std::string>;

// Has to equal the private kGermanLanguageOffset in settings_menu.cpp, which
// ApplySettingsMenuChoice compares with LanguageOffset to pick the German default skin.
constexpr int32_t kGerman = 400;

// Gives each test its own folder, context, settings and display, so nothing is carried from one
// test to the next.
class SettingsMenuTest : public ::testing::Test {
 protected:
  // Two bytes per file are enough here: the menu needs only the names, and the display is a
  // recorder.
  void AddSkins(const std::vector<std::string>& names) {
    game_.MakeFolder("utils/ravelinskins");
    for (const std::string& name : names) game_.WriteFile("utils/ravelinskins/" + name, "BM");
  }
  SettingsMenu Build() { return BuildSettingsMenu(context_, settings_); }
  // Builds a new menu for each choice, so a second call sees the settings the first one wrote.
  // Tests that must apply an id to a menu they already hold call ApplySettingsMenuChoice
  // themselves.
  void Choose(int id) { ApplySettingsMenuChoice(Build(), id, context_, settings_, display_); }

  test_support::TempFolder game_{/*enter=*/true};
  test_support::TestServices services_;
  test_support::RecordingUserInterface ui_;
  test_support::FakeClock clock_;
  // Members are initialised in the order of their declaration, so services_, ui_ and clock_ have
  // to stay above the context made from them.
  AppContext context_{services_.For(ui_, clock_)};
  test_support::MemoryWindowSettings settings_;
  test_support::RecordingSkinDisplay display_;
};

TEST(SettingsMenuPlaceTest, OnlyThePictureAboveTheLogHasTheMenu) {
  struct Case {
    int y;
    bool allowed;
  };
  // 24 and 25, then 295 and 296, straddle the two limits, which both belong to the allowed range.
  for (const Case& c : {Case{-1, false}, Case{24, false}, Case{25, true}, Case{160, true},
                        Case{295, true}, Case{296, false}, Case{446, false}}) {
    EXPECT_EQ(SettingsMenuAllowedAt(c.y), c.allowed) << c.y;
  }
}

TEST_F(SettingsMenuTest, TheItemsOfTheMenu) {
  AddSkins({"a.bmp", "b.bmp", "c.bmp"});
  // "Random Skin" names a.bmp, yet only b.bmp is checked below: BuildSettingsMenu reads that
  // setting only when "Skin" is "Random".
  settings_.values = {{"Skin", "b.bmp"}, {"Random Skin", "a.bmp"}, {"Internet Connect", "1"}};
  const SettingsMenu menu = Build();
  EXPECT_EQ(menu.skins_title, "Skins");
  // Members left out of an item are false, so {100, "a.bmp"} also demands that the item is neither
  // checked nor greyed.
  EXPECT_EQ(menu.skins,
            (std::vector<SettingsMenuItem>{{100, "a.bmp"}, {101, "b.bmp", true}, {102, "c.bmp"}}));
  EXPECT_EQ(menu.default_skin, (SettingsMenuItem{98, "Default Skin"}));
  EXPECT_EQ(menu.random_skin, (SettingsMenuItem{99, "Random Skin"}));
  EXPECT_EQ(menu.dedicated_connection,
            (SettingsMenuItem{96, "Dedicated Internet Connection", true}));
  EXPECT_EQ(menu.save_patch_files, (SettingsMenuItem{97, "Save Downloaded Patch Files"}));
  EXPECT_EQ(menu.code_page, CodePage::kWestern);
  EXPECT_EQ(menu.current, "b.bmp");
  EXPECT_EQ(menu.skin_names, (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
}

// Each case: the settings; which items are checked.
TEST_F(SettingsMenuTest, TheCheckMarks) {
  AddSkins({"a.bmp", "b.bmp"});
  struct Case {
    const char* name;
    Settings settings;
    std::vector<bool> skins;  // a.bmp, b.bmp
    bool default_skin, random_skin, connection, save;
  };
  // The two letter-case rows differ on purpose. "Skin" is compared exactly, so "B.BMP" matches no
  // file, while "Random Skin" is compared without regard to ASCII case, so "B.bmp" checks b.bmp.
  const Case kCases[] = {
      {"no settings: the default skin", {}, {false, false}, true, false, false, false},
      {"a skin in another letter case checks nothing",
       {{"Skin", "B.BMP"}},
       {false, false},
       false,
       false,
       false,
       false},
      {"random: the skin last shown, in any letter case",
       {{"Skin", "Random"}, {"Random Skin", "B.bmp"}},
       {false, true},
       false,
       true,
       false,
       false},
      {"\"Default\"",
       {{"Skin", "Default"}, {"Random Skin", "a.bmp"}},
       {false, false},
       true,
       false,
       false,
       false},
      {"the two settings are checked only for \"1\"",
       {{"Internet Connect", "0"}, {"Save Downloaded Patch Files", "1"}},
       {false, false},
       true,
       false,
       false,
       true},
      {"\"yes\" is not \"1\"",
       {{"Internet Connect", "yes"}, {"Save Downloaded Patch Files", "01"}},
       {false, false},
       true,
       false,
       false,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole map, so a setting missing from this case is really missing and not left
    // over from the last one.
    settings_.values = c.settings;
    const SettingsMenu menu = Build();
    // Fatal on failure, because the two lines below index the items.
    ASSERT_EQ(menu.skins.size(), 2u);
    EXPECT_EQ(menu.skins[0].checked, c.skins[0]);
    EXPECT_EQ(menu.skins[1].checked, c.skins[1]);
    EXPECT_EQ(menu.default_skin.checked, c.default_skin);
    EXPECT_EQ(menu.random_skin.checked, c.random_skin);
    EXPECT_EQ(menu.dedicated_connection.checked, c.connection);
    EXPECT_EQ(menu.save_patch_files.checked, c.save);
  }
}

TEST_F(SettingsMenuTest, WithoutSkinsTheSkinItemsAreGreyed) {
  settings_.values = {{"Skin", "Random"}, {"Random Skin", "a.bmp"}};
  const SettingsMenu menu = Build();
  EXPECT_EQ(menu.skins, (std::vector<SettingsMenuItem>{{100, "No skins available", false, true}}));
  // The stored "Skin" is still "Random"; the menu overrides its own copy when the folder has no
  // skins. That is why Default Skin is checked and Random Skin is not.
  EXPECT_EQ(menu.current, "Default");
  EXPECT_EQ(menu.default_skin, (SettingsMenuItem{98, "Default Skin", true, true}));
  EXPECT_EQ(menu.random_skin, (SettingsMenuItem{99, "Random Skin", false, true}));
  EXPECT_FALSE(menu.dedicated_connection.greyed);
  EXPECT_FALSE(menu.save_patch_files.greyed);

  // Chosen all the same, they do nothing.
  for (int id : {98, 99, 100}) ApplySettingsMenuChoice(menu, id, context_, settings_, display_);
  // The three ids do exist in the menu, so it is the greyed flag that stops them, before any call
  // to the display or write to the settings.
  EXPECT_TRUE(display_.calls.empty());
  EXPECT_EQ(settings_.values, (Settings{{"Skin", "Random"}, {"Random Skin", "a.bmp"}}));
}

// The texts of the context's language, in its code page; a skin's name in
// UTF-8 is shown in that code page too.
TEST_F(SettingsMenuTest, TheTextsAreInTheLanguageOfTheGame) {
  // The o umlaut takes two bytes in UTF-8, C3 B6, and one byte, F6, in the Western code page. The
  // escapes end correctly because the h after them is not a hex digit.
  AddSkins({"Drachenh\xC3\xB6hle.bmp"});
  context_.LanguageOffset = kGerman;
  // The menu takes its code page from the context and does not derive it from the language, so
  // both are set.
  context_.display_code_page = CodePageOfLanguage(kGerman);
  const SettingsMenu menu = Build();
  const auto shown = [&](const SettingsMenuItem& item) {
    return CodePageToUtf8(item.text, menu.code_page);
  };
  EXPECT_EQ(menu.code_page, CodePage::kWestern);
  EXPECT_EQ(menu.skins_title, "Skins");
  EXPECT_EQ(shown(menu.skins[0]), "Drachenh\xC3\xB6hle.bmp");
  EXPECT_EQ(menu.skins[0].text, "Drachenh\xF6hle.bmp");
  EXPECT_EQ(menu.skin_names[0], "Drachenh\xC3\xB6hle.bmp") << "the file's own name";
  EXPECT_EQ(shown(menu.default_skin), "Standard-Skin");
  EXPECT_EQ(shown(menu.random_skin), "Zuf\xC3\xA4lliger Skin");
  EXPECT_EQ(shown(menu.dedicated_connection), "St\xC3\xA4ndige Internetverbindung");
  EXPECT_EQ(shown(menu.save_patch_files), "Heruntergeladene Patch-Dateien speichern");

  // The skin is loaded by its own name.
  ApplySettingsMenuChoice(menu, 100, context_, settings_, display_);
  // "Skin" is written only after LoadBackground returned true, so this value also proves that the
  // file was found under its UTF-8 name.
  EXPECT_EQ(settings_.values["Skin"], "Drachenh\xC3\xB6hle.bmp");
}

// A Japanese game's menu: its texts and a skin named in Japanese are in
// Shift-JIS; a name that Shift-JIS cannot hold keeps its bytes.
TEST_F(SettingsMenuTest, AJapaneseMenu) {
  const std::string japanese_name = "\xE5\xA4\x9C.bmp";  // U+591C
  const std::string latin_name = "caf\xC3\xA9.bmp";      // U+00E9, not in Shift-JIS
  AddSkins({japanese_name, latin_name});
  context_.LanguageOffset = 1400;
  context_.display_code_page = CodePage::kJapanese;
  const SettingsMenu menu = Build();
  EXPECT_EQ(menu.code_page, CodePage::kJapanese);
  EXPECT_EQ(CodePageToUtf8(menu.default_skin.text, CodePage::kJapanese),
            "\xE3\x83\x87\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x88\xE3\x82\xB9"
            "\xE3\x82\xAD\xE3\x83\xB3");
  // The Latin name comes first although it was added second, so item 0 is the one that cannot be
  // converted and item 1 the one that can.
  ASSERT_EQ(menu.skin_names, (std::vector<std::string>{latin_name, japanese_name}));
  EXPECT_EQ(menu.skins[0].text, latin_name);
  EXPECT_EQ(CodePageToUtf8(menu.skins[1].text, CodePage::kJapanese), japanese_name);
  // Without this the check above could not tell a converted name from one that merely kept its
  // UTF-8 bytes.
  EXPECT_NE(menu.skins[1].text, japanese_name);
}

TEST_F(SettingsMenuTest, NoSkinsInTheLanguageOfTheGame) {
  context_.LanguageOffset = kGerman;
  // No skins were added, so the submenu still has one item, the greyed placeholder, and index 0 is
  // valid.
  EXPECT_EQ(CodePageToUtf8(Build().skins[0].text, CodePage::kWestern),
            "Keine Skins verf\xC3\xBCgbar");
}

// Each case: the settings before, the language, the item chosen; what the
// background was asked and the settings after.
TEST_F(SettingsMenuTest, TheChoices) {
  // Three files take the ids 100 to 102, which makes 103 in the table the first id past the last
  // skin.
  AddSkins({"a.bmp", "b.bmp", "updaterbkgndgerman.bmp"});
  // The paths use backslashes because InSkinsFolder joins folder and name that way, and the
  // recorded calls are compared as text.
  const std::string a = "utils\\ravelinskins\\a.bmp";
  const std::string german = "utils\\ravelinskins\\updaterbkgndgerman.bmp";
  struct Case {
    const char* name;
    Settings before;
    int32_t language;
    int id;
    Calls calls;
    Settings after;
  };
  // The order of the calls counts as well as their number. In the row without any settings the
  // menu's current is "Default", the value used for a missing "Skin", and choosing random stores
  // just that as "Random Skin". The value "yes" turns to "1" because anything other than "1"
  // counts as off.
  const std::vector<Case> kCases = {
      {"no choice", {{"Skin", "b.bmp"}}, 0, 0, {}, {{"Skin", "b.bmp"}}},
      {"an id the menu does not have", {}, 0, 103, {}, {}},
      {"a skin",
       {{"Skin", "b.bmp"}},
       0,
       100,
       {"load " + a, "hide built-in", "repaint"},
       {{"Skin", "a.bmp"}}},
      {"the default skin",
       {{"Skin", "b.bmp"}, {"Random Skin", "b.bmp"}},
       0,
       98,
       {"delete", "show built-in", "repaint"},
       {{"Skin", "Default"}, {"Random Skin", "b.bmp"}}},
      {"the German default skin: its picture, \"Skin\" kept",
       {{"Skin", "b.bmp"}, {"Random Skin", "b.bmp"}},
       kGerman,
       98,
       {"delete", "load " + german, "hide built-in", "repaint"},
       {{"Skin", "b.bmp"}, {"Random Skin", "updaterbkgndgerman.bmp"}}},
      {"random: the current skin becomes the one last shown",
       {{"Skin", "b.bmp"}, {"Random Skin", "a.bmp"}},
       0,
       99,
       {"repaint"},
       {{"Skin", "Random"}, {"Random Skin", "b.bmp"}}},
      {"random without a skin chosen before",
       {},
       0,
       99,
       {"repaint"},
       {{"Skin", "Random"}, {"Random Skin", "Default"}}},
      {"the dedicated connection turned on", {}, 0, 96, {}, {{"Internet Connect", "1"}}},
      {"the dedicated connection turned off",
       {{"Internet Connect", "1"}},
       0,
       96,
       {},
       {{"Internet Connect", "0"}}},
      {"a dedicated connection of another value turned on",
       {{"Internet Connect", "yes"}},
       0,
       96,
       {},
       {{"Internet Connect", "1"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    settings_.values = c.before;
    context_.LanguageOffset = c.language;
    display_.calls.clear();
    // Has to follow the assignments above, since the menu is built from them inside this call.
    Choose(c.id);
    EXPECT_EQ(display_.calls, c.calls);
    EXPECT_EQ(settings_.values, c.after);
    // No case chooses 97, the one item that touches this flag, so it keeps its initial value.
    EXPECT_FALSE(context_.install.keep_patch_files);
  }
}

TEST_F(SettingsMenuTest, TheGermanDefaultSkinWithoutItsPicture) {
  AddSkins({"a.bmp"});
  context_.LanguageOffset = kGerman;
  settings_.values = {{"Skin", "a.bmp"}, {"Random Skin", "a.bmp"}};
  Choose(98);
  // There is no "hide built-in" after the failed load: the German branch changes the built-in
  // picture and "Random Skin" only when its own picture loads. The old background is already
  // deleted by then, and the window is repainted in either case.
  EXPECT_EQ(display_.calls,
            (Calls{"delete", "fail utils\\ravelinskins\\updaterbkgndgerman.bmp", "repaint"}));
  EXPECT_EQ(settings_.values, (Settings{{"Skin", "a.bmp"}, {"Random Skin", "a.bmp"}}));
}

// After the German default skin the next start shows what "Skin" selects.
TEST_F(SettingsMenuTest, TheGermanDefaultSkinLastsOneRun) {
  AddSkins({"a.bmp", "updaterbkgndgerman.bmp"});
  context_.LanguageOffset = kGerman;
  settings_.values = {{"Skin", "a.bmp"}};
  // Writes only "Random Skin"; "Skin" stays a.bmp, and that is what the startup below goes by.
  Choose(98);
  // Drops the calls made by the choice, so that only those of the startup are compared.
  display_.calls.clear();
  // The folder is passed with its closing backslash here, whereas InSkinsFolder adds one itself.
  ChooseStartupSkin(settings_, "utils\\ravelinskins\\", display_, [] { return 0; });
  EXPECT_EQ(display_.calls, (Calls{"load utils\\ravelinskins\\a.bmp", "hide built-in"}));
}

// A skin that does not load: no background, no built-in picture, "Skin"
// kept.
TEST_F(SettingsMenuTest, ASkinThatDoesNotLoad) {
  AddSkins({"a.bmp", "b.bmp"});
  settings_.values = {{"Skin", "b.bmp"}};
  // Matched against the full path as the menu passes it, not the bare file name.
  display_.unloadable = {"utils\\ravelinskins\\a.bmp"};
  Choose(100);
  // Unlike the German default, a listed skin hides the built-in picture even when its load fails;
  // only the write to "Skin" depends on the load.
  EXPECT_EQ(display_.calls, (Calls{"fail utils\\ravelinskins\\a.bmp", "hide built-in", "repaint"}));
  EXPECT_EQ(settings_.values, (Settings{{"Skin", "b.bmp"}}));
}

// Each case: the stored value before; after one choice and after a second
// the value and the keep-patch-files flag.
TEST_F(SettingsMenuTest, SavingPatchFilesTurnsOverWithTheFlag) {
  struct Case {
    std::optional<std::string> before;
    std::string first, second;
  };
  for (const Case& c : {Case{std::nullopt, "1", "0"}, Case{"0", "1", "0"}, Case{"1", "0", "1"}}) {
    SCOPED_TRACE(c.before.value_or("<missing>"));
    settings_.values.clear();
    // A missing setting stays out of the map, which is a different case from one stored as "0".
    if (c.before) settings_.values["Save Downloaded Patch Files"] = *c.before;
    // Starts the flag in step with the stored value, so the first choice has to change it in each
    // case. An empty optional compares unequal to "1" and gives false.
    context_.install.keep_patch_files = c.before == "1";
    Choose(97);
    EXPECT_EQ(settings_.values["Save Downloaded Patch Files"], c.first);
    EXPECT_EQ(context_.install.keep_patch_files, c.first == "1");
    // Built again from the settings, so the check mark shows what was stored, not what an earlier
    // menu held.
    EXPECT_EQ(Build().save_patch_files.checked, c.first == "1");
    // Toggles from the value the first choice stored: a missing setting goes to "1" and then to
    // "0", and never back to missing.
    Choose(97);
    EXPECT_EQ(settings_.values["Save Downloaded Patch Files"], c.second);
    EXPECT_EQ(context_.install.keep_patch_files, c.second == "1");
    // Checked after both choices: saving patch files neither loads a skin nor repaints.
    EXPECT_TRUE(display_.calls.empty());
  }
}

// "Random" with three skins: one of them shows, "Random Skin" names it, and
// the menu checks "Random Skin" and that skin.
TEST_F(SettingsMenuTest, ARandomSkinIsCheckedInTheMenu) {
  AddSkins({"a.bmp", "b.bmp", "c.bmp"});
  settings_.values = {{"Skin", "Random"}};
  // The draw of 5 lies beyond the three skins. The expected c.bmp has index 2, which is 5 modulo
  // 3.
  ChooseStartupSkin(settings_, "utils\\ravelinskins\\", display_, [] { return 5; });
  EXPECT_EQ(settings_.values["Random Skin"], "c.bmp");
  // Built after the startup, because "Random Skin" did not exist before it and the check mark on
  // c.bmp depends on it.
  const SettingsMenu menu = Build();
  EXPECT_TRUE(menu.random_skin.checked);
  EXPECT_FALSE(menu.default_skin.checked);
  EXPECT_EQ(menu.skins,
            (std::vector<SettingsMenuItem>{{100, "a.bmp"}, {101, "b.bmp"}, {102, "c.bmp", true}}));
}

}  // namespace
}  // namespace ravelin
