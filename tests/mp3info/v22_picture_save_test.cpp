// A picture read from an ID3v2.2 tag is written by a save as an ID3v2.3 picture that other
// readers read: a MIME type where ID3v2.2 has a three-letter image format.
#include <gtest/gtest.h>
#include <id3/tag.h>

#include <string>

#include "Mp3Info.h"
#include "fixtures.h"
#include "picture_files.h"

namespace zolmp3::test {
namespace {

// The bytes are copied by the string's length with no terminating zero added, so the frame bodies
// below put in their own.
Bytes Chars(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(V22PictureSave, IsReadBackByMutagenWithItsMimeTypeAndBytes) {
  if (!HavePictureTools()) GTEST_SKIP() << "mutagen or the encoders are missing";
  // Only the leading signature is real; random bytes follow it. `unknown` gets no signature, which
  // leaves its format letters as the one clue to the type.
  const Bytes png = Concat({Chars("\x89PNG\r\n\x1A\n"), RandomBytes(9000, 31)});
  const Bytes jpeg = Concat({{0xFF, 0xD8, 0xFF, 0xE0}, RandomBytes(9000, 32)});
  const Bytes unknown = RandomBytes(9000, 33);
  struct Case {
    const char* format;  // the three letters
    const Bytes& data;
    const char* mime;  // as written
  };
  // A signature in the data beats the letters: JPG over PNG bytes becomes image/png. Without one
  // the letters decide: JPG gives image/jpeg, and XYZ is lowercased into image/xyz.
  const Case cases[] = {
      {"PNG", png, "image/png"},      {"JPG", jpeg, "image/jpeg"},
      {"JPG", unknown, "image/jpeg"}, {"JPG", png, "image/png"},  // the bytes say
      {"XYZ", unknown, "image/xyz"},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    const auto path = dir.File(std::string("v22_") + c.format + ".mp3");
    // The ID3v2.2 picture body in order: encoding 0, three format letters with no terminator,
    // picture type 4, the description, its closing zero, then the data.
    const Bytes pic = Concat({{0}, Chars(c.format), {4}, Chars("Back"), {0}, c.data});
    WriteFile(path,
              Concat({Id3v2TagWithBody(Concat({Id3v2Frame(2, "TT2", Concat({{0}, Chars("Old")})),
                                               Id3v2Frame(2, "PIC", pic)}),
                                       2),
                      Frames(MakeFrameSpec(1, 3, 128000, 44100, 1), 20)}));
    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << path;
    ID3_Frame* title = info.GetID3Tag()->Find(ID3FID_TITLE);
    ASSERT_NE(title, nullptr) << path;
    title->GetField(ID3FN_TEXT)->Set("New");
    ASSERT_EQ(info.SaveMp3(Wide(path), 0), 1) << path;

    const OracleView read = ReadWithMutagen(path);
    ASSERT_TRUE(read.ok) << path << ": mutagen: " << read.error;
    ASSERT_EQ(read.pictures.size(), 1u) << path;
    const OraclePicture& picture = read.pictures[0];
    EXPECT_EQ(picture.mime_type.value_or("<none>"), c.mime) << path << ": MIME type";
    EXPECT_EQ(picture.type, 4) << path << ": picture type";
    EXPECT_EQ(picture.description, "Back") << path;
    // Compared as a bool so that a mismatch prints the two sizes, not 9000 bytes.
    EXPECT_TRUE(picture.data == c.data) << path << ": the picture's bytes differ ("
                                        << picture.data.size() << " of " << c.data.size() << ")";
  }
}

}  // namespace
}  // namespace zolmp3::test
