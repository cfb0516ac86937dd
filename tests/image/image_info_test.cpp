// Image formats and sizes: images made by ffmpeg, headers built here for the forms ffmpeg does
// not write, and every cut and many damaged copies of them, which must give the right size or
// none.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "image/image_info.h"
#include "image/picture_types.h"
#include "picture_files.h"

namespace zolmp3::test {
namespace {

using image::ImageSize;

// Turns a missing size into text as well, so the tests can compare results with plain strings and
// a failure prints something readable.
std::string Shown(const std::optional<ImageSize>& size) {
  if (!size) return "none";
  return std::to_string(size->width) + "x" + std::to_string(size->height);
}

std::optional<ImageSize> SizeOf(const Bytes& bytes) {
  return image::SizeOfImage(id3v2::View(bytes));
}

// A cut image gives its size only while its header is whole, and a damaged one never reads past
// its bytes (the sanitizer builds check that) nor gives a size of 0.
void ExpectCutsAndDamageAreSafe(const std::string& what, const Bytes& image,
                                const std::optional<ImageSize>& whole) {
  for (std::size_t length = 0; length < image.size(); ++length) {
    // Each cut is a vector of its own length, not a view into the whole image, so that a read past
    // the cut leaves the allocation and a sanitizer can see it.
    const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
    const std::optional<ImageSize> size = SizeOf(cut);
    // Finding no size in a cut is fine, finding another one is not. If the whole image has none, a
    // cut that gives a size fails too.
    if (size) {
      EXPECT_EQ(Shown(size), Shown(whole)) << what << " cut to " << length << " bytes";
    }
  }
  // The seed is fixed, so a failing byte and value come up again on the next run.
  const Bytes noise = RandomBytes(image.size() * 4, 7);
  for (std::size_t i = 0; i < image.size() && i < 64; ++i) {
    for (std::uint8_t value : {std::uint8_t{0}, std::uint8_t{0xFF}, noise[i]}) {
      // Starts from the intact image each time, so one byte is damaged at a time and the message
      // names the culprit.
      Bytes damaged = image;
      damaged[i] = value;
      const std::optional<ImageSize> size = SizeOf(damaged);
      // The damaged byte may be part of the size itself, so a different result is legitimate; what
      // must not come out is a zero width or height.
      if (size) {
        EXPECT_GT(size->width, 0u) << what << " with byte " << i << " set to " << int{value};
        EXPECT_GT(size->height, 0u) << what << " with byte " << i << " set to " << int{value};
      }
    }
  }
}

TEST(ImageInfo, ImagesMadeByFfmpeg) {
  if (!HavePictureTools()) GTEST_SKIP() << "ffmpeg missing";
  struct Case {
    std::string extension;
    std::string args;
    int width;
    int height;
    std::string mime;
    // False where the format is recognised by its MIME type but no size is read from it, as for
    // TIFF here.
    bool sized;
  };
  // Widths such as 300 and 260 need two bytes, so a reader that swaps the byte order or drops the
  // high byte fails. Lossless and lossy WebP keep their size in different chunks, so both are
  // made.
  const std::vector<Case> cases = {
      {"png", "", 7, 5, "image/png", true},
      {"png", "-pix_fmt gray", 1, 1, "image/png", true},
      {"png", "", 300, 2, "image/png", true},
      {"jpg", "", 7, 5, "image/jpeg", true},
      {"jpg", "-pix_fmt yuvj444p", 33, 17, "image/jpeg", true},
      {"gif", "", 7, 5, "image/gif", true},
      {"gif", "", 260, 3, "image/gif", true},
      {"bmp", "", 7, 5, "image/bmp", true},
      {"bmp", "-pix_fmt rgb555le", 3, 9, "image/bmp", true},
      {"webp", "-lossless 1", 7, 5, "image/webp", true},
      {"webp", "-lossless 0", 33, 17, "image/webp", true},
      {"tiff", "", 7, 5, "image/tiff", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string what =
        c.extension + " " + c.args + " " + std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::optional<Bytes> made = MakeImage(dir, c.extension, c.width, c.height, c.args);
    // Stops the test here, as the lines below dereference the image.
    ASSERT_TRUE(made) << what << ": ffmpeg failed";
    EXPECT_EQ(image::SniffMimeType(id3v2::View(*made)), c.mime) << what;
    const std::optional<ImageSize> expected =
        c.sized ? std::optional<ImageSize>(ImageSize{static_cast<std::uint32_t>(c.width),
                                                     static_cast<std::uint32_t>(c.height)})
                : std::nullopt;
    const std::optional<ImageSize> size = SizeOf(*made);
    EXPECT_EQ(Shown(size), Shown(expected)) << what;
    ExpectCutsAndDamageAreSafe(what, *made, size);
  }
}

// Takes ints so that a list can mix characters with values such as 0xFF, which would be a
// narrowing error in a list of char. Each value is cut to its low byte.
Bytes Of(std::initializer_list<int> values) {
  Bytes bytes;
  for (int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

TEST(ImageInfo, HeadersBuiltByHand) {
  struct Case {
    const char* name;
    Bytes bytes;
    // In the form Shown gives: width "x" height, or "none".
    std::string size;
  };
  // JPEG stores the height first: 0, 20 and 1, 44 give 300x20. BMP is little-endian, and a height
  // of 0xFFFFFFFE is -2, shown as 2; -2^31 has no positive counterpart in 32 bits and gives none.
  // VP8X stores each side less one, so 0x03FF and 0x1F mean 1024x32. The GIF width bytes 2, 1 are
  // 2 + 256 = 258.
  const Case cases[] = {
      // Progressive JPEG (SOF2) behind an APP0 segment, fill bytes and a restart marker.
      {"JPEG SOF2 behind APP0", Of({0xFF, 0xD8, 0xFF, 0xE0, 0, 4,  'J', 'F', 0xFF, 0xFF, 0xD0, 0xFF,
                                    0xC2, 0,    11,   8,    0, 20, 1,   44,  3,    1,    0x11, 0}),
       "300x20"},
      {"JPEG height left to DNL", Of({0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 0, 0, 9, 3, 1, 0x11, 0}),
       "none"},
      {"JPEG scan before any frame",
       Of({0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xC0, 0, 11, 8, 0, 1, 0, 1, 3, 1, 0x11, 0}), "none"},
      {"JPEG DHT is no frame", Of({0xFF, 0xD8, 0xFF, 0xC4, 0, 7, 8, 0, 1, 0, 1, 0xFF, 0xD9}),
       "none"},
      {"JPEG segment length 0", Of({0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 0xFF, 0xC0}), "none"},
      {"JPEG segment past the end", Of({0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0, 0xFF, 0xC0}), "none"},
      {"JPEG junk between segments", Of({0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0x00, 0xFF, 0xC0}), "none"},
      {"PNG without IHDR first", Of({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                     'I',  'D', 'A', 'T', 0,    0,    0,    5,    0, 0, 0, 5}),
       "none"},
      {"PNG width 0", Of({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                          'I',  'H', 'D', 'R', 0,    0,    0,    0,    0, 0, 0, 5}),
       "none"},
      {"PNG 4294967295 wide", Of({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                  'I',  'H', 'D', 'R', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}),
       "4294967295x1"},
      {"BMP top-down (negative height)",
       Of({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,
           0,   40,  0, 0, 0, 4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}),
       "4x2"},
      {"BMP OS/2 core header",
       Of({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 9, 0, 7, 0, 1, 0, 24, 0}),
       "9x7"},
      {"BMP header size 13",
       Of({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0, 9, 0, 7, 0, 1, 0, 24, 0}),
       "none"},
      {"BMP height -2^31",
       Of({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0x80}),
       "none"},
      {"WebP VP8X canvas",
       Of({'R', 'I', 'F', 'F', 0, 0,    0, 0, 'W', 'E',  'B',  'P', 'V',  'P', '8',
           'X', 10,  0,   0,   0, 0x10, 0, 0, 0,   0xFF, 0x03, 0,   0x1F, 0,   0}),
       "1024x32"},
      {"WebP VP8 without start code",
       Of({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8',
           ' ', 10,  0,   0,   0, 0, 0, 0, 0,   0,   0,   7,   0,   5,   0}),
       "none"},
      {"GIF 0 wide", Of({'G', 'I', 'F', '8', '9', 'a', 0, 0, 5, 0}), "none"},
      {"GIF87a", Of({'G', 'I', 'F', '8', '7', 'a', 2, 1, 5, 0}), "258x5"},
      {"no image", Of({'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}), "none"},
      {"nothing", Bytes(), "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(SizeOf(c.bytes)), c.size) << c.name;
    // The cases without a size run through this as well: no cut of them may suddenly give one.
    ExpectCutsAndDamageAreSafe(c.name, c.bytes, SizeOf(c.bytes));
  }
}

// Names are matched without regard to case, and numbers are accepted from 0 to 20. An APE key must
// match in full: "Cover Art" without its bracket is no type.
TEST(ImageInfo, PictureTypeNames) {
  EXPECT_EQ(image::ParsePictureType("front"), 3);
  EXPECT_EQ(image::ParsePictureType("Back"), 4);
  EXPECT_EQ(image::ParsePictureType("artist"), 8);
  EXPECT_EQ(image::ParsePictureType("0"), 0);
  EXPECT_EQ(image::ParsePictureType("20"), 20);
  EXPECT_EQ(image::ParsePictureType("21"), std::nullopt);
  EXPECT_EQ(image::ParsePictureType("-1"), std::nullopt);
  EXPECT_EQ(image::ParsePictureType(""), std::nullopt);
  EXPECT_EQ(image::ParsePictureType("cover"), std::nullopt);
  EXPECT_EQ(image::PictureTypeOfApeKey("COVER ART (FRONT)"), 3);
  EXPECT_EQ(image::PictureTypeOfApeKey("Cover Art (Back)"), 4);
  EXPECT_EQ(image::PictureTypeOfApeKey("Cover Art"), std::nullopt);
  // Takes every entry through its name, its number as text and its APE key. Two entries sharing a
  // name or key would fail, since a lookup gives back one number.
  for (const image::PictureType& type : image::kPictureTypes) {
    EXPECT_EQ(image::ParsePictureType(type.name), type.number) << type.name;
    EXPECT_EQ(image::ParsePictureType(std::to_string(type.number)), type.number);
    EXPECT_EQ(image::PictureTypeOfApeKey(type.ape_key), type.number) << type.ape_key;
  }
}

}  // namespace
}  // namespace zolmp3::test
