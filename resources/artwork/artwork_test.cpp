// The window's pictures as the window uses them: each opens from the program's
// resources at the size its control takes, the strips have three frames that
// differ, and every background keeps the log, the bars, the labels and the
// logos where the window puts them. Built-in image formats need no
// application object, so the tests run without a display.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Picture {
  const char* name;
  int width;
  int height;
  bool strip;  // three frames side by side
};

constexpr Picture kPictures[] = {
    {"background.bmp", 618, 447, false},  {"update_button.bmp", 360, 30, true},
    {"scroll_up.bmp", 54, 18, true},      {"scroll_down.bmp", 54, 18, true},
    {"thumb.bmp", 36, 6, true},           {"minimise_up.bmp", 16, 16, false},
    {"minimise_down.bmp", 16, 16, false}, {"close_up.bmp", 16, 16, false},
    {"close_down.bmp", 16, 16, false},    {"icon.png", 256, 256, false},
    {"icon_32.png", 32, 32, false},
};

QString ResourcePath(const char* name) { return QString(":/ravelin/") + name; }

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

uint32_t LittleEndian(const QByteArray& bytes, int offset, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  }
  return value;
}

std::vector<QImage> Frames(const QImage& strip) {
  const int width = strip.width() / 3;
  return {strip.copy(0, 0, width, strip.height()), strip.copy(width, 0, width, strip.height()),
          strip.copy(2 * width, 0, width, strip.height())};
}

TEST(ArtworkTest, EveryPictureOpensFromTheResourcesAtItsSize) {
  for (const Picture& picture : kPictures) {
    SCOPED_TRACE(picture.name);
    const QImage image(ResourcePath(picture.name));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), picture.width);
    EXPECT_EQ(image.height(), picture.height);
  }
}

// The window loads bitmaps as 24-bit device-independent bitmaps, the skins
// from the files a player drops into the skins folder.
TEST(ArtworkTest, BitmapsAreUncompressed24BitFiles) {
  std::vector<QString> paths = {QString(RAVELIN_ARTWORK_DIR) + "/skins/updaterbkgnd1.bmp",
                                QString(RAVELIN_ARTWORK_DIR) + "/skins/updaterbkgnd2.bmp"};
  for (const Picture& picture : kPictures) {
    if (QString(picture.name).endsWith(".bmp")) paths.push_back(ResourcePath(picture.name));
  }
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    const QByteArray bytes = ReadAll(path);
    ASSERT_GE(bytes.size(), 54);
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    EXPECT_EQ(LittleEndian(bytes, 2, 4), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(LittleEndian(bytes, 14, 4), 40u) << "information header";
    EXPECT_EQ(LittleEndian(bytes, 28, 2), 24u) << "bits per pixel";
    EXPECT_EQ(LittleEndian(bytes, 30, 4), 0u) << "compression";
  }
}

// Normal, pressed and hover each show their own frame.
TEST(ArtworkTest, EachStripHasThreeDifferentFrames) {
  for (const Picture& picture : kPictures) {
    if (!picture.strip) continue;
    SCOPED_TRACE(picture.name);
    const QImage strip(ResourcePath(picture.name));
    ASSERT_EQ(strip.width() % 3, 0);
    const std::vector<QImage> frames = Frames(strip);
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_NE(frames[0], frames[2]);
    EXPECT_NE(frames[1], frames[2]);
  }
}

// The strips are loaded with their three 3D greys replaced by the system's
// colours; a pixel of exactly one of those greys would change colour.
TEST(ArtworkTest, StripsHoldNoneOfTheGreysThatLoadingReplaces) {
  const QColor replaced[] = {QColor(128, 128, 128), QColor(192, 192, 192), QColor(223, 223, 223)};
  for (const Picture& picture : kPictures) {
    if (!picture.strip) continue;
    SCOPED_TRACE(picture.name);
    const QImage strip(ResourcePath(picture.name));
    for (int y = 0; y < strip.height(); ++y) {
      for (int x = 0; x < strip.width(); ++x) {
        for (const QColor& grey : replaced) {
          ASSERT_NE(strip.pixelColor(x, y), grey) << "at " << x << "," << y;
        }
      }
    }
  }
}

