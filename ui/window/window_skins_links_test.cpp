// The main window's skins, its settings menu and its configurable links,
// in a game folder that is the current folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "tests/support/fake_clock.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_services.h"
#include "ui/window/link_label.h"
#include "ui/window/updater_window.h"
#include "ui/window/window_test_support.h"

namespace ravelin {
namespace {

// Each test gets a fresh game folder and a window on it, with a counting logic attached. The tests
// drive the window directly through its own methods and real Qt events, then look at the window,
// the stored settings or the opened addresses. No RunMainWindow takes part, so a test calls
// FinishInitialisation or ShowWindow itself when it needs them.
class WindowSkinsAndLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_.MakeFolder("utils/ravelinskins");
    window_.AttachLogic(&logic_);
  }

  // Every skin is a copy of the same demo bitmap, so only its name tells it apart. QFile::copy
  // neither makes folders nor overwrites: SetUp must have made the folder, and a name can be added
  // once per test.
  void AddSkin(const std::string& name) {
    ASSERT_TRUE(QFile::copy(RAVELIN_DEMO_SKINS "/updaterbkgnd1.bmp",
                            QString::fromStdString(game_.Path("utils/ravelinskins/" + name))));
  }

  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the window can read it.
  void WriteConfig(const std::string& text) {
    std::ofstream(game_.Path("utils/updaterconfig.txt"), std::ios::binary) << text;
  }

  // Right-clicks the window at client `y` and chooses the item `item`. The
  // texts offered at the menu's top level, or none when no menu showed.
  QStringList RightClickAt(int y, const QString& item) {
    QStringList offered;
    QTimer picker;
    // The picker must be running before the event is sent: sendEvent does not return while the
    // menu is open, and only the menu's event loop lets the timer fire. When no menu opens, the
    // timer never gets its turn and the list stays empty.
    QObject::connect(&picker, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      // One choice per click: a later tick must not press a key again while the chosen action
      // runs.
      picker.stop();
      QAction* chosen = nullptr;
      for (QAction* action : menu->actions()) {
        // A separator has an empty text, hence the "" among the expected items.
        offered << action->text();
        if (action->text() == item) chosen = action;
      }
      // Some item must still be chosen after the failure is noted, or the open menu would block
      // the test for good.
      if (!chosen) {
        ADD_FAILURE() << "no item " << item.toStdString();
        chosen = menu->actions().last();
      }
      menu->setActiveAction(chosen);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    picker.start(10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, y),
                            window_.mapToGlobal(QPoint(300, y)));
    QApplication::sendEvent(&window_, &event);
    return offered;
  }

  // Declared before the window, so the folder is destroyed after it.
  test_support::TempFolder game_{true};
  test_support::TestWindow test_window_;
  // The references below are short names for parts of test_window_, which must therefore be
  // declared before them.
  AppContext& context_ = test_window_.context;
  test_support::MemoryWindowSettings& settings_ = test_window_.settings;
  test_support::CountingLogic& logic_ = test_window_.logic;
  std::vector<std::string>& opened_ = test_window_.opened;
  UpdaterWindow& window_ = test_window_.window;
};

// No skin setting is stored and the folder holds one bitmap, so the outcome is certain even if the
// pick is random.
TEST_F(WindowSkinsAndLinksTest, TheFirstRunShowsTheFirstSkin) {
  AddSkin("updaterbkgnd1.bmp");
  window_.ChooseStartupSkin(game_.path() + "/utils/ravelinskins/");
  EXPECT_TRUE(window_.has_background());
  EXPECT_FALSE(window_.built_in_picture_shown());
  EXPECT_EQ(settings_.values["Random Skin"], "updaterbkgnd1.bmp");
}

TEST_F(WindowSkinsAndLinksTest, AMissingSkinLeavesTheBuiltInPicture) {
  settings_.values["Skin"] = "gone.bmp";
  window_.ChooseStartupSkin(game_.path() + "/utils/ravelinskins/");
  EXPECT_FALSE(window_.has_background());
  EXPECT_TRUE(window_.built_in_picture_shown());
}

// The clicks sit on both sides of each edge: 24 and 296 bring no menu, 25 and 295 do.
TEST_F(WindowSkinsAndLinksTest, TheMenuShowsOnlyOverThePicture) {
  window_.ShowWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  EXPECT_TRUE(RightClickAt(24, "Random Skin").isEmpty());
  EXPECT_TRUE(RightClickAt(296, "Random Skin").isEmpty());
  // Nothing was picked by the two clicks outside the picture, so no setting may have been written.
  EXPECT_TRUE(settings_.values.empty());
  QStringList expected = {"Skins",
                          "Default Skin",
                          "Random Skin",
                          "",
                          "Dedicated Internet Connection",
                          "Save Downloaded Patch Files"};
  EXPECT_EQ(RightClickAt(25, "Dedicated Internet Connection"), expected);
  // The setting starts out absent, which counts as off: the first choice stores "1", the second
  // "0".
  EXPECT_EQ(settings_.values["Internet Connect"], "1");
  EXPECT_EQ(RightClickAt(295, "Dedicated Internet Connection"), expected);
  EXPECT_EQ(settings_.values["Internet Connect"], "0");
}

