// What CMp3Info shows of an ID3v2.4 file (its frames in their ID3v2.3 form), the ID3v1 tag it
// writes, and what its loads take from an ID3v1 tag: checked through id3lib and mutagen.
#include <gtest/gtest.h>
#include <id3/tag.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Mp3Info.h"
#include "fixtures.h"
#include "id3lib_frames.h"
#include "id3v2_sanitize.h"
#include "tag_bytes.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

// Fills the whole buffer with 3 and copies the text over all but the first byte, which stays as
// the UTF-8 encoding byte. Zeros inside `text` are kept, so a string built with an explicit length
// can carry several values.
Bytes Utf8Data(const std::string& text) {
  Bytes data(text.size() + 1, 3);
  std::copy(text.begin(), text.end(), data.begin() + 1);
  return data;
}

// UTF-16 with a byte order mark, little-endian.
Bytes Utf16(const std::u16string& text) {
  // The mark is written on each call, but neither the encoding byte nor a terminator is: callers
  // add {1} in front and {0, 0} between strings.
  Bytes out = {0xFF, 0xFE};
  for (char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

// A COMM frame's data in UTF-16: language, description, text.
Bytes Utf16Comment(const std::string& language, const std::u16string& description,
                   const std::u16string& text) {
  // The description and the text each get their own byte order mark. An empty description is
  // therefore still the two mark bytes followed by the two-byte terminator.
  return Concat(
      {{1}, Bytes(language.begin(), language.end()), Utf16(description), {0, 0}, Utf16(text)});
}

Bytes Latin1Comment(const std::string& language, const std::string& description,
                    const std::string& text) {
  // Encoding byte 0, so a single zero ends the description, where the UTF-16 form needs two.
  return Concat({{0},
                 Bytes(language.begin(), language.end()),
                 Bytes(description.begin(), description.end()),
                 {0},
                 Bytes(text.begin(), text.end())});
}

Bytes Audio() {
  return Frames(FrameSpec{}, 20);
}

// mutagen's view of each file's ID3v2 tag (ID3v1 left out): one "key=value" line a frame,
// sorted, people as "role:name;...", genres by name; then "v1" lines for the ID3v1 tag.
constexpr const char* kDump = R"(
import sys
from mutagen.id3 import ID3, ParseID3v1
def show(f):
    if hasattr(f, "people"): return ";".join(":".join(p) for p in f.people)
    if f.FrameID == "TCON": return " / ".join(f.genres)
    if f.FrameID == "CHAP": return ",".join(k + "=" + show(s) for k, s in sorted(f.sub_frames.items()))
    if hasattr(f, "text"): return " / ".join(str(t) for t in f.text)
    return repr(f)
for path in sys.argv[1:]:
    tag = ID3(path, load_v1=False)
    print("version=2.%d" % tag.version[1])
    for key in sorted(tag.keys()): print(key + "=" + show(tag[key]))
    data = open(path, "rb").read()[-128:]
    if data[:3] == b"TAG":
        for key, frame in sorted(ParseID3v1(data).items()): print("v1 " + key + "=" + show(frame))
    print("--")
)";

// mutagen's lines for `path`; an empty list when Python or mutagen could not be run.
std::vector<std::string> MutagenLines(const fs::path& path) {
  // The script and the path both stand in single quotes for the shell, so neither may contain one;
  // kDump uses double quotes throughout. Standard error is merged in, which puts a Python
  // traceback into the output.
  const std::string command =
      "/usr/bin/python3 -c '" + std::string(kDump) + "' '" + path.string() + "' 2>&1";
  const CommandResult result = RunCommand(command);
  // A failed run comes back as one line with its output, so the tests that look for a certain line
  // fail with the reason printed.
  if (!result.succeeded) return {"mutagen failed: " + result.output};
  std::vector<std::string> lines;
  for (const std::string& line : Lines(result.output)) {
    // The separator matters only with several files; here there is one path, so it is dropped.
    if (line != "--") lines.push_back(line);
  }
  return lines;
}

// Puts each line on an indented row of its own, for the end of a failure message.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// Matches whole lines, wherever they stand in the list.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct V24Case {
  const char* name;
  Bytes frames;                                             // ID3v2.4 frames
  // Frame ids with the text id3lib gives for them after the load, before any save.
  std::vector<std::pair<ID3_FrameID, std::string>> id3lib;  // what the host sees
  std::vector<std::string> mutagen;                         // lines after a save
};

