// The picture options of the tool, per format, with mutagen as the reader of what was written;
// extraction's file names; the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "picture_files.h"
#include "pictures.h"
#include "tool_runner.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Finds a picture by its bytes, so the tests don't depend on the order in which mutagen lists
// them. The result points into `pictures` and is valid only while that vector lives unchanged. It
// is null when nothing matches, and the first match wins if two pictures hold the same bytes.
const OraclePicture* WithData(const std::vector<OraclePicture>& pictures, const Bytes& data) {
  for (const OraclePicture& picture : pictures) {
    if (picture.data == data) return &picture;
  }
  return nullptr;
}

// Skips empty lines, since json::parse throws on empty input. A malformed line throws too, which
// fails the test that called this.
std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> objects;
  for (const std::string& line : Lines(out)) {
    if (!line.empty()) objects.push_back(json::parse(line));
  }
  return objects;
}

// Carries no state of its own. The format under test comes from GetParam(), and the instantiation
// below supplies the formats.
class ToolPicturesOfFormat : public ::testing::TestWithParam<PictureFormat> {};

// --picture adds beside the cover mutagen wrote; the listing, --extract-pictures and
// --remove-pictures see and take what mutagen sees; nothing else of the tags changes.
TEST_P(ToolPicturesOfFormat, AddListExtractRemove) {
  if (!HavePictureTools()) GTEST_SKIP() << "ffmpeg, sox, lame or python3-mutagen missing";
  const PictureFormat& format = GetParam();
  TempDir dir;
  const auto made = MakeTaggedFile(format, dir, "song." + format.extension);
  ASSERT_TRUE(made) << format.name << ": file not made";
  const std::string path = made->string();
  const std::string what = format.name + " file " + path;
  // The baseline for the whole test: `others` must come back equal after the add and again after
  // the removal. The single picture is asserted because pictures[0] is used below as the old
  // cover.
  const OracleView before = ReadWithMutagen(path);
  ASSERT_TRUE(before.ok) << what << ": " << before.error;
  ASSERT_EQ(before.pictures.size(), 1u) << what;

  // The 8x6 PNG differs from the cover already in the file, which the checks below expect to be a
  // 16x12 JPEG. Type, width and height therefore each tell the two pictures apart.
  const std::optional<Bytes> png = MakeImage(dir, "png", 8, 6);
  ASSERT_TRUE(png);
  // Named .jpg: the type is taken from the bytes.
  const fs::path picture = dir.File("picture.jpg");
  WriteFile(picture, *png);
  const ToolRun add = RunZolmp3info(
      {"--no-progress", "--picture", picture.string(), "--picture-type", "artist", path});
  ASSERT_EQ(add.status, 0) << what << ": " << add.err;
  const OracleView added = ReadWithMutagen(path);
  ASSERT_TRUE(added.ok) << what << ": " << added.error;
  EXPECT_EQ(added.others, before.others) << what << ": other fields after --picture";
  ASSERT_EQ(added.pictures.size(), 2u) << what;
  // The old cover is searched for by content, so it may move to another position but must keep its
  // bytes.
  ASSERT_NE(WithData(added.pictures, before.pictures[0].data), nullptr) << what << ": old cover";
  const OraclePicture* artist = WithData(added.pictures, *png);
  ASSERT_NE(artist, nullptr) << what << ": mutagen finds no picture with the PNG's bytes";
  // Type 8 is "artist", as asked for on the command line. A format that cannot hold a type is
  // expected to read back as 3, the front cover, and the text line below follows the same choice.
  EXPECT_EQ(artist->type, format.keeps_type ? 8 : 3) << what;
  // mutagen's MIME type is compared only where the format stores one. The tool's own listing is
  // checked for a MIME type in every format further down.
  if (format.stores_mime) {
    EXPECT_EQ(artist->mime_type, std::optional<std::string>("image/png")) << what;
  }
  // The text output has a line per picture.
  EXPECT_NE(add.out.find("  picture:            " +
                         std::string(format.keeps_type ? "artist" : "front cover") +
                         ", image/png, " + std::to_string(png->size()) + " bytes, 8x6\n"),
            std::string::npos)
      << what << ": " << add.out;

  // The directory is not made beforehand, so the run has to create it to succeed.
  const fs::path out_dir = dir.File("covers");
  const ToolRun listed =
      RunZolmp3info({"--no-progress", "--json", "--extract-pictures", out_dir.string(), path});
  ASSERT_EQ(listed.status, 0) << what << ": " << listed.err;
  const std::vector<json> objects = JsonLines(listed.out);
  ASSERT_EQ(objects.size(), 1u) << listed.out;
  const json& pictures = objects[0]["pictures"];
  ASSERT_EQ(pictures.size(), 2u) << what << ": " << listed.out;
  // A set drops duplicates: if both pictures were extracted under one name, its size at the end
  // would be 1 instead of 2.
  std::set<std::string> extracted;
  for (const json& listed_picture : pictures) {
    const fs::path file = listed_picture["extracted_to"].get<std::string>();
    EXPECT_EQ(file.parent_path(), out_dir) << what;
    extracted.insert(file.filename().string());
    const Bytes bytes = ReadFile(file);
    // Ties the extracted file to what mutagen read, again by bytes. The type in the listing is
    // then compared with the type of that same picture, whatever order the JSON array has.
    const OraclePicture* theirs = WithData(added.pictures, bytes);
    ASSERT_NE(theirs, nullptr) << what << ": " << file << " holds no picture's bytes";
    EXPECT_EQ(listed_picture["type"], theirs->type) << what;
    EXPECT_EQ(listed_picture["size"], bytes.size()) << what;
    // Chooses the expected values for the rest of the loop: image/png, 8x6 and .png for the added
    // picture, image/jpeg, 16x12 and .jpg for the old cover. The added one was read from
    // picture.jpg, so its .png extension shows that the source file's name has no say.
    const bool is_png = bytes == *png;
    EXPECT_EQ(listed_picture["mime_type"], is_png ? "image/png" : "image/jpeg") << what;
    EXPECT_EQ(listed_picture["width"], is_png ? 8 : 16) << what;
    EXPECT_EQ(listed_picture["height"], is_png ? 6 : 12) << what;
    EXPECT_EQ(file.extension(), is_png ? ".png" : ".jpg") << what;
  }
  EXPECT_EQ(extracted.size(), 2u) << what << ": two pictures, two names";

  const ToolRun removed = RunZolmp3info({"--no-progress", "--remove-pictures", path});
  ASSERT_EQ(removed.status, 0) << what << ": " << removed.err;
  EXPECT_EQ(removed.out.find("picture:"), std::string::npos) << what << ": " << removed.out;
  const OracleView after = ReadWithMutagen(path);
  ASSERT_TRUE(after.ok) << what << ": " << after.error;
  // Both pictures must go, the cover that mutagen wrote as well as the one the tool added.
  EXPECT_TRUE(after.pictures.empty()) << what;
  EXPECT_EQ(after.others, before.others) << what << ": other fields after --remove-pictures";
}

