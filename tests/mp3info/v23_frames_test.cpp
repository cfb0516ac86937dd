// ID3v2.4 frames in their ID3v2.3 form: the table of conversions, frame by frame.
#include "v23_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "id3v2/frame_header.h"
#include "text/codec.h"

namespace zolmp3::mp3info {
namespace {

// A frame written as "ID" and its text values: Latin-1 when they fit, else UTF-16.
struct Frame {
  std::string id;
  std::vector<std::u32string> values;
  // Goes into the second flag byte of the V3Frame; the encrypted-date case sets it.
  std::uint8_t format_flags = 0;
};

V3Frame Make(const Frame& frame) {
  V3Frame out;
  std::memcpy(out.id.data(), frame.id.data(), 4);
  out.flags[1] = frame.format_flags;
  out.fields = TextFields(frame.values);
  return out;
}

// Gives a frame as readable text: name, encoding byte (-1 when it has no data) and values, which
// are left out when TextValues cannot decode them.
std::string Show(const V3Frame& frame) {
  std::string text =
      frame.name() + " [enc " + std::to_string(frame.fields.empty() ? -1 : frame.fields[0]) + "]";
  if (const auto values = TextValues(View(frame.fields))) {
    for (const std::u32string& value : *values) text += " \"" + text::EncodeUtf8(value) + "\"";
  }
  return text;
}

// Keeps the frames' order, so comparing two results checks count, order, encoding and values at
// once.
std::string ShowAll(const std::vector<V3Frame>& frames) {
  std::string text;
  for (const V3Frame& frame : frames) text += Show(frame) + "; ";
  return text;
}

struct Case {
  const char* name;
  std::vector<Frame> in;
  std::vector<Frame> out;
};

const std::vector<Case>& Cases() {
  // TDRC splits into year, day-month and time: 2019-05-04T13:45:10 gives TYER 2019, TDAT 0405 and
  // TIME 1345, the seconds dropped. A year already in the tag stays, and only TDAT is added.
  // People frames merge into one IPLS at the place of the first. Genres with a number become
  // (17)(13); one without may only come last, as in (17)Chiptune, otherwise the names are joined
  // with a slash. Several artists are joined the same way, an empty one dropped.
  static const std::vector<Case> cases = {
      {"full date", {{"TDRC", {U"2019-05-04"}}}, {{"TYER", {U"2019"}}, {"TDAT", {U"0405"}}}},
      {"date and time",
       {{"TIT2", {U"T"}}, {"TDRC", {U"2019-05-04T13:45:10"}}, {"TPE1", {U"A"}}},
       {{"TIT2", {U"T"}},
        {"TYER", {U"2019"}},
        {"TDAT", {U"0405"}},
        {"TIME", {U"1345"}},
        {"TPE1", {U"A"}}}},
      {"year only", {{"TDRC", {U"2019"}}}, {{"TYER", {U"2019"}}}},
      {"year and month", {{"TDRC", {U"2019-05"}}}, {{"TYER", {U"2019"}}}},
      {"no year: no 2.3 form", {{"TDRC", {U"sometime"}}}, {{"TDRC", {U"sometime"}}}},
      {"year beside the date",
       {{"TYER", {U"2018"}}, {"TDRC", {U"2019-05-04"}}},
       {{"TYER", {U"2018"}}, {"TDAT", {U"0405"}}}},
      {"original date", {{"TDOR", {U"2001-02-03"}}}, {{"TORY", {U"2001"}}}},
      {"people and musicians",
       {{"TIPL", {U"producer", U"P", U"mix", U"M"}},
        {"TIT2", {U"T"}},
        {"TMCL", {U"guitar", U"\u65E5\u672C"}}},
       {{"IPLS", {U"producer", U"P", U"mix", U"M", U"guitar", U"\u65E5\u672C"}}, {"TIT2", {U"T"}}}},
      {"a role without a name", {{"TIPL", {U"producer"}}}, {{"IPLS", {U"producer", U""}}}},
      {"numbered genres", {{"TCON", {U"Rock", U"Pop"}}}, {{"TCON", {U"(17)(13)"}}}},
      {"numbers and remix", {{"TCON", {U"17", U"RX"}}}, {{"TCON", {U"(17)(RX)"}}}},
      {"last genre as refinement",
       {{"TCON", {U"Rock", U"Chiptune"}}},
       {{"TCON", {U"(17)Chiptune"}}}},
      {"unnumbered genre first",
       {{"TCON", {U"Chiptune", U"Rock"}}},
       {{"TCON", {U"Chiptune/Rock"}}}},
      {"one genre stays", {{"TCON", {U"Chiptune"}}}, {{"TCON", {U"Chiptune"}}}},
      {"artists joined", {{"TPE1", {U"A", U"B", U""}}}, {{"TPE1", {U"A/B"}}}},
      {"UTF-16 values joined",
       {{"TPE1", {U"\u65E5\u672C", U"B"}}},
       {{"TPE1", {U"\u65E5\u672C/B"}}}},
      {"user text values joined",
       {{"TXXX", {U"MOOD", U"calm", U"dark"}}},
       {{"TXXX", {U"MOOD", U"calm/dark"}}}},
      {"frames without a 2.3 form stay",
       {{"TSOP", {U"Sort"}}, {"TMOO", {U"calm"}}, {"TDRL", {U"2020"}}},
       {{"TSOP", {U"Sort"}}, {"TMOO", {U"calm"}}, {"TDRL", {U"2020"}}}},
      {"encrypted date stays",
       {{"TDRC", {U"2019-05-04"}, id3v2::kV3FrameEncrypted}},
       {{"TDRC", {U"2019-05-04"}, id3v2::kV3FrameEncrypted}}},
  };
  return cases;
}

TEST(V23Frames, EachFrameTakesItsId3v23Form) {
  for (const Case& c : Cases()) {
    std::vector<V3Frame> in;
    for (const Frame& frame : c.in) in.push_back(Make(frame));
    std::vector<V3Frame> expected;
    // Built by the same Make, so the expected encoding byte follows TextFields: one value outside
    // Latin-1, as in the merged musicians, puts the whole frame in UTF-16.
    for (const Frame& frame : c.out) expected.push_back(Make(frame));
    EXPECT_EQ(ShowAll(ToV23Frames(in)), ShowAll(expected)) << "case " << c.name;
  }
}

TEST(V23Frames, OtherFramesKeepTheirBytes) {
  V3Frame priv;
  std::memcpy(priv.id.data(), "PRIV", 4);
  priv.fields = {'x', 0, 1, 2};
  V3Frame odd;  // text in an encoding the rewrite leaves no longer
  std::memcpy(odd.id.data(), "TPE1", 4);
  // Two values under encoding byte 3. In Latin-1 they would be joined to A/B; here the bytes must
  // come out untouched.
  odd.fields = {3, 'A', 0, 'B'};
  const auto out = ToV23Frames({priv, odd});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].fields, priv.fields) << "PRIV";
  EXPECT_EQ(out[1].fields, odd.fields) << "TPE1 in UTF-8";
}

