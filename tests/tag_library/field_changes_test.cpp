// What a save writes of the seven fields into an MPEG file whose ID3v2 tag holds more than the
// fields show: only fields set to another value are written, the comment field is the comment
// without a description, artist and genre keep separate values, and the ID3v1 tag is written
// only where the file had one. TagLib reads the result.
#include <gtest/gtest.h>
#include <taglib/aifffile.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "audio_files.h"
#include "fixtures.h"
#include "library_test.h"
#include "zol_id3tag.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

// TagLib takes narrow text as Latin-1 unless told otherwise, so the encoding must be named for
// non-ASCII text to survive.
TagLib::String U8(const std::string& text) {
  return TagLib::String(text, TagLib::String::UTF8);
}

// Each entry of `values` becomes a separate value inside one frame, not a frame of its own.
// `addFrame` hands the frame to the tag, which deletes it, so callers must not free it or add it
// to a second tag.
void AddText(TagLib::ID3v2::Tag* tag, const char* id, const TagLib::StringList& values) {
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
  frame->setText(values);
  tag->addFrame(frame);
}

// The description decides what the frame stands for in these tests: an empty one makes the plain
// comment that the comment field shows, while "iTunNORM" makes a frame that a save must leave
// alone. Both strings convert to TagLib::String as Latin-1, so keep them ASCII. The tag owns the
// frame afterwards.
void AddComment(TagLib::ID3v2::Tag* tag, const char* description, const char* text) {
  auto* frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF16);
  frame->setLanguage("eng");
  frame->setDescription(description);
  frame->setText(text);
  tag->addFrame(frame);
}