// Values with zeros inside need their length spelled out, or the string would end at the first
// zero: "producer\0P" is 8 + 1 + 1 = 10. mutagen shows ID3v2.3 dates under ID3v2.4 names, so
// TDRC=2019-05-04 proves that both TYER and TDAT were written, while TDOR=2001 shows that month
// and day are gone. It puts " / " between values, so TPE1=A/B is one value, not two.
std::vector<V24Case> V24Cases() {
  return {
      {"recording date",
       RawFrame(4, "TDRC", Utf8Data("2019-05-04")),
       {{ID3FID_YEAR, "2019"}, {ID3FID_DATE, "0405"}},
       {"TDRC=2019-05-04"}},
      {"recording time",
       RawFrame(4, "TDRC", Utf8Data("2019-05-04T13:45")),
       {{ID3FID_YEAR, "2019"}, {ID3FID_DATE, "0405"}, {ID3FID_TIME, "1345"}},
       {"TDRC=2019-05-04 13:45:00"}},
      {"original date",
       RawFrame(4, "TDOR", Utf8Data("2001-02-03")),
       {{ID3FID_ORIGYEAR, "2001"}},
       {"TDOR=2001"}},
      {"people",
       Concat({RawFrame(4, "TIPL", Utf8Data(std::string("producer\0P", 10))),
               RawFrame(4, "TMCL", Utf8Data(std::string("guitar\0G", 8)))}),
       {{ID3FID_INVOLVEDPEOPLE, "producer"}},
       {"TIPL=producer:P;guitar:G"}},
      {"genres",
       RawFrame(4, "TCON", Utf8Data(std::string("Rock\0Pop", 8))),
       {{ID3FID_CONTENTTYPE, "(17)(13)"}},
       {"TCON=Rock / Pop", "v1 TCON=Rock"}},
      {"artists",
       RawFrame(4, "TPE1", Utf8Data(std::string("A\0B\0", 4))),
       {{ID3FID_LEADARTIST, "A/B"}},
       {"TPE1=A/B"}},
  };
}

TEST(CMp3InfoV24, HostSeesTheId3v23FormsAndReadersReadThemBack) {
  for (const V24Case& c : V24Cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.File("v24.mp3");
    WriteFile(path, Concat({RawTag(4, 0, 0, Concat({RawFrame(4, "TIT2", Utf8Data("T")), c.frames})),
                            Audio()}));
    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
    for (const auto& [id, text] : c.id3lib) {
      // Checked before the save: the conversion belongs to the load, so the host already sees the
      // ID3v2.3 frames.
      EXPECT_EQ(FrameText(*info.GetID3Tag(), id), text)
          << "file v24.mp3 (" << c.name << "): id3lib frame " << id;
    }
    // Nothing is edited between load and save, so the version and frames read below come from the
    // conversion alone.
    ASSERT_EQ(info.SaveMp3(Wide(path), 0), 1);
    const auto lines = MutagenLines(path);
    ASSERT_FALSE(lines.empty()) << "/usr/bin/python3 with mutagen did not run";
    EXPECT_TRUE(Has(lines, "version=2.3")) << "file v24.mp3 (" << c.name << ")" << Joined(lines);
    for (const std::string& line : c.mutagen) {
      EXPECT_TRUE(Has(lines, line))
          << "file v24.mp3 (" << c.name << "): mutagen lacks " << line << Joined(lines);
    }
  }
}