// The thumb's middle piece is copied down the thumb every second row,
// overlapping itself, so that any difference between its rows would stripe it.
TEST(ArtworkTest, ThumbMiddlePieceIsTheSameInEveryRow) {
  const QImage middle = Frames(QImage(ResourcePath("thumb.bmp")))[1];
  ASSERT_FALSE(middle.isNull());
  for (int y = 1; y < middle.height(); ++y) {
    EXPECT_EQ(middle.copy(0, y, middle.width(), 1), middle.copy(0, 0, middle.width(), 1))
        << "row " << y;
  }
}

TEST(ArtworkTest, IconsAreOpaqueInTheMiddleAndClearInTheCorners) {
  for (const char* name : {"icon.png", "icon_32.png"}) {
    SCOPED_TRACE(name);
    const QImage icon(ResourcePath(name));
    ASSERT_TRUE(icon.hasAlphaChannel());
    const int last = icon.width() - 1;
    const std::pair<int, int> corners[] = {{0, 0}, {last, 0}, {0, last}, {last, last}};
    for (const auto& [x, y] : corners) {
      EXPECT_EQ(icon.pixelColor(x, y).alpha(), 0) << "at " << x << "," << y;
    }
    EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2).alpha(), 255);
  }
}

// A background is drawn centred on the window, with the division truncated
// toward zero; a larger one is cropped on every side. Window pixel (x, y) shows
// the picture's (x - left, y - top).
class WindowView {
 public:
  explicit WindowView(const QImage& picture)
      : picture_(picture), left_((618 - picture.width()) / 2), top_((447 - picture.height()) / 2) {}

  QColor At(int x, int y) const { return picture_.pixelColor(x - left_, y - top_); }

  // The number of pixels of the window's rectangle (right and bottom
  // inclusive) whose colour the predicate accepts.
  template <typename Predicate>
  int Count(const QRect& area, Predicate accepts) const {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) count += accepts(At(x, y)) ? 1 : 0;
    }
    return count;
  }

 private:
  QImage picture_;
  int left_;
  int top_;
};

QRect Span(int left, int top, int right, int bottom) {
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

TEST(ArtworkTest, BackgroundsKeepTheWindowsLayout) {
  const QString folder = QString(RAVELIN_ARTWORK_DIR) + "/skins/";
  const struct {
    QString path;
    int width;
    int height;
  } backgrounds[] = {{ResourcePath("background.bmp"), 618, 447},
                     {folder + "updaterbkgnd1.bmp", 618, 447},
                     {folder + "updaterbkgnd2.bmp", 700, 500}};
  for (const auto& background : backgrounds) {
    SCOPED_TRACE(background.path.toStdString());
    const QImage picture(background.path);
    ASSERT_FALSE(picture.isNull());
    ASSERT_EQ(picture.size(), QSize(background.width, background.height));
    const WindowView window(picture);

    // Between the controls of the log and the bars the picture shows their own
    // dark blue, so that no seam of another colour appears.
    const QColor well(0, 0, 20);
    for (const QRect& area : {Span(21, 270, 601, 397), Span(21, 254, 600, 265)}) {
      EXPECT_EQ(window.Count(area, [&](const QColor& colour) { return colour != well; }), 0)
          << "in " << area.left() << "," << area.top() << " to " << area.right() << ","
          << area.bottom();
    }
    // White labels stay readable: the game's version in the title strip and
    // the updater's beside the buttons lie on dark stone.
    for (const QRect& area : {Span(19, 14, 443, 29), Span(216, 416, 340, 433)}) {
      EXPECT_EQ(window.Count(area, [](const QColor& colour) { return colour.lightness() >= 80; }),
                0)
          << "in " << area.left() << "," << area.top() << " to " << area.right() << ","
          << area.bottom();
    }
    // The two logo hot-spots lie over the painted gold emblems.
    for (const QRect& area : {Span(19, 405, 125, 435), Span(135, 400, 169, 438)}) {
      const int gold = window.Count(area, [](const QColor& colour) {
        return colour.red() > 150 && colour.red() > colour.blue() + 60;
      });
      EXPECT_GT(gold, area.width() * area.height() / 8)
          << "in " << area.left() << "," << area.top() << " to " << area.right() << ","
          << area.bottom();
    }
  }
}

}  // namespace