// An MPEG file with TPE1 A+B, TCON Rock+Pop, TDRC 2019-05-04, a plain comment, iTunNORM and a
// TXXX frame, and an ID3v1 tag when `id3v1`.
void MakeFile(const fs::path& path, bool id3v1, bool plain_comment = true) {
  // The audio frames must be on disk first, because TagLib then opens this path and adds the tags
  // to it.
  WriteFile(path, Frames(FrameSpec{}, 40));
  TagLib::MPEG::File file(path.c_str());
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  AddText(tag, "TIT2", TagLib::StringList(U8("Title")));
  TagLib::StringList artists;
  artists.append("A");
  artists.append("B");
  AddText(tag, "TPE1", artists);
  TagLib::StringList genres;
  genres.append("Rock");
  genres.append("Pop");
  AddText(tag, "TCON", genres);
  AddText(tag, "TDRC", TagLib::StringList("2019-05-04"));
  if (plain_comment) AddComment(tag, "", "plain");
  AddComment(tag, "iTunNORM", " 0000AAAA 0000BBBB");
  AddText(tag, "TMOO", TagLib::StringList("calm"));
  if (id3v1) {
    // Passing `true` creates the ID3v1 tag, so the next line can fetch it without asking for
    // creation and still get a valid pointer.
    file.ID3v1Tag(true)->setTitle("Title");
    file.ID3v1Tag()->setGenre("Rock");
  }
  // DoNotDuplicate stops TagLib from copying values between the two tags, so each holds just what
  // was set above. Version 2.4 stores TDRC and multiple values as they are; a 2.3 save would
  // convert the date frame.
  file.save(TagLib::MPEG::File::ID3v2 | (id3v1 ? TagLib::MPEG::File::ID3v1 : 0),
            TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
}

// Looks at the first frame with this ID only. Joining with "|" tells separate values from a joined
// text: two values read "A|B", whereas one value holding a slash reads "A / B".
std::string Fields(const TagLib::ID3v2::Tag& tag, const char* id) {
  const TagLib::ID3v2::FrameList frames = tag.frameList(id);
  if (frames.isEmpty()) return "<none>";
  const auto* frame = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
  return frame == nullptr ? "<not text>" : frame->fieldList().toString("|").to8Bit(true);
}

std::string CommentText(const TagLib::ID3v2::Tag& tag, const char* description) {
  const auto* frame = TagLib::ID3v2::CommentsFrame::findByDescription(&tag, description);
  return frame == nullptr ? "<none>" : frame->text().to8Bit(true);
}

// What TagLib reads of the saved file, one line.
std::string Reading(const fs::path& path) {
  TagLib::MPEG::File file(path.c_str());
  const TagLib::ID3v2::Tag& tag = *file.ID3v2Tag(true);
  std::string v1 = "none";
  // Asks whether the file itself holds an ID3v1 tag, so one added by a save shows up as a
  // difference from "none".
  if (file.hasID3v1Tag()) {
    v1 = file.ID3v1Tag()->title().to8Bit(true) + "," + file.ID3v1Tag()->genre().to8Bit(true);
  }
  return "TIT2=" + Fields(tag, "TIT2") + " TPE1=" + Fields(tag, "TPE1") +
         " TCON=" + Fields(tag, "TCON") + " TDRC=" + Fields(tag, "TDRC") +
         " COMM=" + CommentText(tag, "") + " iTunNORM=" + CommentText(tag, "iTunNORM") +
         " TMOO=" + Fields(tag, "TMOO") + " ID3v1=" + v1;
}

// The double gap after "iTunNORM=" is no typo: the stored value begins with a space, which must
// survive too.
constexpr const char* kUntouched =
    "TIT2=Title TPE1=A|B TCON=Rock|Pop TDRC=2019-05-04 COMM=plain iTunNORM= 0000AAAA 0000BBBB "
    "TMOO=calm ID3v1=none";

// `change` runs on the library's tag between opening and saving; `reading` must equal the whole
// line built by Reading, so a side effect on another frame also fails the case.
struct ChangeCase {
  const char* name;
  bool id3v1;
  std::function<void(id3tag_tag_t)> change;
  std::string reading;  // what TagLib reads after the save
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChangeCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name;
}

// Text travels as a pointer cast to the value type, whereas the year is passed as the number
// itself. The setter's result is dropped, so a rejected value shows only in the later reading.
void SetText(id3tag_tag_t tag, int (*set)(id3tag_tag_t, id3tag_value_t), const char* text) {
  set(tag, reinterpret_cast<id3tag_value_t>(text));
}

const ChangeCase kChangeCases[] = {
    {"every field set to its own value", false,
     [](id3tag_tag_t tag) {
       // The getters give a reduced view: artists as "A / B", the date as 2019. Writing those back
       // must still leave two artist values and the full 2019-05-04.
       id3tag_set_field_a(tag, id3tag_get_field_a(tag));
       id3tag_set_field_b(tag, id3tag_get_field_b(tag));
       id3tag_set_field_c(tag, id3tag_get_field_c(tag));
       id3tag_set_field_d(tag, id3tag_get_field_d(tag));
       id3tag_set_field_e(tag, id3tag_get_field_e(tag));
       id3tag_set_field_f(tag, id3tag_get_field_f(tag));
       id3tag_set_field_g(tag, id3tag_get_field_g(tag));
     },
     kUntouched},
    {"year set away and back", false,
     [](id3tag_tag_t tag) {
       // What counts is the value at save time, not that a setter ran. Were the second call
       // treated as a change, TDRC would shrink from 2019-05-04 to 2019.
       id3tag_set_field_d(tag, 2020);
       id3tag_set_field_d(tag, 2019);
     },
     kUntouched},
    {"another year", false, [](id3tag_tag_t tag) { id3tag_set_field_d(tag, 2021); },
     "TIT2=Title TPE1=A|B TCON=Rock|Pop TDRC=2021 COMM=plain iTunNORM= 0000AAAA 0000BBBB "
     "TMOO=calm ID3v1=none"},
    {"empty comment", false, [](id3tag_tag_t tag) { SetText(tag, id3tag_set_field_e, ""); },
     "TIT2=Title TPE1=A|B TCON=Rock|Pop TDRC=2019-05-04 COMM=<none> iTunNORM= 0000AAAA "
     "0000BBBB TMOO=calm ID3v1=none"},
    {"new comment", false, [](id3tag_tag_t tag) { SetText(tag, id3tag_set_field_e, "neu ü"); },
     "TIT2=Title TPE1=A|B TCON=Rock|Pop TDRC=2019-05-04 COMM=neu ü iTunNORM= 0000AAAA "
     "0000BBBB TMOO=calm ID3v1=none"},
    {"genre and artist texts split into values", false,
     [](id3tag_tag_t tag) {
       // The separator is a slash with spaces around it: "Jazz / Blues" becomes two values, while
       // "AC/DC" stays one.
       SetText(tag, id3tag_set_field_g, "Jazz / Blues");
       SetText(tag, id3tag_set_field_b, "AC/DC");
     },
     "TIT2=Title TPE1=AC/DC TCON=Jazz|Blues TDRC=2019-05-04 COMM=plain iTunNORM= 0000AAAA "
     "0000BBBB TMOO=calm ID3v1=none"},
    {"empty genre", false, [](id3tag_tag_t tag) { SetText(tag, id3tag_set_field_g, ""); },
     "TIT2=Title TPE1=A|B TCON=<none> TDRC=2019-05-04 COMM=plain iTunNORM= 0000AAAA 0000BBBB "
     "TMOO=calm ID3v1=none"},
    {"a file with ID3v1 keeps it, with the first genre", true,
     [](id3tag_tag_t tag) {
       SetText(tag, id3tag_set_field_a, "New");
       // ID3v1 stores its genre as a single index, so only the first of the two values, Blues, can
       // appear there.
       SetText(tag, id3tag_set_field_g, "Blues / Jazz");
     },
     "TIT2=New TPE1=A|B TCON=Blues|Jazz TDRC=2019-05-04 COMM=plain iTunNORM= 0000AAAA "
     "0000BBBB TMOO=calm ID3v1=New,Blues"},
};

class FieldChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FieldChanges, SaveWritesTheChangedFieldsOnly) {
  const ChangeCase& c = GetParam();
  TempDir dir;
  const fs::path path = dir.File("tagged.mp3");
  MakeFile(path, c.id3v1);
  {
    // The block ends the library's hold on the file before Reading opens the same path with
    // TagLib.
    const OpenFile file = Open(path);
    ASSERT_NE(file, nullptr) << "file " << path << ": id3tag_open";
    c.change(id3tag_get_tag(file.get()));
    ASSERT_EQ(id3tag_save(file.get()), 1) << "file " << path << ": id3tag_save";
  }
  EXPECT_EQ(Reading(path), c.reading) << "file " << path << ", " << c.name;
}

