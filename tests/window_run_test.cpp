// Whole update runs in the updater's window, as a player makes them with the
// mouse: the real window and its front end, the updater's logic and a patch
// host on loopback in a private network. The window shows the run's coloured
// lines, moves its bars, turns its buttons busy and back, asks the offer of
// optional content in its own box, and stops a run at the first Cancel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/registry_window_settings.h"
#include "app/updater_app.h"
#include "core/app_context.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "tests/support/game_patch_host.h"
#include "tests/support/installation.h"
#include "tests/support/patch_host.h"
#include "tests/support/private_network.h"
#include "tests/support/whole_file.h"
#include "ui/window/bar_meter.h"
#include "ui/window/hover_button.h"
#include "ui/window/link_label.h"
#include "ui/window/log_view.h"
#include "ui/window/offer_dialog.h"
#include "ui/window/test_application.h"
#include "ui/window/updater_window.h"
#include "ui/window/window_ui.h"

namespace ravelin {
namespace {

namespace fs = std::filesystem;
using test_support::FileTree;

const test_support::UpdaterFiles kUpdaterFiles{RAVELIN_PROGRAM, RAVELIN_STUB,
                                               RAVELIN_PATCH_LIBRARY};

// One line of the window's log: its text and its colour (0x00BBGGRR).
struct Line {
  std::string text;
  Colour colour;
  bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* out) {
  *out << "{\"" << line.text << "\", 0x" << std::hex << line.colour << std::dec << "}";
}

// The log as the window shows it: a line per paragraph, in the colour of its
// text.
std::vector<Line> ShownLog(LogView& log) {
  std::vector<Line> lines;
  for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next()) {
    QColor colour = block.begin().atEnd()
                        ? QColor(Qt::white)
                        : block.begin().fragment().charFormat().foreground().color();
    Colour bgr = static_cast<Colour>(colour.red()) | static_cast<Colour>(colour.green()) << 8 |
                 static_cast<Colour>(colour.blue()) << 16;
    lines.push_back({block.text().toStdString(), bgr});
  }
  return lines;
}

// Keeps `widget`'s picture as RAVELIN_WINDOW_SCREENSHOTS/<name>.png, for a
// look at the window in the middle of a run.
void SaveScreenshot(QWidget& widget, const QString& name) {
  fs::create_directories(RAVELIN_WINDOW_SCREENSHOTS);
  EXPECT_TRUE(widget.grab().save(QString(RAVELIN_WINDOW_SCREENSHOTS) + "/" + name + ".png"));
}

// True when `wanted` appear in `lines` in their order, others between them.
bool InOrder(const std::vector<Line>& lines, const std::vector<Line>& wanted) {
  size_t next = 0;
  for (const Line& line : lines) {
    if (next < wanted.size() && line == wanted[next]) ++next;
  }
  return next == wanted.size();
}

// The game's files, without what the updater keeps for itself.
FileTree GameFiles(const std::string& folder) {
  FileTree tree = test_support::ReadTree(folder);
  std::erase_if(tree, [](const auto& file) {
    const std::string& name = file.first;
    return name.starts_with("temp/") || name.starts_with("logs/") || name.starts_with("utils/") ||
           name.starts_with("modules/") || name == "ravelin.exe" || name == "Patchw32.dll";
  });
  return tree;
}

// An English game at 1.03 with the updater as a publisher ships it, and a
// patch host on 127.0.0.1 offering 1.04 and one optional package. The test
// process is the updater: its window, its front end and its logic, on the
// machine's clock.
class WindowRunTest : public ::testing::Test {
 protected:
  WindowRunTest() {
    test_support::GameFolderOptions options;
    options.private_build = "";
    test_support::MakeGameVersions(old_game_.path(), new_game_.path(), options);
    test_support::WriteTree(game_.path(), test_support::ReadTree(old_game_.path()));
    test_support::InstallUpdater(game_, kUpdaterFiles);
    host_.WriteFile("zarnoth/xq_pc_autopatch.txt",
                    test_support::CurrentAutopatcherManifest(kUpdaterFiles));
    test_support::PublishGamePatch(old_game_.path(), new_game_.path(), host_.root(), {});
    test_support::PublishOptionalContent(
        host_.root(), {{.key_file = "harbour.mod",
                        .name = "The Harbour",
                        .members = {{"modules/harbour.mod", "the harbour module"}},
                        .md5 = ""}});
    settings_ = std::make_unique<RegistryWindowSettings>(context_);
    window_ = std::make_unique<UpdaterWindow>(
        context_, *settings_, [this](const std::string& address) { opened_.push_back(address); });
    port_.SetView(window_.get());
  }
  ~WindowRunTest() override { port_.SetView(nullptr); }