TEST_F(WindowSkinsAndLinksTest, TheMenuTurnsSettingsOverAndChoosesSkins) {
  AddSkin("castle.bmp");
  window_.ShowWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  RightClickAt(100, "Save Downloaded Patch Files");
  EXPECT_EQ(settings_.values["Save Downloaded Patch Files"], "1");
  // The choice must reach the running context as well as the stored settings.
  EXPECT_TRUE(context_.install.keep_patch_files);
  RightClickAt(100, "Save Downloaded Patch Files");
  EXPECT_EQ(settings_.values["Save Downloaded Patch Files"], "0");
  EXPECT_FALSE(context_.install.keep_patch_files);
  RightClickAt(100, "Dedicated Internet Connection");
  EXPECT_EQ(settings_.values["Internet Connect"], "1");

  RightClickAt(100, "Random Skin");
  EXPECT_EQ(settings_.values["Skin"], "Random");
  RightClickAt(100, "Default Skin");
  EXPECT_EQ(settings_.values["Skin"], "Default");
  EXPECT_TRUE(window_.built_in_picture_shown());
  EXPECT_FALSE(window_.has_background());
}

TEST_F(WindowSkinsAndLinksTest, LinksComeFromTheConfigurationFile) {
  // Each link leaves out one colour, link0 its background and link1 its text colour, so the
  // defaults are checked too. The address of link1 is no web address.
  WriteConfig(
      "[Text]\nlink0=Forums\nlink1=Run me\n"
      "[URL]\nlink0=https://forums.veltrik.example/\nlink1=file:///bin/sh\n"
      "[Left]\nlink0=30\nlink1=200\n[Top]\nlink0=40\nlink1=50\n"
      "[Color]\nlink0=255,0,0\n[BGColor]\nlink1=0,0,0\n");
  context_.links_refresh_pending = true;
  window_.FinishInitialisation();
  EXPECT_FALSE(context_.links_refresh_pending);
  const std::vector<LinkLabel*>& links = window_.dynamic_links();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0]->text(), "Forums");
  EXPECT_EQ(links[0]->pos(), QPoint(30, 40));
  EXPECT_EQ(links[0]->size(), QFontMetrics(links[0]->font()).size(Qt::TextSingleLine, "Forums"));
  EXPECT_TRUE(links[0]->font().underline());
  // Colours are 0x00BBGGRR: 255,0,0 would be 0x0000FF, and the label is expected to hold its red
  // one step lower, at 0xFE.
  EXPECT_EQ(links[0]->text_colour(), 0x0000FEu);
  EXPECT_EQ(links[0]->back_colour(), 0xFFFFFFu);
  EXPECT_EQ(links[1]->back_colour(), 0u);
  EXPECT_EQ(links[1]->text_colour(), 0xFEFEFEu);

  window_.ShowWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  QTest::mouseClick(links[0], Qt::LeftButton, {}, QPoint(2, 2));
  QTest::mouseClick(links[1], Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(opened_, std::vector<std::string>{"https://forums.veltrik.example/"})
      << "only web addresses open";
}

// A refresh asked for later (a self-update replaced the file) is carried
// out by the window's next event; a file without links keeps the old ones.
TEST_F(WindowSkinsAndLinksTest, ARefreshFollowsTheFlag) {
  WriteConfig(
      "[Text]\nlink0=News\n[URL]\nlink0=http://n.example/\n[Left]\nlink0=1\n[Top]\nlink0=2\n");
  context_.links_refresh_pending = true;
  window_.FinishInitialisation();
  ASSERT_EQ(window_.dynamic_links().size(), 1u);
  window_.ShowWindow();
  window_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));

  // The file is rewritten before the flag is set, since any event the window handles after that
  // may read it.
  WriteConfig(
      "[Text]\nlink0=Patch notes\n[URL]\nlink0=http://p.example/\n"
      "[Left]\nlink0=5\n[Top]\nlink0=6\n");
  context_.links_refresh_pending = true;
  // The event carries nothing; it only gives the window something to handle. Qt deletes it once
  // delivered.
  QCoreApplication::postEvent(&window_, new QEvent(QEvent::User));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The size is checked first, so the index is valid even if the list is empty for a moment.
        return window_.dynamic_links().size() == 1 &&
               window_.dynamic_links()[0]->text() == "Patch notes";
      },
      10000));

  WriteConfig("nothing here\n");
  context_.links_refresh_pending = true;
  QCoreApplication::postEvent(&window_, new QEvent(QEvent::User));
  // The links are not meant to change here, so the cleared flag is the only sign that the file was
  // read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !context_.links_refresh_pending; }, 10000));
  ASSERT_EQ(window_.dynamic_links().size(), 1u);
  EXPECT_EQ(window_.dynamic_links()[0]->text(), "Patch notes");
}

}  // namespace
}  // namespace ravelin