// A chapter's sub-frames (syncsafe sizes in ID3v2.4) are ID3v2.3 frames in the rewritten tag.
TEST(CMp3InfoV24, ChapterSubFramesTakeTheId3v23Layout) {
  // With its encoding byte the title frame holds 201 bytes. As a syncsafe size that is 00 00 01
  // 49, which a plain ID3v2.3 reading takes for 329, beyond the end of the chapter; a size left
  // unconverted would therefore lose the title.
  const std::string long_title(200, 'c');  // a size whose syncsafe and plain forms differ
  // A chapter's head is its id with the closing zero, start and end time, and two byte offsets.
  // All bits set in an offset means that it is not used and the times count.
  const Bytes chapter = Concat({{'c', 'h', '1', 0},
                                BigEndian(0),
                                BigEndian(5000),
                                BigEndian(0xFFFFFFFF),
                                BigEndian(0xFFFFFFFF),
                                RawFrame(4, "TIT2", Utf8Data(long_title))});
  // Id with its zero, a flag byte, a count of one child and that child's id; the sub-frame follows
  // directly.
  const Bytes contents = Concat(
      {{'t', 'o', 'c', 0, 3, 1, 'c', 'h', '1', 0}, RawFrame(4, "TIT2", Utf8Data("Contents"))});
  const Bytes tag =
      RawTag(4, 0, 0, Concat({RawFrame(4, "CHAP", chapter), RawFrame(4, "CTOC", contents)}));
  // Calls the rewrite directly, without CMp3Info, and puts its result before the audio for mutagen
  // to read.
  const auto rewritten = mp3info::SanitizeTag(mp3info::View(tag));
  ASSERT_TRUE(rewritten.has_value());
  TempDir dir;
  const fs::path path = dir.File("chapters.mp3");
  WriteFile(path, Concat({*rewritten, Audio()}));
  const auto lines = MutagenLines(path);
  EXPECT_TRUE(Has(lines, "version=2.3")) << Joined(lines);
  // The part after the first equals sign is the list of sub-frames, so the whole title must have
  // come through inside the chapter.
  EXPECT_TRUE(Has(lines, "CHAP:ch1=TIT2=" + long_title)) << "chapter title" << Joined(lines);
  bool toc = false;
  // The script prints a table of contents as its Python representation, so only the start of the
  // line is compared.
  for (const std::string& line : lines) toc = toc || line.rfind("CTOC:toc=", 0) == 0;
  EXPECT_TRUE(toc) << "table of contents" << Joined(lines);
}

struct V1Case {
  const char* name;
  Bytes frames;  // ID3v2.3 frames
  std::string title;
  std::string comment;
  // 0 when the tag has no track number.
  int track;
  // 255 when the genre's name has no ID3v1 number.
  int genre;
};

