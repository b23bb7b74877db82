/*
 * Checks how stored text becomes a window placement, when that placement is replaced by a centred
 * one, what is logged on the way and what is written back. Each test fills an in-memory settings
 * object, calls the rule and compares whole structures. The fixture is built afresh for each test,
 * but the cases of a table share one settings object, so each loop resets what it depends on.
 */
#include "ui/rules/window_placement.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/fake_clock.h"
#include "tests/support/recording_ui.h"
#include "tests/support/test_services.h"

namespace ravelin {
namespace {

using test_support::Line;

// Settings kept in memory; a failing one refuses every write.
class MemorySettings : public WindowSettings {
 public:
  std::optional<std::string> Read(std::string_view name) override {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  bool Write(std::string_view name, std::string_view value) override {
    // The refusal comes before the map is touched, so a failed write leaves the old value, as the
    // interface promises.
    if (refuse_writes) return false;
    values[std::string(name)] = value;
    return true;
  }
  std::map<std::string, std::string> values;
  bool refuse_writes = false;
};

class WindowPlacementTest : public ::testing::Test {
 protected:
  test_support::TestServices services_;
  test_support::RecordingUserInterface ui_;
  test_support::FakeClock clock_;
  // Built from the three members above, which must stay declared before it because members are
  // initialised in declaration order.
  AppContext context_{services_.For(ui_, clock_)};
  MemorySettings settings_;
};

TEST_F(WindowPlacementTest, PositionIsReadAsTheCLibraryReadsNumbers) {
  struct Case {
    std::optional<std::string> position;
    int32_t x, y;
  };
  // The last case overruns 32 bits both ways and stops at each limit. The smallest value is
  // written as -2147483647 - 1 because 2147483648 does not fit an int literal.
  const Case kCases[] = {
      {std::nullopt, 0, 0},
      {"10,20", 10, 20},
      {"-5,100", -5, 100},
      {" +7, -8", 7, -8},
      {"12", 12, 0},
      {",9", 0, 9},
      {"", 0, 0},
      {"abc,def", 0, 0},
      {"30px,40,50", 30, 40},
      {"99999999999,-99999999999", 2147483647, -2147483647 - 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.position.value_or("(missing)"));
    // Without this the missing-position case could see a position left by an earlier one.
    settings_.values.clear();
    if (c.position) settings_.values["Window Position"] = *c.position;
    // A stored size that differs from the window's shows that it has no effect on the result.
    settings_.values["Window Size"] = "1,2";
    EXPECT_EQ(LoadWindowPlacement(settings_), (WindowPlacement{c.x, c.y, 618, 447}));
  }
}

TEST_F(WindowPlacementTest, WindowGoesWhereItWasWhenItFitsTheWorkArea) {
  const Rect kWorkArea{0, 0, 1024, 738};
  struct Case {
    const char* position;
    const char* size;
    bool centre;
    WindowPlacement placement;
  };
  // (1024 - 618) / 2 = 203, and (738 - 447) / 2 = 145.5, cut to 145.
  const WindowPlacement kCentred{203, 145, 618, 447};
  // The furthest corner that fits is 1024 - 618 = 406 and 738 - 447 = 291; one pixel more on
  // either axis centres the window.
  const Case kCases[] = {
      {"10,20", "618,447", false, {10, 20, 618, 447}},
      {"10,20", "2000,3000", false, {10, 20, 618, 447}},
      {"10,20", "junk", false, {10, 20, 618, 447}},
      {"-5,100", "618,447", true, kCentred},
      {"10,-1", "618,447", true, kCentred},
      {"406,291", "618,447", false, {406, 291, 618, 447}},
      {"407,291", "618,447", true, kCentred},
      {"406,292", "618,447", true, kCentred},
      {"0,0", "0,0", false, {0, 0, 618, 447}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.position);
    settings_.values = {{"Window Position", c.position}, {"Window Size", c.size}};
    EXPECT_EQ(RestoreWindowPlacement(context_, settings_, kWorkArea),
              (PlacementDecision{c.centre, c.placement}));
  }
}

TEST_F(WindowPlacementTest, AWorkAreaAwayFromTheCornerCentresAMissingPlacement) {
  // Nothing is stored, so the position reads as 0,0, which lies above the area's top of 40 and
  // does not fit. Centring gives x = 662 / 2 = 331 and y = 40 + 537 / 2 = 308.
  PlacementDecision decision = RestoreWindowPlacement(context_, settings_, {0, 40, 1280, 1024});
  EXPECT_EQ(decision, (PlacementDecision{true, {331, 308, 618, 447}}));
}

TEST_F(WindowPlacementTest, TheStoredValuesAreToldInDebugLines) {
  settings_.values = {{"Window Position", "-5,100"}, {"Window Size", "1,1"}};
  (void)RestoreWindowPlacement(context_, settings_, {0, 0, 1024, 738});
  EXPECT_TRUE(ui_.log.empty()) << "debug lines are hidden while Debug is off";
  context_.flags.Debug = true;
  (void)RestoreWindowPlacement(context_, settings_, {0, 0, 1024, 738});
  // The width and height are the window's own, not the stored "1,1". The lines come from the
  // second call alone, as the first logged nothing.
  std::vector<test_support::RecordingUserInterface::LogEntry> expected = {
      Line("Left = -5", kYellow), Line("Top = 100", kYellow), Line("Width = 618", kYellow),
      Line("Height = 447", kYellow)};
  EXPECT_EQ(ui_.log, expected);
}

TEST_F(WindowPlacementTest, PlacementIsStoredAsTwoPairs) {
  SaveWindowPlacement(settings_, {-20, 35, 618, 447});
  std::map<std::string, std::string> expected = {{"Window Position", "-20,35"},
                                                 {"Window Size", "618,447"}};
  EXPECT_EQ(settings_.values, expected);
  settings_.refuse_writes = true;
  // Both writes are refused, so the map must still hold the first placement.
  SaveWindowPlacement(settings_, {1, 2, 618, 447});
  EXPECT_EQ(settings_.values, expected);
}

}  // namespace
}  // namespace ravelin
