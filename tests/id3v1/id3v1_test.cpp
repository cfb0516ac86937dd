// The ID3v1 tag built from a tag's values, read back by mutagen, and the genre table against
// mutagen's.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "id3v1/genres.h"
#include "id3v1/id3v1_tag.h"

namespace zolmp3::id3v1 {
namespace {

// Reads the bytes as unsigned char, since a plain char may be negative from 0x80 on and would then
// index outside kDigits. The byte 0xC3 gives digit 12 and digit 3, so "c3". An empty input gives
// an empty string.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Takes the length from the array and not from a terminator, so the zero padding inside the tag is
// written out too.
std::string Hex(const TagBytes& tag) {
  return Hex(std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size()));
}

// Runs a Python script with mutagen over `arguments`: one output line for each; nullopt when
// Python or mutagen could not be run.
std::optional<std::vector<std::string>> AskMutagen(const char* script,
                                                   const std::vector<std::string>& arguments) {
  // The shell gets the script between single quotes, so the script itself must hold none; double
  // quotes, backslashes and newlines reach Python unchanged.
  std::string command = "/usr/bin/python3 -c '";
  command += script;
  command += "'";
  // Arguments go in unquoted: one with a space would split, and an empty one would vanish. The
  // callers pass hex digits joined by colons, or decimal numbers.
  for (const std::string& argument : arguments) command += " " + argument;
  const test::CommandResult result = test::RunCommand(command);
  if (!result.succeeded) return std::nullopt;
  std::vector<std::string> lines = test::Lines(result.output);
  // Callers look up an answer by its argument's index, so a script that stopped early or printed
  // extra lines counts as not having run.
  if (lines.size() != arguments.size()) return std::nullopt;
  return lines;
}

// `values` is what RenderTag gets, the rest is what must come out. The texts are given without
// their zero padding, and `title` may have at most 30 bytes, or the padding length computed in the
// test would wrap.
struct RenderCase {
  const char* name;
  Values values;
  // What the bytes hold, as Latin-1 bytes ("\xDC" for Ü).
  const char* title;
  // At most 28 bytes with a track and 29 without one: the 40 digits of the long comment are cut to
  // those lengths.
  const char* comment;
  // 0 means no track; another value makes the test expect the shorter comment field and the marker
  // byte.
  int track;
  // 255 stands for no genre, while 0 is a genre of its own and must not be taken for a missing
  // one.
  std::uint8_t genre;
};

const std::vector<RenderCase>& RenderCases() {
  // The cut counts Latin-1 bytes, not UTF-8 ones. In the emoji case 28 letters and digits come
  // first, the four-byte emoji becomes one "?" as byte 29, and the é becomes 0xE9 as byte 30, so
  // "xyz" is dropped. Cutting the UTF-8 text at 30 would have split the emoji.
  static const std::vector<RenderCase> cases = {
      {"plain ASCII",
       {"Title", "Artist", "Album", "2019", "Comment", 3, 17},
       "Title",
       "Comment",
       3,
       17},
      {"Latin-1 and CJK",
       {"\xC3\x9Cn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC", "", "", "",
        "na\xC3\xAFve \xE2\x80\x98q\xE2\x80\x99", 0, 255},
       "\xDCn\xEF ??",
       "na\xEFve ?q?",
       0,
       255},
      {"emoji across the cut",
       {"abcdefghijklmnopqrstuvwxyz12\xF0\x9F\x98\x80\xC3\xA9xyz", "", "", "", "", 0, 255},
       "abcdefghijklmnopqrstuvwxyz12?\xE9",
       "",
       0,
       255},
      {"long comment without a track",
       {"", "", "", "", "0123456789012345678901234567890123456789", 0, 0},
       "",
       "01234567890123456789012345678",
       0,
       0},
      {"long comment with a track",
       {"", "", "", "", "0123456789012345678901234567890123456789", 255, 12},
       "",
       "0123456789012345678901234567",
       255,
       12},
      {"text behind a NUL", {std::string("ab\0cd", 5), "", "", "", "", 0, 255}, "ab", "", 0, 255},
  };
  return cases;
}

TEST(Id3v1Render, BytesAreTheLatin1FormCutAtWholeCharacters) {
  for (const RenderCase& c : RenderCases()) {
    const TagBytes tag = RenderTag(c.values);
    const std::string bytes(tag.begin(), tag.end());
    EXPECT_EQ(bytes.substr(0, 3), "TAG") << "case " << c.name;
    const std::string title(c.title);
    // The comparison covers the whole field: for "ab\0cd" it wants "ab" and 28 zeros, so text left
    // behind the NUL would fail.
    EXPECT_EQ(bytes.substr(kTitleOffset, kTextBytes), title + std::string(30 - title.size(), '\0'))
        << "case " << c.name << ": title";
    const std::size_t comment_bytes = c.track != 0 ? kV11CommentBytes : kTextBytes;  // zero-padded
    const std::string comment(c.comment);
    EXPECT_EQ(bytes.substr(kCommentOffset, comment_bytes),
              comment + std::string(comment_bytes - comment.size(), '\0'))
        << "case " << c.name << ": comment";
    if (c.track != 0) {
      // The zero in front of the track number is what tells a reader that the last comment byte is
      // a track and not text.
      EXPECT_EQ(tag[kTrackOffset - 1], 0) << "case " << c.name << ": ID3v1.1 marker";
      EXPECT_EQ(tag[kTrackOffset], c.track) << "case " << c.name << ": track";
    }
    EXPECT_EQ(tag[kGenreOffset], c.genre) << "case " << c.name << ": genre";
    const auto parsed = ParseTag(id3v2::ByteView{tag.data(), tag.size()});
    ASSERT_TRUE(parsed.has_value()) << "case " << c.name;
    EXPECT_EQ(parsed->track, c.track) << "case " << c.name << ": track read back";
    EXPECT_EQ(parsed->genre, c.genre) << "case " << c.name << ": genre read back";
  }
}

// mutagen's reading of each tag against Python's own Latin-1 form of the values.
constexpr const char* kReadBack = R"(
import sys
from mutagen.id3 import ParseID3v1
for arg in sys.argv[1:]:
    tag, *values = [bytes.fromhex(x) for x in arg.split(":")]
    frames = ParseID3v1(tag)
    track = int(str(frames["TRCK"])) if "TRCK" in frames else 0
    cut = {0: 30, 1: 30, 2: 30, 3: 28 if track else 29}
    got, want = [], []
    for i, key in enumerate(["TIT2", "TPE1", "TALB", "COMM"]):
        text = values[i].decode("utf-8").split("\0")[0]
        want.append(text.encode("latin-1", "replace")[:cut[i]].decode("latin-1").strip())
        got.append(str(frames[key]) if key in frames else "")
    print("ok" if got == want else "got %r want %r" % (got, want))
)";