// The ID3v1 tag a save writes: Latin-1 with "?", the plain comment only, genre numbers by
// name. (id3lib's own render gives "\no e," for the title below and takes any comment.)
TEST(CMp3InfoSave, Id3v1TagIsTheLatin1FormOfTheValues) {
  const V1Case cases[] = {
      {"UTF-16 title",
       Concat({RawFrame(3, "TIT2", Concat({{1}, Utf16(u"\u00DCn\u00EF \u65E5\u672C")})),
               RawFrame(3, "TCON", TextData("Rock")), RawFrame(3, "TRCK", TextData("3/12"))}),
       "\xDCn\xEF ??", "", 3, 17},
      {"described comments only",
       Concat({RawFrame(3, "COMM", Utf16Comment("eng", u"iTunNORM", u" 0000AAAA")),
               RawFrame(3, "TCON", TextData("Chiptune"))}),
       "", "", 0, 255},
      {"plain comment behind a described one",
       Concat({RawFrame(3, "COMM", Utf16Comment("eng", u"iTunNORM", u" 0000AAAA")),
               RawFrame(3, "COMM", Utf16Comment("eng", u"", u"na\u00EFve \u2018q\u2019")),
               RawFrame(3, "TCON", TextData("(13)"))}),
       "", "na\xEFve ?q?", 0, 13},
  };
  for (const V1Case& c : cases) {
    TempDir dir;
    const fs::path path = dir.File("v1.mp3");
    WriteFile(path, Concat({RawTag(3, 0, 0, c.frames), Audio()}));
    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
    ASSERT_EQ(info.SaveMp3(Wide(path), 0), 1);
    const Bytes bytes = ReadFile(path);
    // Guards the step back of 128 bytes from the end in the next statement.
    ASSERT_GT(bytes.size(), 128u);
    const std::string v1(bytes.end() - 128, bytes.end());
    ASSERT_EQ(v1.substr(0, 3), "TAG") << "file v1.mp3 (" << c.name << ")";
    // The title field is 30 bytes from offset 3, padded with zeros. An expected title must not be
    // longer, or the unsigned subtraction would wrap.
    EXPECT_EQ(v1.substr(3, 30), c.title + std::string(30 - c.title.size(), '\0'))
        << "file v1.mp3 (" << c.name << "): ID3v1 title";
    // The comment field starts at 97 and is compared over 28 bytes, not 30: in ID3v1.1 the last
    // two hold a zero and the track number.
    EXPECT_EQ(v1.substr(97, 28), c.comment + std::string(28 - c.comment.size(), '\0'))
        << "file v1.mp3 (" << c.name << "): ID3v1 comment";
    EXPECT_EQ(static_cast<unsigned char>(v1[126]), c.track) << "file v1.mp3 (" << c.name << ")";
    // The cast is needed because a plain char may be signed, and 255 would then compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(v1[127]), c.genre) << "file v1.mp3 (" << c.name << ")";
  }
}

// The COMM frames of a held tag as "language|description|text".
std::vector<std::string> Comments(const ID3_Tag& tag) {
  // Follows the order of FramesOf, so the expected lists must name the comments in that order too.
  std::vector<std::string> comments;
  for (const ID3_Frame* frame : mp3info::FramesOf(tag)) {
    if (frame->GetID() != ID3FID_COMMENT) continue;
    comments.push_back(mp3info::FieldUtf8(*frame, ID3FN_LANGUAGE) + "|" +
                       mp3info::FieldUtf8(*frame, ID3FN_DESCRIPTION) + "|" +
                       mp3info::FieldUtf8(*frame, ID3FN_TEXT));
  }
  return comments;
}

// Puts the separator only between entries, which gives one-line text to compare and print.
std::string Joined(const std::vector<std::string>& lines, const char* separator) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : separator) + line;
  return text;
}

struct MergeCase {
  const char* name;
  Bytes v2;  // empty for none
  Bytes v1;
  std::vector<std::string> comments;  // after the load
};

// ID3v1 values only fill what the ID3v2 tag lacks: id3lib's copy of the ID3v1 comment goes
// beside a plain comment, or becomes it; every COMM description comes through.
TEST(CMp3InfoLoad, Id3v1CommentAddsNoFrameAndDescriptionsSurvive) {
  const Bytes described = RawFrame(3, "COMM", Utf16Comment("eng", u"\u8AAC\u660E", u"desc"));
  // An empty description is what makes a comment plain. Where ID3v2 has one, "Mine" stays and the
  // ID3v1 text is dropped. A described comment does not count: the ID3v1 text is then added with
  // language XXX and no description, as it is when there is no ID3v2 tag.
  const MergeCase cases[] = {
      {"UTF-16 description beside a plain comment",
       RawTag(3, 0, 0, Concat({described, RawFrame(3, "COMM", Latin1Comment("eng", "", "Mine"))})),
       Id3v1Tag("", "", "", "", "V1 comment"),
       {"eng|\u8AAC\u660E|desc", "eng||Mine"}},
      {"no plain comment in ID3v2",
       RawTag(3, 0, 0, described),
       Id3v1Tag("", "", "", "", "V1 comment"),
       {"eng|\u8AAC\u660E|desc", "XXX||V1 comment"}},
      {"no ID3v2 tag", Bytes(), Id3v1Tag("T", "", "", "", "V1 comment"), {"XXX||V1 comment"}},
  };
  for (const MergeCase& c : cases) {
    TempDir dir;
    const fs::path path = dir.File("merge.mp3");
    // An ID3v1 tag is the last 128 bytes of a file, so it has to come after the audio.
    WriteFile(path, Concat({c.v2, Audio(), c.v1}));
    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
    // Comparing the joined text also catches an extra comment or a changed order.
    EXPECT_EQ(Joined(Comments(*info.GetID3Tag()), ", "), Joined(c.comments, ", "))
        << "file merge.mp3 (" << c.name << "): comments";
  }
}