TEST(V23Frames, TextFieldsRoundTrip) {
  const std::vector<std::vector<std::u32string>> cases = {
      {U"plain"}, {U"a", U"b"}, {U"\u00FCber", U"", U"b"}, {U"\U0001F600", U"x"}, {}};
  for (const auto& values : cases) {
    const Bytes fields = TextFields(values);
    // An empty list must come back as an empty list, and an empty string between two others must
    // keep its place.
    EXPECT_EQ(TextValues(View(fields)), values) << "fields of " << values.size() << " values";
  }
  // A big-endian byte order mark holds for the strings behind it.
  const Bytes big = {1, 0xFE, 0xFF, 0, 'a', 0, 0, 0, 'b'};
  // The second string has no mark of its own: read little-endian, its bytes 0 and 'b' would be
  // U+6200 instead of U+0062.
  EXPECT_EQ(TextValues(View(big)), (std::vector<std::u32string>{U"a", U"b"}));
}

TEST(V23Frames, ChapterSubFramesStartBehindTheirHead) {
  V3Frame chapter;
  std::memcpy(chapter.id.data(), "CHAP", 4);
  chapter.fields = {'c', 'h', '1', 0};
  // The head is the id with its zero (4 bytes) plus four 32-bit values (16). Offset 20 equals the
  // data size here, which is valid: no sub-frames follow.
  chapter.fields.resize(4 + 16, 0);
  EXPECT_EQ(SubFramesOffset(chapter), 20u);
  chapter.fields.resize(19);
  EXPECT_EQ(SubFramesOffset(chapter), std::nullopt) << "times cut short";
  V3Frame toc;
  std::memcpy(toc.id.data(), "CTOC", 4);
  // Id and zero (2), flags (1), child count (1) and two child ids with their zeros (4) make 8,
  // where the 'T' stands.
  toc.fields = {'t', 0, 3, 2, 'a', 0, 'b', 0, 'T'};
  EXPECT_EQ(SubFramesOffset(toc), 8u);
  toc.fields = {'t', 0, 3, 2, 'a', 0, 'b'};
  EXPECT_EQ(SubFramesOffset(toc), std::nullopt) << "child ids cut short";
}

}  // namespace
}  // namespace zolmp3::mp3info