// Checks the same cases without the expected texts above: the script derives them from the UTF-8
// values with Python's own codec. Year and genre are not compared here.
TEST(Id3v1Render, MutagenReadsPythonsLatin1FormOfTheValues) {
  std::vector<std::string> arguments;
  for (const RenderCase& c : RenderCases()) {
    // The order must match the script's unpacking: tag, title, artist, album, comment. An empty
    // value leaves nothing between two colons, which the script reads back as empty bytes.
    arguments.push_back(Hex(RenderTag(c.values)) + ":" + Hex(c.values.title) + ":" +
                        Hex(c.values.artist) + ":" + Hex(c.values.album) + ":" +
                        Hex(c.values.comment));
  }
  const auto answers = AskMutagen(kReadBack, arguments);
  ASSERT_TRUE(answers.has_value()) << "/usr/bin/python3 with mutagen did not answer "
                                      "(package python3-mutagen)";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ((*answers)[i], "ok") << "case " << RenderCases()[i].name;
  }
}

// The number must fit the tag's single byte, so "256" gives 0, neither wrapped nor clamped. A
// total behind the slash is ignored, and "012" is read as decimal.
TEST(Id3v1Values, TrackNumbers) {
  const std::pair<const char*, int> cases[] = {
      {"3", 3}, {"3/12", 3}, {" 7", 7}, {"255", 255}, {"256", 0},
      {"0", 0}, {"", 0},     {"x3", 0}, {"012", 12},  {"1000/2", 0},
  };
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(TrackNumberOf(text), number) << "track text \"" << text << "\"";
  }
}

// A reference that names a genre wins over the text behind it, so "(13)Rock" is 13; 255 names
// none, so "(255)Rock" falls back to the text and gives 17. Names must match as a whole: "Rock
// Pop" finds nothing.
TEST(Id3v1Genres, NumbersOfGenreTexts) {
  const std::pair<const char*, int> cases[] = {
      {"Rock", 17},      {"rock", 17},      {" Pop ", 13},     {"17", 17},        {"(13)", 13},
      {"(17)(13)", 17},  {"(255)Rock", 17}, {"(13)Rock", 13},  {"Jazz+Funk", 29}, {"Jazz-Funk", 29},
      {"Alt. Rock", 40}, {"Psybient", 191}, {"Chiptune", 255}, {"", 255},         {"192", 255},
      {"((Rock)", 255},  {"Rock Pop", 255}, {"(x)", 255},
  };
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(GenreNumberOf(text), number) << "genre text \"" << text << "\"";
  }
}

// For display the text behind a reference wins, the reverse of GenreNumberOf. Several references
// are joined with " / ", and an unknown number alone stays as written, so that nothing is lost.
TEST(Id3v1Genres, ReferencesShownByName) {
  const std::pair<const char*, const char*> cases[] = {
      {"(17)", "Rock"},           {"17", "Rock"},       {"(17)Rocky", "Rocky"},
      {"(17)(13)", "Rock / Pop"}, {"(x)Tag", "Tag"},    {"(999)", "(999)"},
      {"Jazz", "Jazz"},           {"(150)", "Baroque"}, {"", ""},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(GenreText(text), shown) << "genre text \"" << text << "\"";
  }
}

// Every name of the table finds its own number, and so does each of mutagen's names.
TEST(Id3v1Genres, TableAgreesWithMutagen) {
  for (int i = 0; i < kGenreCount; ++i) {
    // Two entries with the same name would fail here, as a name can give back one number.
    EXPECT_EQ(GenreNumberOfName(GenreName(i)), i) << "genre " << i << " " << GenreName(i);
  }
  // One past the last entry must give an empty name, not a read beyond the table.
  EXPECT_TRUE(GenreName(kGenreCount).empty());
  std::vector<std::string> arguments;
  for (int i = 0; i < kGenreCount; ++i) arguments.push_back(std::to_string(i));
  const auto names = AskMutagen(
      "import sys\nfrom mutagen._constants import GENRES\n"
      "for a in sys.argv[1:]: print(GENRES[int(a)])\n",
      arguments);
  ASSERT_TRUE(names.has_value()) << "/usr/bin/python3 with mutagen did not answer";
  for (int i = 0; i < kGenreCount; ++i) {
    // Looks mutagen's spelling up instead of comparing the texts, so a spelling that differs
    // passes as long as it leads to the same number.
    EXPECT_EQ(GenreNumberOfName((*names)[static_cast<std::size_t>(i)]), i)
        << "mutagen's genre " << i << " \"" << (*names)[static_cast<std::size_t>(i)] << "\"";
  }
}

}  // namespace
}  // namespace zolmp3::id3v1
