// Pictures through the C interface, read back by mutagen: per format a picture is added beside
// the one mutagen wrote, all are removed, and every other field stays as mutagen saw it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "audio_files.h"
#include "library_test.h"
#include "picture_files.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

// A picture as the C interface gives it.
struct LibraryPicture {
  // The value id3tag_picture_type also gives for an index without a picture, so an unfilled entry
  // cannot pass for a real type, which starts at 0.
  int type = -1;
  std::string mime_type;
  std::string description;
  Bytes data;
};

// Copies each picture out of the library, so the result stays usable after the file is closed. The
// indices stay below the count, where the MIME type and description must be non-null to become
// strings.
std::vector<LibraryPicture> LibraryPictures(id3tag_tag_t tag) {
  std::vector<LibraryPicture> pictures;
  for (std::size_t i = 0; i < id3tag_picture_count(tag); ++i) {
    std::size_t size = 0;
    const std::uint8_t* data = id3tag_picture_data(tag, i, &size);
    pictures.push_back(LibraryPicture{id3tag_picture_type(tag, i), id3tag_picture_mime_type(tag, i),
                                      id3tag_picture_description(tag, i),
                                      data == nullptr ? Bytes() : Bytes(data, data + size)});
  }
  return pictures;
}

// Pairs pictures by their bytes, so the library and mutagen may list them in different orders. The
// result points into the given vector and is valid only while that lives unchanged; null means no
// match.
const OraclePicture* WithData(const std::vector<OraclePicture>& pictures, const Bytes& data) {
  for (const OraclePicture& picture : pictures) {
    if (picture.data == data) return &picture;
  }
  return nullptr;
}

// Every picture the library lists is the one mutagen finds with the same bytes.
void ExpectSameAsMutagen(const std::string& what, const std::vector<LibraryPicture>& ours,
                         const OracleView& oracle) {
  // Equal counts come first because the loop looks up the library's pictures only and would not
  // notice an extra one on mutagen's side. A failed ASSERT here leaves this helper, not the test
  // that called it.
  ASSERT_EQ(ours.size(), oracle.pictures.size()) << what << ": picture count";
  for (const LibraryPicture& picture : ours) {
    const OraclePicture* theirs = WithData(oracle.pictures, picture.data);
    ASSERT_NE(theirs, nullptr) << what << ": mutagen has no picture of " << picture.data.size()
                               << " bytes (" << picture.mime_type << ")";
    EXPECT_EQ(picture.type, theirs->type) << what << ": type";
    EXPECT_EQ(picture.description, theirs->description) << what << ": description";
    // mutagen gives no MIME type for some pictures; then there is nothing to compare the library's
    // with.
    if (theirs->mime_type) {
      EXPECT_EQ(picture.mime_type, *theirs->mime_type) << what << ": MIME";
    }
  }
}

class PicturesOfFormat : public ::testing::TestWithParam<PictureFormat> {};