  // Runs the updater's window until it closes, calling `step` every 10 ms
  // on the GUI thread meanwhile, with the window and the box open over it,
  // if any. Gives up after 60 s.
  void Run(const std::function<void(QWidget* box)>& step) {
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (++ticks_ > 6000) {
        ADD_FAILURE() << "the window did not close within 60 s";
        window_->cancel_button()->click();
        return;
      }
      step(QApplication::activeModalWidget());
    });
    timer.start();
    UpdaterApp app(context_);
    status_ = app.Run(MakeCommandLine("ravelin.exe", {}));
  }

  std::vector<Line> Log() { return ShownLog(*window_->log_view()); }
  bool Shows(const Line& line) {
    std::vector<Line> log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  static void Click(HoverButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
  }

  QApplication& application_ = test_support::TestApplication();
  test_support::ScopedEnvironment patch_host_name_{"RAVELIN_PATCH_HOST", "127.0.0.1"};
  test_support::TempFolder old_game_, new_game_;
  test_support::TestInstallation install_;
  const test_support::TempFolder& game_ = install_.game();
  test_support::LanInterface lan_{"198.18.0.1/15"};
  test_support::PatchHost host_;
  WindowUserInterface port_;
  AppContext context_{install_.Services(port_, SystemClock())};
  std::unique_ptr<RegistryWindowSettings> settings_;
  std::unique_ptr<UpdaterWindow> window_;
  std::vector<std::string> opened_;
  int ticks_ = 0;
  int status_ = -1;
};

TEST_F(WindowRunTest, AnUpdateRunInTheWindow) {
  enum class Stage { kIdle, kRunning, kOffered, kDone } stage = Stage::kIdle;
  bool busy_seen = false;
  int32_t main_bar_highest = 0;
  int32_t detail_bar_highest = 0;
  Run([&](QWidget* box) {
    BarMeter* main_bar = window_->bar(ProgressBarId::kMain);
    BarMeter* detail_bar = window_->bar(ProgressBarId::kDetail);
    main_bar_highest = std::max(main_bar_highest, main_bar->state().position);
    detail_bar_highest = std::max(detail_bar_highest, detail_bar->state().position);
    switch (stage) {
      case Stage::kIdle:
        EXPECT_TRUE(window_->update_button()->isEnabled());
        EXPECT_EQ(window_->cancel_button()->text(), "Close");
        Click(window_->update_button());
        stage = Stage::kRunning;
        return;
      case Stage::kRunning:
        if (!window_->update_button()->isEnabled() && window_->cancel_button()->text() == "Cancel")
          busy_seen = true;
        if (auto* offer = dynamic_cast<OfferDialog*>(box)) {
          // The run waits on the offer: the window as it stands mid-update.
          SaveScreenshot(*window_, "window-mid-update");
          SaveScreenshot(*offer, "offer-dialog");
          QTest::keyClick(offer, Qt::Key_Return);
          stage = Stage::kOffered;
        }
        return;
      case Stage::kOffered:
        // The worker gives the buttons back after its last line: the run
        // is over once both show.
        if (Shows({"Done", kGreen}) && window_->cancel_button()->text() == "Close") {
          SaveScreenshot(*window_, "window-after-update");
          stage = Stage::kDone;
          Click(window_->cancel_button());
        }
        return;
      case Stage::kDone:
        return;
    }
  });
  EXPECT_EQ(stage, Stage::kDone);
  EXPECT_TRUE(busy_seen) << "Update greyed and Cancel captioned so while the run went on";
  EXPECT_TRUE(InOrder(Log(), {{"Your game version is: 1.03 English", kWhite},
                              {"Pinging:  127.0.0.1", kWhite},
                              {"Downloading  xq_pc_english_from103_to104.zip 17 KB", kWhite},
                              {"Patching File  zarnoth.exe", kWhite},
                              {"Your game has been successfully patched.", kGreen},
                              {"Your game version is: 1.04 English", kWhite},
                              {"The Harbour", kWhite},
                              {"The new package \"The Harbour\" has been installed.", kGreen},
                              {"Done", kGreen}}))
      << ::testing::PrintToString(Log());
  EXPECT_GT(main_bar_highest, 0) << "the lower bar moved";
  EXPECT_GT(detail_bar_highest, 0) << "the upper bar moved";
  EXPECT_EQ(window_->label(WindowText::kGameVersionLabel)->text(),
            "Your game version is: 1.04 English");
  EXPECT_EQ(GameFiles(game_.path()), GameFiles(new_game_.path()));
  EXPECT_EQ(test_support::ReadWholeFile(game_.Path("modules/harbour.mod")), "the harbour module");
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(window_->isHidden()) << "closed with the Close button";
}

TEST_F(WindowRunTest, CancelOnceStopsTheRunTwiceClosesTheWindow) {
  enum class Stage { kIdle, kStopping, kStopped } stage = Stage::kIdle;
  Run([&](QWidget*) {
    switch (stage) {
      case Stage::kIdle:
        // Cancel right after Update, before the run can reach its end.
        Click(window_->update_button());
        Click(window_->cancel_button());
        stage = Stage::kStopping;
        return;
      case Stage::kStopping:
        if (window_->update_button()->isEnabled() && window_->cancel_button()->text() == "Close") {
          EXPECT_TRUE(window_->isVisible()) << "the first Cancel only stops the run";
          stage = Stage::kStopped;
          Click(window_->cancel_button());
        }
        return;
      case Stage::kStopped:
        return;
    }
  });
  EXPECT_EQ(stage, Stage::kStopped);
  EXPECT_TRUE(window_->isHidden());
  EXPECT_EQ(GameFiles(game_.path()), GameFiles(old_game_.path())) << "the game stays at 1.03";
}

}  // namespace
}  // namespace ravelin
