/*
 * Gives the window tests their Qt application, settings held in a map and a way to check what a
 * widget paints. Picture brings a widget to one pixel per logical pixel, so that ColourAt and
 * ShowsColour can work in widget coordinates on any screen scale.
 */
#include "ui/window/window_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include "ui/window/test_application.h"

namespace ravelin::test_support {

namespace {

// Makes the application before the first test.
class QtApplication : public ::testing::Environment {
 public:
  void SetUp() override { TestApplication(); }
};

// Registered while statics are initialised, before the tests run; GoogleTest owns and deletes the
// environment.
[[maybe_unused]] ::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace

std::optional<std::string> MemoryWindowSettings::Read(std::string_view name) {
  auto found = values.find(std::string(name));
  if (found == values.end()) return std::nullopt;
  return found->second;
}

bool MemoryWindowSettings::Write(std::string_view name, std::string_view value) {
  values[std::string(name)] = value;
  return true;
}

QImage Picture(QWidget& widget) {
  QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // At a ratio of 2, a 100x50 widget is grabbed as 200x100. The fast scaling blends no pixels, so
  // no new colours appear.
  if (picture.devicePixelRatio() != 1.0) {
    picture = picture.scaled(widget.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  return picture;
}

uint32_t ColourAt(const QImage& picture, int x, int y) {
  QRgb pixel = picture.pixel(x, y);
  return static_cast<uint32_t>(qRed(pixel)) | static_cast<uint32_t>(qGreen(pixel)) << 8 |
         static_cast<uint32_t>(qBlue(pixel)) << 16;
}

bool ShowsColour(const QImage& picture, uint32_t colour, uint32_t background) {
  auto channel = [](uint32_t value, int shift) {
    return static_cast<int>((value >> shift) & 0xFF);
  };
  int strongest = 0;
  // The channel in which the two colours differ most measures coverage most finely.
  for (int shift : {0, 8, 16}) {
    if (std::abs(channel(colour, shift) - channel(background, shift)) >
        std::abs(channel(colour, strongest) - channel(background, strongest))) {
      strongest = shift;
    }
  }
  int span = channel(colour, strongest) - channel(background, strongest);
  // Equal colours cannot be told apart, and the division below needs a span other than 0.
  if (span == 0) return false;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      uint32_t pixel = ColourAt(picture, x, y);
      // Black on white has a span of -255, so a pixel of 100 gives -155 / -255, about 0.61
      // covered.
      double cover =
          static_cast<double>(channel(pixel, strongest) - channel(background, strongest)) / span;
      if (cover < 0.5) continue;
      bool on_the_way = true;
      for (int shift : {0, 8, 16}) {
        double expected = channel(background, shift) +
                          cover * (channel(colour, shift) - channel(background, shift));
        // The other channels must have moved by the same share, within 32 steps.
        if (std::abs(channel(pixel, shift) - expected) > 32) on_the_way = false;
      }
      if (on_the_way) return true;
    }
  }
  return false;
}

bool SaveScreenshot(const QImage& picture, const QString& name) {
  QString folder = RAVELIN_WINDOW_SCREENSHOTS;
  QDir().mkpath(folder);
  return picture.save(folder + "/" + name + ".png");
}

}  // namespace ravelin::test_support