// The file goes back and forth: mutagen writes a cover, the library lists it, adds a second
// picture and saves, mutagen reads both, the library removes them and saves, and mutagen reads
// once more. Each library step uses its own handle, closed before mutagen reads.
TEST_P(PicturesOfFormat, AddedPictureReadsBackAndRemovalLeavesTheRest) {
  if (!HavePictureTools()) GTEST_SKIP() << "ffmpeg, sox, lame or python3-mutagen missing";
  const PictureFormat& format = GetParam();
  TempDir dir;
  const auto made = MakeTaggedFile(format, dir, "tagged." + format.extension);
  ASSERT_TRUE(made) << format.name << ": file not made";
  const fs::path path = *made;
  const std::string what = format.name + " file " + path.string();
  // The baseline for the rest of the test: its other fields are compared after the add and again
  // after the removal.
  const OracleView before = ReadWithMutagen(path);
  ASSERT_TRUE(before.ok) << what << ": mutagen: " << before.error;
  // Exactly one cover is needed, since pictures[0] is used below as the old cover.
  ASSERT_EQ(before.pictures.size(), 1u) << what << ": mutagen's own cover";
  {
    OpenFile file = Open(path);
    ASSERT_TRUE(file) << what << ": open";
    ExpectSameAsMutagen(what + ", as mutagen wrote it", LibraryPictures(id3tag_get_tag(file.get())),
                        before);
  }

  const std::optional<Bytes> png = MakeImage(dir, "png", 8, 6);
  ASSERT_TRUE(png) << "ffmpeg made no PNG";
  // These three bytes are U+2603 in UTF-8, so a format that keeps descriptions has to store this
  // one in an encoding wider than Latin-1.
  const std::string description = "back \xE2\x98\x83";  // a snowman: not Latin-1
  {
    OpenFile file = Open(path);
    ASSERT_TRUE(file) << what << ": open";
    id3tag_tag_t tag = id3tag_get_tag(file.get());
    // Type 4 is the back cover in ID3v2's numbering, which tells it from the front cover, type 3,
    // where a format keeps types.
    ASSERT_EQ(
        id3tag_add_picture(tag, 4, "image/png", description.c_str(), png->data(), png->size()), 1)
        << what << ": add";
    // The list shows the new picture beside the cover at once, without a save or a reopen.
    ASSERT_EQ(id3tag_picture_count(tag), 2u) << what << ": listed before the save";
    ASSERT_EQ(id3tag_save(file.get()), 1) << what << ": save";
  }
  const OracleView added = ReadWithMutagen(path);
  ASSERT_TRUE(added.ok) << what << ": mutagen after the add: " << added.error;
  EXPECT_EQ(added.others, before.others) << what << ": other fields after the add";
  ASSERT_EQ(added.pictures.size(), 2u) << what << ": pictures after the add";
  // The old cover is looked up by its bytes from before the add, so this also shows that the save
  // did not re-encode it.
  const OraclePicture* old_cover = WithData(added.pictures, before.pictures[0].data);
  ASSERT_NE(old_cover, nullptr) << what << ": the old cover's bytes are gone";
  EXPECT_EQ(old_cover->type, before.pictures[0].type) << what << ": old cover's type";
  EXPECT_EQ(old_cover->description, before.pictures[0].description) << what;
  const OraclePicture* back = WithData(added.pictures, *png);
  ASSERT_NE(back, nullptr) << what << ": mutagen finds no picture with the PNG's bytes";
  // A format that does not keep types reads back as a front cover, so the 4 that was set turns
  // into 3 there.
  EXPECT_EQ(back->type, format.keeps_type ? 4 : 3) << what << ": type of the added picture";
  EXPECT_EQ(back->description, format.keeps_description ? description : "") << what;
  // Checked in mutagen's view only where the format stores the MIME type itself.
  if (format.stores_mime) {
    EXPECT_EQ(back->mime_type, std::optional<std::string>("image/png")) << what << ": MIME";
  }
  {
    OpenFile file = Open(path);
    ASSERT_TRUE(file) << what << ": open after the add";
    const std::vector<LibraryPicture> ours = LibraryPictures(id3tag_get_tag(file.get()));
    ExpectSameAsMutagen(what + ", after the add", ours, added);
    // The library has to report image/png for this picture in each format, also in those that do
    // not store a MIME type.
    for (const LibraryPicture& picture : ours) {
      if (picture.data == *png) {
        EXPECT_EQ(picture.mime_type, "image/png") << what;
      }
    }
  }

  {
    OpenFile file = Open(path);
    ASSERT_TRUE(file) << what << ": open";
    id3tag_tag_t tag = id3tag_get_tag(file.get());
    // Drops both pictures, mutagen's cover and the added one; the count is 0 before anything is
    // saved.
    ASSERT_EQ(id3tag_remove_pictures(tag), 1) << what << ": remove";
    EXPECT_EQ(id3tag_picture_count(tag), 0u) << what << ": listed after the removal";
    ASSERT_EQ(id3tag_save(file.get()), 1) << what << ": save";
  }
  const OracleView removed = ReadWithMutagen(path);
  ASSERT_TRUE(removed.ok) << what << ": mutagen after the removal: " << removed.error;
  EXPECT_TRUE(removed.pictures.empty()) << what << ": pictures left";
  // Compared with the fields from before the add, so the two saves together must have left them as
  // they were.
  EXPECT_EQ(removed.others, before.others) << what << ": other fields after the removal";
  OpenFile file = Open(path);
  ASSERT_TRUE(file) << what << ": open after the removal";
  EXPECT_EQ(id3tag_picture_count(id3tag_get_tag(file.get())), 0u) << what;
}