INSTANTIATE_TEST_SUITE_P(Formats, ToolPicturesOfFormat, ::testing::ValuesIn(PictureFormats()),
                         [](const auto& param_info) {
                           std::string name = param_info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in the name
                           // of a parameterized test, so a format name such as "a-b" becomes
                           // "a_b".
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// Files that cannot take a picture are named on stderr and left as they were; wrong options are
// usage errors.
TEST(ToolPictures, RefusalsLeaveFilesAsTheyWere) {
  if (!HavePictureTools()) GTEST_SKIP() << "ffmpeg, sox, lame or python3-mutagen missing";
  TempDir dir;
  // Both lookups have to succeed, since the pointers are dereferenced right after the loop.
  // Renaming either format in the shared list means changing the names here.
  const PictureFormat* m4a = nullptr;
  const PictureFormat* mp3 = nullptr;
  for (const PictureFormat& format : PictureFormats()) {
    if (format.name == "m4a") m4a = &format;
    if (format.name == "mp3") mp3 = &format;
  }
  const auto movie = MakeTaggedFile(*m4a, dir, "movie.m4a");
  const auto song = MakeTaggedFile(*mp3, dir, "song.mp3");
  ASSERT_TRUE(movie && song);
  const fs::path text = dir.File("notes.mp3");
  // 2000 bytes of 'x' under an .mp3 name: the refusal has to come from the content, because the
  // extension says audio.
  WriteFile(text, Bytes(2000, 'x'));
  // A well-formed image, so the M4A refusal below is about what the format can take and not about
  // a broken picture. The usage rows with a bad picture type use it too, which leaves the type as
  // their only mistake.
  const std::optional<Bytes> webp = MakeImage(dir, "webp", 4, 4, "-lossless 1");
  ASSERT_TRUE(webp);
  const fs::path webp_file = dir.File("cover.webp");
  WriteFile(webp_file, *webp);
  const fs::path not_image = dir.File("cover.png");
  // The reverse of the earlier PNG named .jpg: a .png name on bytes that are no image. The first
  // usage row expects it to be turned down.
  WriteFile(not_image, Bytes(100, 'y'));
  const Bytes movie_before = ReadFile(*movie);
  const Bytes text_before = ReadFile(text);

  const ToolRun run = RunZolmp3info(
      {"--no-progress", "--picture", webp_file.string(), movie->string(), text.string()});
  // Status 1 means that files failed, while usage errors below give 2. Both files must be named on
  // stderr by this one run, so the failure of the first may not end it.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(movie->string() + ": could not be written (the format cannot take"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(text.string() + ": not audio"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(*movie), movie_before) << "file " << *movie;
  EXPECT_EQ(ReadFile(text), text_before) << "file " << text;

  // A read-only file is named and kept.
  ::chmod(song->c_str(), 0444);
  // Taken after the chmod and used twice: for the read-only run here, and at the end of the test
  // to show that no usage error changed the song.
  const Bytes song_before = ReadFile(*song);
  const ToolRun read_only = RunZolmp3info({"--no-progress", "--remove-pictures", song->string()});
  EXPECT_EQ(read_only.status, 1) << read_only.err;
  EXPECT_NE(read_only.err.find(song->string() + ": "), std::string::npos) << read_only.err;
  EXPECT_EQ(ReadFile(*song), song_before) << "file " << *song;

  // `message` is only a part of the expected stderr text, so the wording around it may change
  // freely.
  struct Usage {
    std::vector<std::string> arguments;
    std::string message;
  };
  // One mistake per row. Type "21" is just past 20, the highest ID3 picture type, and "cover" is
  // not an accepted name. The --extract-pictures row passes an existing regular file where a
  // directory is needed. The last row has a valid option but no file to work on.
  const std::vector<Usage> usages = {
      {{"--picture", not_image.string(), song->string()}, "not a JPEG, PNG"},
      {{"--picture", dir.File("missing.png").string(), song->string()}, "cannot be read"},
      {{"--picture", webp_file.string(), "--picture-type", "cover", song->string()},
       "unknown picture type"},
      {{"--picture", webp_file.string(), "--picture-type", "21", song->string()},
       "unknown picture type"},
      {{"--picture-type", "back", song->string()}, "--picture-type goes with --picture"},
      {{"--check", "--remove-pictures", song->string()}, "--check only reads"},
      {{"--extract-pictures", song->string(), song->string()}, "not a directory"},
      {{"--remove-pictures"}, "no PATH given"},
  };
  for (const Usage& usage : usages) {
    const ToolRun bad = RunZolmp3info(usage.arguments);
    EXPECT_EQ(bad.status, 2) << usage.message << ": " << bad.err;
    EXPECT_NE(bad.err.find(usage.message), std::string::npos) << bad.err;
  }
  EXPECT_EQ(ReadFile(*song), song_before) << "file " << *song;
}

// --set and --picture in one run: both reach the MP3, and --remove-pictures with --picture
// leaves the new picture alone.
TEST(ToolPictures, SetAndPicturesInOneRun) {
  if (!HavePictureTools()) GTEST_SKIP() << "ffmpeg, sox, lame or python3-mutagen missing";
  TempDir dir;
  // The first entry of PictureFormats() has to be the MP3 format. This test and the ones after it
  // rely on that order instead of searching by name.
  const auto song = MakeTaggedFile(PictureFormats().front(), dir, "song.mp3");
  ASSERT_TRUE(song);
  const std::optional<Bytes> gif = MakeImage(dir, "gif", 5, 4);
  ASSERT_TRUE(gif);
  const fs::path picture = dir.File("cover.gif");
  WriteFile(picture, *gif);
  // The order of effects matters here: the cover that was in the file must be removed before the
  // GIF is added. In the opposite order the file would end up with no picture.
  const ToolRun run =
      RunZolmp3info({"--no-progress", "--set", "title=New title", "--remove-pictures", "--picture",
                     picture.string(), song->string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const OracleView view = ReadWithMutagen(*song);
  ASSERT_TRUE(view.ok) << view.error;
  // Exactly one picture: two would mean that the old cover stayed, none that the new one was
  // removed along with it.
  ASSERT_EQ(view.pictures.size(), 1u) << "file " << *song;
  EXPECT_EQ(view.pictures[0].data, *gif) << "file " << *song;
  // No --picture-type was given, so this pins the default, 3 for the front cover.
  EXPECT_EQ(view.pictures[0].type, 3) << "file " << *song;
  EXPECT_EQ(view.pictures[0].mime_type, std::optional<std::string>("image/gif"));
  EXPECT_NE(view.others.find("New title"), std::string::npos) << view.others;
  EXPECT_NE(run.out.find("  picture:            front cover, image/gif, " +
                         std::to_string(gif->size()) + " bytes, 5x4\n"),
            std::string::npos)
      << run.out;
}

// An image whose header is cut is added and listed with its type and size but no width and
// height.
TEST(ToolPictures, DamagedImageIsListedWithoutItsSize) {
  if (!HavePictureTools()) GTEST_SKIP() << "ffmpeg, sox, lame or python3-mutagen missing";
  TempDir dir;
  const auto song = MakeTaggedFile(PictureFormats().front(), dir, "song.mp3");
  ASSERT_TRUE(song);
  // Starts as a JPEG does, with the start marker and an APP0 segment whose length field says
  // 0x0040, 64 bytes. The data ends after "JFIF", 10 bytes in all, so the type can be recognised
  // but no frame header with a width and height is ever reached.
  const Bytes cut = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x40, 'J', 'F', 'I', 'F'};
  const fs::path picture = dir.File("cut.jpg");
  WriteFile(picture, cut);
  // The picture type is given as a number this time. 7 must come out as "lead-artist" in the JSON
  // and as "lead artist" in the text output.
  const ToolRun run = RunZolmp3info({"--no-progress", "--json", "--remove-pictures", "--picture",
                                     picture.string(), "--picture-type", "7", song->string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<json> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), 1u) << run.out;
  // The whole array is compared, so an extra key or a second picture fails too. Unknown values are
  // null rather than absent or zero, and extracted_to is null because this run extracts nothing.
  const json expected = json::array({{{"type", 7},
                                      {"type_name", "lead-artist"},
                                      {"mime_type", "image/jpeg"},
                                      {"description", ""},
                                      {"size", cut.size()},
                                      {"width", nullptr},
                                      {"height", nullptr},
                                      {"extracted_to", nullptr}}});
  EXPECT_EQ(objects[0]["pictures"], expected) << run.out;
  // A second run that only reads, so the line comes from what was stored in the file. With no size
  // known the line ends right after "10 bytes", without a trailing separator.
  const ToolRun text = RunZolmp3info({"--no-progress", "--engine", "mp3", song->string()});
  EXPECT_NE(text.out.find("  picture:            lead artist, image/jpeg, 10 bytes\n"),
            std::string::npos)
      << text.out;
}

// Extracted names never meet an existing file or a link, nor each other across files of the
// same name.
TEST(ToolPictures, ExtractedNamesNeverCollideOrEscape) {
  if (!HavePictureTools()) GTEST_SKIP() << "ffmpeg, sox, lame or python3-mutagen missing";
  TempDir dir;
  const PictureFormat& mp3 = PictureFormats().front();
  fs::create_directories(dir.File("a"));
  fs::create_directories(dir.File("b"));
  // Two files both called x.mp3 in different directories, so both ask for the same name,
  // x.1.front.jpg, in the one output directory.
  const auto first = MakeTaggedFile(mp3, dir, "a/x.mp3");
  const auto second = MakeTaggedFile(mp3, dir, "b/x.mp3");
  ASSERT_TRUE(first && second);
  const fs::path out = dir.File("out");
  fs::create_directories(out);
  // Occupies the first name both files would want. Its content is checked at the end to show that
  // it was not overwritten.
  WriteFile(out / "x.1.front.jpg", Bytes{'o', 'l', 'd'});
  const fs::path outside = dir.File("outside.jpg");
  WriteFile(outside, Bytes{'k', 'e', 'p', 't'});
  // Occupies the second candidate with a link that leads out of the directory. Opening that name
  // for writing would follow the link and change outside.jpg.
  fs::create_symlink(outside, out / "x.1.front-2.jpg");

  // With two jobs both files may look for a free name at the same moment, so picking a name and
  // claiming it has to hold up between threads.
  const ToolRun run = RunZolmp3info({"--no-progress", "--json", "-j", "2", "--extract-pictures",
                                     out.string(), first->string(), second->string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<std::string> names;
  for (const json& object : JsonLines(run.out)) {
    ASSERT_EQ(object["pictures"].size(), 1u) << run.out;
    names.insert(
        fs::path(object["pictures"][0]["extracted_to"].get<std::string>()).filename().string());
  }
  // The plain name and -2 are taken, which leaves -3 and -4. Comparing sets leaves open which of
  // the two files gets which number, as that depends on timing.
  EXPECT_EQ(names, (std::set<std::string>{"x.1.front-3.jpg", "x.1.front-4.jpg"})) << run.out;
  EXPECT_EQ(ReadFile(out / "x.1.front.jpg"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(ReadFile(outside), (Bytes{'k', 'e', 'p', 't'})) << "written through the link";
}

TEST(ToolPictures, ExtractedNameAndExtension) {
  struct Case {
    std::string path;
    std::size_t index;
    int type;
    std::string extension;
    std::string name;
  };
  // The index counts from 0 but the name from 1. The directory and last extension are dropped, and
  // a stem that starts with a dot gets a "_" in front: "..mp3" has the stem ".", hence "_."
  // followed by ".1.other.bin". Newline, colon and asterisk each become "_", UTF-8 letters stay,
  // and the unknown type 99 is called "other".
  const std::vector<Case> cases = {
      {"music/Song.mp3", 0, 3, "jpg", "Song.1.front.jpg"},
      {"Song.flac", 1, 4, "png", "Song.2.back.png"},
      {"noext", 0, 8, "gif", "noext.1.artist.gif"},
      {"dir/.hidden.mp3", 0, 3, "jpg", "_.hidden.1.front.jpg"},
      {"..mp3", 0, 0, "bin", "_..1.other.bin"},
      {"a\nb:c*d.ogg", 0, 20, "jpg", "a_b_c_d.1.publisher-logo.jpg"},
      {"\xC3\xA9t\xC3\xA9.mp3", 0, 3, "jpg", "\xC3\xA9t\xC3\xA9.1.front.jpg"},
      {"x.mp3", 0, 99, "jpg", "x.1.other.jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::ExtractedName(c.path, c.index, c.type, c.extension), c.name) << c.path;
  }
  // A long name is cut before a character's continuation bytes.
  std::string long_name;
  // 150 two-byte characters make 300 bytes, more than the 255 that common file systems allow for a
  // name.
  for (int i = 0; i < 150; ++i) long_name += "\xC3\xA9";
  const std::string cut = cli::ExtractedName(long_name + ".mp3", 0, 3, "jpg");
  EXPECT_LE(cut.size(), 255u);
  // The stem is cut to 200 bytes, which is 100 whole characters here. The 12 bytes of
  // ".1.front.jpg" are added after the cut, giving 212, so a long stem cannot push out the number
  // or the extension.
  EXPECT_EQ(cut.substr(0, 200), long_name.substr(0, 200));
  EXPECT_EQ(cut.substr(200), ".1.front.jpg");

  // Upper case and the unofficial image/jpg are accepted. "-->" is the ID3 convention for a
  // picture given as a link, so its data is a URL. An empty or unknown type falls back to "bin".
  const std::pair<std::string, std::string> extensions[] = {
      {"image/jpeg", "jpg"}, {"IMAGE/JPEG", "jpg"}, {"image/jpg", "jpg"},
      {"image/png", "png"},  {"image/gif", "gif"},  {"image/webp", "webp"},
      {"image/bmp", "bmp"},  {"image/tiff", "tif"}, {"-->", "url"},
      {"", "bin"},           {"text/plain", "bin"},
  };
  for (const auto& [mime, extension] : extensions) {
    EXPECT_EQ(cli::ExtensionOfMimeType(mime), extension) << mime;
  }
}

}  // namespace
}  // namespace zolmp3::test