// Load and save, three times: the first save writes what the file is from then on.
TEST(CMp3InfoSave, NothingAccumulatesOverSaves) {
  TempDir dir;
  const fs::path path = dir.File("again.mp3");
  // Three comments differ in description: one in Japanese, iTunNORM, and an empty one. The last is
  // UTF-8 data of 17 bytes: "eng" and a zero (4), "plain " (6), and q between two three-byte
  // quotes (7).
  const Bytes v2 = RawTag(
      4, 0, 0,
      Concat(
          {RawFrame(4, "TIT2", Utf8Data("\xC3\x9Cn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC")),
           RawFrame(4, "TDRC", Utf8Data("2019-05-04")),
           RawFrame(4, "TCON", Utf8Data(std::string("Rock\0Pop", 8))),
           RawFrame(4, "COMM",
                    Concat({{1},
                            Bytes{'e', 'n', 'g'},
                            Utf16(u"\u8AAC\u660E"),
                            {0, 0},
                            Utf16(u"described")})),
           RawFrame(
               4, "COMM",
               Concat(
                   {{1}, Bytes{'e', 'n', 'g'}, Utf16(u"iTunNORM"), {0, 0}, Utf16(u" 0000AAAA")})),
           RawFrame(4, "COMM",
                    Utf8Data(std::string("eng\0plain \xE2\x80\x98q\xE2\x80\x99", 17)))}));
  // The old title, year and comment all have a counterpart in ID3v2 and must lose to it. Only
  // track 4 has none, so it must survive into the new ID3v1 tag.
  WriteFile(path, Concat({v2, Audio(), Id3v1Tag("Old", "", "", "1999", "Old v1 comment", 4)}));
  std::vector<std::string> first;
  Bytes first_bytes;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(testing::Message() << "save " << round);
    // A new object each round, so that what one save leaves behind can reach the next only through
    // the file.
    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
    ASSERT_EQ(info.SaveMp3(Wide(path), 0), 1);
    const auto lines = MutagenLines(path);
    ASSERT_FALSE(lines.empty()) << "/usr/bin/python3 with mutagen did not run";
    // Round 1 may change the file, from ID3v2.4 to ID3v2.3 and with new ID3v1 values; its result
    // is the reference for rounds 2 and 3.
    if (round == 1) {
      first = lines;
      first_bytes = ReadFile(path);
      for (const char* line : {"COMM:\u8AAC\u660E:eng=described", "COMM:iTunNORM:eng= 0000AAAA",
                               "COMM::eng=plain \u2018q\u2019", "TDRC=2019-05-04",
                               "TCON=Rock / Pop", "v1 COMM=plain ?q?", "v1 TIT2=\u00DCn\u00EF ??",
                               "v1 TRCK=4", "v1 TDRC=2019", "v1 TCON=Rock"}) {
        EXPECT_TRUE(Has(lines, line)) << "file again.mp3: mutagen lacks " << line << Joined(lines);
      }
      for (const std::string& line : lines) {
        EXPECT_EQ(line.find("ID3v1 Comment"), std::string::npos)
            << "file again.mp3: ID3v1's comment in ID3v2: " << line;
      }
      continue;
    }
    // The readable lines are compared first, to name a frame that changed; the byte comparison
    // after it also covers what mutagen does not print.
    EXPECT_EQ(Joined(lines), Joined(first)) << "file again.mp3: frames changed";
    EXPECT_EQ(ReadFile(path), first_bytes) << "file again.mp3: bytes changed";
  }
}

}  // namespace
}  // namespace zolmp3::test