INSTANTIATE_TEST_SUITE_P(Formats, PicturesOfFormat, ::testing::ValuesIn(PictureFormats()),
                         [](const auto& param_info) {
                           // GoogleTest takes only letters, digits and underscores in the names of
                           // parameterised tests, so a hyphen becomes an underscore. Two formats
                           // whose names differ only in that would clash.
                           std::string name = param_info.param.name;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// A file without any tag gains one that holds the picture (an MP3's ID3v2 tag, a WAV's ID3
// chunk, a FLAC picture block, a Vorbis comment).
TEST(ZolId3TagPictures, FileWithoutTagsTakesAPicture) {
  if (!HavePictureTools()) GTEST_SKIP() << "ffmpeg, sox, lame or python3-mutagen missing";
  TempDir dir;
  const std::optional<Bytes> jpeg = MakeImage(dir, "jpg", 5, 3);
  ASSERT_TRUE(jpeg);
  for (const std::string name : {"mp3", "wav", "aiff", "flac", "ogg"}) {
    const AudioFormat& format = AudioFormatNamed(name);
    const auto source = MadeAudioFile(format);
    ASSERT_TRUE(source) << name << ": file not made";
    const fs::path path = CopyInto(dir, *source, "plain." + name);
    const std::string what = "file " + path.string();
    // Only the audio part is kept for comparison, because the file as a whole must change when the
    // tag is added.
    const Bytes audio_before = AudioData(format.layout, ReadFile(path));
    {
      OpenFile file = Open(path);
      ASSERT_TRUE(file) << what;
      id3tag_tag_t tag = id3tag_get_tag(file.get());
      // A null description is accepted, unlike a null MIME type, which the next test expects to be
      // refused.
      ASSERT_EQ(id3tag_add_picture(tag, 3, "image/jpeg", nullptr, jpeg->data(), jpeg->size()), 1)
          << what;
      ASSERT_EQ(id3tag_save(file.get()), 1) << what;
    }
    const OracleView view = ReadWithMutagen(path);
    ASSERT_TRUE(view.ok) << what << ": " << view.error;
    ASSERT_EQ(view.pictures.size(), 1u) << what;
    EXPECT_EQ(view.pictures[0].data, *jpeg) << what;
    EXPECT_EQ(view.pictures[0].type, 3) << what;
    EXPECT_EQ(view.pictures[0].mime_type, std::optional<std::string>("image/jpeg")) << what;
    EXPECT_EQ(AudioData(format.layout, ReadFile(path)), audio_before) << what << ": audio";
  }
}

// What a picture must be; a refused one changes nothing, and the getters' pointers outlive a
// removal.
TEST(ZolId3TagPictures, RefusesPicturesAFormatCannotTake) {
  const auto source = MadeAudioFile(AudioFormatNamed("mp3"));
  if (!source) GTEST_SKIP() << "lame missing";
  TempDir dir;
  const fs::path path = CopyInto(dir, *source, "refusals.mp3");
  OpenFile file = Open(path);
  ASSERT_TRUE(file);
  id3tag_tag_t tag = id3tag_get_tag(file.get());
  // The eight signature bytes of a PNG and two zeros: not a whole image, yet accepted further
  // down, so a picture's bytes need not decode.
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};
  struct Case {
    const char* name;
    int type;
    const char* mime;
    const char* description;
    const std::uint8_t* data;
    // Passed as given, not measured from data. The last case claims 1 << 24 = 16,777,216 bytes,
    // one more than a FLAC block's 24-bit length can hold, while the array has 10; the call must
    // refuse by the number before it reads any data.
    std::size_t size;
  };
  // Each case has one thing wrong. ID3v2 numbers its picture types 0 to 20, so 21 and -1 lie just
  // outside at either end.
  const Case cases[] = {
      {"type 21", 21, "image/png", "", png, sizeof png},
      {"type -1", -1, "image/png", "", png, sizeof png},
      {"no MIME type", 3, nullptr, "", png, sizeof png},
      {"empty MIME type", 3, "", "", png, sizeof png},
      {"MIME type with a space", 3, "image/ png", "", png, sizeof png},
      {"MIME type not ASCII", 3, "image/p\xC3\xA4g", "", png, sizeof png},
      {"description not UTF-8", 3, "image/png", "\xFF", png, sizeof png},
      {"no bytes", 3, "image/png", "", nullptr, 0},
      {"zero bytes", 3, "image/png", "", png, 0},
      {"past a FLAC block", 3, "image/png", "", png, std::size_t{1} << 24},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(id3tag_add_picture(tag, c.type, c.mime, c.description, c.data, c.size), 0) << c.name;
    // The cases share one tag, so a refused picture that was stored after all would show here.
    EXPECT_EQ(id3tag_picture_count(tag), 0u) << c.name;
  }
  // A null tag is answered with a plain failure value: 0 from the calls that change something, a
  // count of 0, and -1 for a type.
  EXPECT_EQ(id3tag_add_picture(nullptr, 3, "image/png", "", png, sizeof png), 0);
  EXPECT_EQ(id3tag_remove_pictures(nullptr), 0);
  EXPECT_EQ(id3tag_picture_count(nullptr), 0u);
  EXPECT_EQ(id3tag_picture_type(nullptr, 0), -1);
  // Here the tag is real but its list is empty, so index 0 is already past the end.
  EXPECT_EQ(id3tag_picture_mime_type(tag, 0), nullptr);
  // Starts at 7 so that the 0 expected below must have been written by the call.
  std::size_t size = 7;
  EXPECT_EQ(id3tag_picture_data(tag, 0, &size), nullptr);
  EXPECT_EQ(size, 0u);

  // Type 0 is the lowest one allowed, the counterpart to the refused -1.
  ASSERT_EQ(id3tag_add_picture(tag, 0, "image/png", "kept", png, sizeof png), 1);
  // These pointers are taken before the removal and read after it. They belong to the library, so
  // nothing here frees them, and they must not be used once the file is closed.
  const char* mime = id3tag_picture_mime_type(tag, 0);
  const char* description = id3tag_picture_description(tag, 0);
  const std::uint8_t* data = id3tag_picture_data(tag, 0, &size);
  ASSERT_EQ(id3tag_remove_pictures(tag), 1);
  // The index no longer finds a picture, although the pointers taken from it can still be read.
  EXPECT_EQ(id3tag_picture_type(tag, 0), -1);
  // Still the picture's, until the close.
  EXPECT_STREQ(mime, "image/png");
  EXPECT_STREQ(description, "kept");
  // Stops the test on null, which memcmp must not be given.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::memcmp(data, png, sizeof png), 0);
}

// An APEv2 tag keys a picture by its type: a new front cover takes the old one's place, in the
// list at once and in the file.
TEST(ZolId3TagPictures, ApeTagHoldsOnePictureOfAType) {
  if (!HavePictureTools()) GTEST_SKIP() << "ffmpeg, sox, lame or python3-mutagen missing";
  TempDir dir;
  const PictureFormat* wavpack = nullptr;
  for (const PictureFormat& format : PictureFormats()) {
    if (format.name == "wavpack") wavpack = &format;
  }
  ASSERT_NE(wavpack, nullptr);
  const auto path = MakeTaggedFile(*wavpack, dir, "front.wv");
  ASSERT_TRUE(path);
  const std::optional<Bytes> png = MakeImage(dir, "png", 3, 3);
  ASSERT_TRUE(png);
  {
    OpenFile file = Open(*path);
    ASSERT_TRUE(file);
    id3tag_tag_t tag = id3tag_get_tag(file.get());
    // The one picture mutagen wrote is the front cover that the next call replaces.
    ASSERT_EQ(id3tag_picture_count(tag), 1u);
    ASSERT_EQ(id3tag_add_picture(tag, 3, "image/png", "new", png->data(), png->size()), 1);
    // One picture plus one added still makes one, since both are of type 3 and the tag has a
    // single place for that type.
    ASSERT_EQ(id3tag_picture_count(tag), 1u) << "the old front cover is still listed";
    EXPECT_STREQ(id3tag_picture_description(tag, 0), "new");
    ASSERT_EQ(id3tag_save(file.get()), 1);
  }
  // mutagen confirms that the file, too, holds only the new picture and not both.
  const OracleView view = ReadWithMutagen(*path);
  ASSERT_TRUE(view.ok) << view.error;
  ASSERT_EQ(view.pictures.size(), 1u) << "file " << *path;
  EXPECT_EQ(view.pictures[0].data, *png) << "file " << *path;
  EXPECT_EQ(view.pictures[0].description, "new") << "file " << *path;
}

TEST(ZolId3TagPictures, Mp4TakesOnlyTheImageFormatsOfItsCovers) {
  if (!HavePictureTools()) GTEST_SKIP() << "ffmpeg, sox, lame or python3-mutagen missing";
  TempDir dir;
  const PictureFormat* m4a = nullptr;
  for (const PictureFormat& format : PictureFormats()) {
    if (format.name == "m4a") m4a = &format;
  }
  ASSERT_NE(m4a, nullptr);
  const auto path = MakeTaggedFile(*m4a, dir, "covers.m4a");
  ASSERT_TRUE(path);
  // Nothing is saved in this test; it checks which pictures the open tag accepts.
  OpenFile file = Open(*path);
  ASSERT_TRUE(file);
  id3tag_tag_t tag = id3tag_get_tag(file.get());
  // The start of a WebP file, passed under each MIME type below. It is accepted as image/jpeg too,
  // so the declared type decides and not the bytes.
  const std::uint8_t bytes[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  for (const char* mime : {"image/webp", "image/tiff", "application/octet-stream"}) {
    EXPECT_EQ(id3tag_add_picture(tag, 3, mime, "", bytes, sizeof bytes), 0) << mime;
  }
  for (const char* mime : {"image/jpeg", "image/png", "image/gif", "image/bmp"}) {
    EXPECT_EQ(id3tag_add_picture(tag, 3, mime, "", bytes, sizeof bytes), 1) << mime;
  }
  // mutagen's cover and the four accepted pictures make five. The four share type 3 and none takes
  // another's place, unlike in an APEv2 tag.
  EXPECT_EQ(id3tag_picture_count(tag), 5u);
}

}  // namespace
}  // namespace zolmp3::test
