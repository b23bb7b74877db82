/*
 * Checks which files count as skins and how the startup picture is picked from them.
 * EnumerateSkins runs against files in a temporary folder, while ChooseStartupSkin gets settings
 * held in memory, a display that records its calls and a random source passed in as a function, so
 * a draw can be repeated exactly. Results are read both from the display's calls and from the
 * settings left behind, because a skin that fails to load must leave "Random Skin" as it was.
 */
#include "ui/rules/skins.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "ui/rules/window_rules_test_support.h"

namespace ravelin {
namespace {

using Settings = std::map<std::string, std::string, std::less<>>;

TEST(SkinsTest, TheBitmapsOfTheSkinsFolderAreTheSkins) {
  test_support::TempFolder game(/*enter=*/true);
  EXPECT_EQ(EnumerateSkins(), std::vector<std::string>{}) << "no folder";
  game.MakeFolder("Utils/RavelinSkins");
  EXPECT_EQ(EnumerateSkins(), std::vector<std::string>{}) << "an empty folder";

  // The files are empty because the listing goes by name alone. "old.bmp.bak" holds ".bmp" but
  // does not end in it, and "folder.bmp" has the right ending but is a folder, so neither may
  // appear.
  game.WriteFile("Utils/RavelinSkins/b.bmp", "");
  game.WriteFile("Utils/RavelinSkins/A.BMP", "");
  game.WriteFile("Utils/RavelinSkins/notes.txt", "");
  game.WriteFile("Utils/RavelinSkins/old.bmp.bak", "");
  game.MakeFolder("Utils/RavelinSkins/folder.bmp");
  // The comparison covers the order too: "A.BMP" comes first although "b.bmp" was written before
  // it.
  const std::vector<std::string> skins = {"A.BMP", "b.bmp"};
  EXPECT_EQ(EnumerateSkins(), skins);
  // The folder may be spelled in another letter case, with either kind of slash, with or without a
  // separator at its end, relative or absolute.
  EXPECT_EQ(EnumerateSkins("utils\\ravelinskins\\"), skins);
  EXPECT_EQ(EnumerateSkins(game.path() + "/utils/ravelinskins"), skins);
}

// Each case: the skins folder's files, the settings before, the random value;
// what the background was asked and the settings after.
TEST(SkinsTest, TheStartupSkin) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    Settings before;
    // The draw takes this value modulo the number of skins: with three files 7 gives index 1,
    // "b.bmp", and 3 gives index 0, "a.bmp".
    int random;
    std::vector<std::string> calls;  // "*" stands for the skins folder
    Settings after;
    // Stays false where no draw may take place. That includes "Random" with an empty folder, where
    // a modulo by the number of skins would divide by zero.
    bool random_called = false;
  };
  const std::vector<Case> kCases = {
      {"first run: the first skin",
       {"updaterbkgnd1.bmp", "other.bmp"},
       {},
       0,
       {"load *updaterbkgnd1.bmp", "hide built-in"},
       {{"Random Skin", "updaterbkgnd1.bmp"}}},
      {"first run without the first skin: the built-in picture",
       {"other.bmp"},
       {},
       0,
       {"fail *updaterbkgnd1.bmp", "show built-in"},
       {}},
      {"the chosen skin",
       {"a.bmp", "b.bmp"},
       {{"Skin", "b.bmp"}, {"Random Skin", "a.bmp"}},
       0,
       {"load *b.bmp", "hide built-in"},
       {{"Skin", "b.bmp"}, {"Random Skin", "b.bmp"}}},
      {"a chosen skin that has gone: the built-in picture, the settings kept",
       {"a.bmp"},
       {{"Skin", "gone.bmp"}, {"Random Skin", "a.bmp"}},
       0,
       {"fail *gone.bmp", "show built-in"},
       {{"Skin", "gone.bmp"}, {"Random Skin", "a.bmp"}}},
      {"random of three: the one at the random value modulo three",
       {"a.bmp", "b.bmp", "c.bmp"},
       {{"Skin", "Random"}, {"Random Skin", "a.bmp"}},
       7,
       {"load *b.bmp", "hide built-in"},
       {{"Skin", "Random"}, {"Random Skin", "b.bmp"}},
       true},
      {"random of three, value 0",
       {"a.bmp", "b.bmp", "c.bmp"},
       {{"Skin", "Random"}},
       3,
       {"load *a.bmp", "hide built-in"},
       {{"Skin", "Random"}, {"Random Skin", "a.bmp"}},
       true},
      {"random of none: the built-in picture",
       {},
       {{"Skin", "Random"}, {"Random Skin", "a.bmp"}},
       7,
       {"fail *Random", "show built-in"},
       {{"Skin", "Random"}, {"Random Skin", "a.bmp"}}},
      {"only \"Random\" itself is random",
       {"a.bmp"},
       {{"Skin", "random"}},
       0,
       {"fail *random", "show built-in"},
       {{"Skin", "random"}}},
      {"\"Default\" names no file",
       {"updaterbkgnd1.bmp"},
       {{"Skin", "Default"}, {"Random Skin", "updaterbkgnd1.bmp"}},
       0,
       {"fail *Default", "show built-in"},
       {{"Skin", "Default"}, {"Random Skin", "updaterbkgnd1.bmp"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder game(/*enter=*/true);
    game.MakeFolder("utils/ravelinskins");
    for (const std::string& file : c.files) game.WriteFile("utils/ravelinskins/" + file, "BM");
    // The closing backslash is needed because the file name is appended to this text as it stands.
    const std::string skin_folder = game.path() + "/" + kSkinsFolder + "\\";

    test_support::MemoryWindowSettings settings(c.before);
    test_support::RecordingSkinDisplay display;
    bool random_called = false;
    ChooseStartupSkin(settings, skin_folder, display, [&] {
      random_called = true;
      return c.random;
    });

    std::vector<std::string> calls;
    for (const std::string& call : c.calls) {
      // "load *b.bmp" becomes "load ", the folder and "b.bmp"; a call without a star, such as
      // "hide built-in", is expected unchanged.
      const size_t star = call.find('*');
      calls.push_back(star == std::string::npos
                          ? call
                          : call.substr(0, star) + skin_folder + call.substr(star + 1));
    }
    EXPECT_EQ(display.calls, calls);
    EXPECT_EQ(settings.values, c.after);
    EXPECT_EQ(random_called, c.random_called);
  }
}

// Every skin of three can come up, by the random value alone.
TEST(SkinsTest, EachOfThreeSkinsCanBeDrawn) {
  test_support::TempFolder game(/*enter=*/true);
  for (const char* file : {"a.bmp", "b.bmp", "c.bmp"}) {
    game.WriteFile(std::string("utils/ravelinskins/") + file, "BM");
  }
  const std::string skin_folder = std::string(kSkinsFolder) + "\\";
  std::vector<std::string> shown;
  // 32767 is 3 * 10922 + 1, so it comes out as index 1, the same skin as the value 1.
  for (int random : {0, 1, 2, 32767}) {
    test_support::MemoryWindowSettings settings(Settings{{"Skin", "Random"}});
    test_support::RecordingSkinDisplay display;
    ChooseStartupSkin(settings, skin_folder, display, [=] { return random; });
    // The settings are new for each draw, so a draw that stored nothing would add an empty text
    // here instead of repeating the previous name.
    shown.push_back(settings.values["Random Skin"]);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp", "b.bmp"}));
}

TEST(SkinsTest, ASkinThatDoesNotLoadShowsTheBuiltInPicture) {
  test_support::TempFolder game(/*enter=*/true);
  game.WriteFile("utils/ravelinskins/broken.bmp", "not a bitmap");
  test_support::MemoryWindowSettings settings(
      Settings{{"Skin", "Random"}, {"Random Skin", "x.bmp"}});
  test_support::RecordingSkinDisplay display;
  // This must equal, byte for byte, the folder text passed below followed by the listed file name,
  // or the display would load the skin.
  display.unloadable = {"utils\\ravelinskins\\broken.bmp"};
  ChooseStartupSkin(settings, "utils\\ravelinskins\\", display, [] { return 0; });
  EXPECT_EQ(display.calls,
            (std::vector<std::string>{"fail utils\\ravelinskins\\broken.bmp", "show built-in"}));
  // The drawn name is stored only after a successful load, so the earlier one survives.
  EXPECT_EQ(settings.values["Random Skin"], "x.bmp");
}

}  // namespace
}  // namespace ravelin