// GoogleTest allows only letters, digits and underscores here, and the case names contain spaces,
// so the index is used: the first case is "case0". Inserting a case renumbers those after it.
std::string CaseName(const ::testing::TestParamInfo<ChangeCase>& param) {
  return "case" + std::to_string(param.index);
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldChanges, ::testing::ValuesIn(kChangeCases), CaseName);

TEST(FieldText, SeveralValuesReadJoinedAndDescribedCommentsAreNoComment) {
  TempDir dir;
  const fs::path path = dir.File("tagged.mp3");
  MakeFile(path, false);
  // This second file has iTunNORM as its sole comment frame, which exposes a reader that falls
  // back to whichever comment comes first.
  const fs::path only_described = dir.File("only-itunnorm.mp3");
  MakeFile(only_described, false, false);

  const OpenFile file = Open(path);
  ASSERT_NE(file, nullptr) << "file " << path;
  const TagFields fields = ReadFields(id3tag_get_tag(file.get()));
  EXPECT_EQ(fields.artist, "A / B") << "file " << path << ": artist";
  EXPECT_EQ(fields.genre, "Rock / Pop") << "file " << path << ": genre";
  EXPECT_EQ(fields.year, 2019u) << "file " << path << ": year";
  EXPECT_EQ(fields.comment, "plain") << "file " << path << ": comment";

  const OpenFile other = Open(only_described);
  ASSERT_NE(other, nullptr) << "file " << only_described;
  EXPECT_EQ(ReadFields(id3tag_get_tag(other.get())).comment, "")
      << "file " << only_described << ": a described comment read as the comment";
}

// AIFF keeps its tag as ID3v2: the same rules.
TEST(FieldText, AiffKeepsDescribedCommentsAndSeparateGenres) {
  const std::optional<fs::path> made = MadeAudioFile(AudioFormatNamed("aiff"));
  if (!made) GTEST_SKIP() << "cannot make an AIFF file (sox missing?)";
  TempDir dir;
  // Works on a copy, so that the tagging and saving below leave the made file as it was.
  const fs::path path = CopyInto(dir, *made, "tagged.aiff");
  {
    TagLib::RIFF::AIFF::File file(path.c_str());
    AddComment(file.tag(), "", "plain");
    AddComment(file.tag(), "iTunNORM", " 0000AAAA 0000BBBB");
    ASSERT_TRUE(file.save()) << "file " << path << ": TagLib save";
  }
  {
    const OpenFile file = Open(path);
    ASSERT_NE(file, nullptr) << "file " << path;
    const id3tag_tag_t tag = id3tag_get_tag(file.get());
    EXPECT_EQ(Text(id3tag_get_field_e(tag)), "plain") << "file " << path << ": comment";
    // Emptying the comment must remove just the plain frame; the iTunNORM frame beside it is
    // checked after the save.
    id3tag_set_field_e(tag, TextValue(""));
    id3tag_set_field_g(tag, TextValue("Rock / Pop"));
    ASSERT_EQ(id3tag_save(file.get()), 1) << "file " << path << ": id3tag_save";
  }
  // A fresh TagLib object reads the tag from disk, so the checks see what the save wrote, not the
  // state of the earlier object.
  TagLib::RIFF::AIFF::File file(path.c_str());
  EXPECT_EQ(CommentText(*file.tag(), ""), "<none>") << "file " << path << ": plain comment";
  EXPECT_EQ(CommentText(*file.tag(), "iTunNORM"), " 0000AAAA 0000BBBB")
      << "file " << path << ": iTunNORM";
  EXPECT_EQ(Fields(*file.tag(), "TCON"), "Rock|Pop") << "file " << path << ": genres";
}

}  // namespace
}  // namespace zolmp3::test
