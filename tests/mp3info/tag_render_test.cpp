// The ID3v2.3 tag CMp3Info renders frame by frame: its UTF-16 strings marked, and, for the frames
// id3lib knows, the same bytes as id3lib's own render of the whole tag.
#include <gtest/gtest.h>
#include <id3/tag.h>
#include <id3/writers.h>

#include <cstring>
#include <sstream>
#include <string>

#include "fixtures.h"
#include "frame_text.h"
#include "id3v2/frame_header.h"
#include "id3v2/tag_header.h"
#include "id3v2/unsync.h"
#include "tag_bytes.h"
#include "tag_render.h"

namespace zolmp3::test {
namespace {

Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Takes exactly four characters, without the terminator, and points into the caller's string,
// which must outlive the view.
id3v2::ByteView IdView(const char* id) {
  return id3v2::ByteView{reinterpret_cast<const std::uint8_t*>(id), 4};
}

// The buffer holds two digits, a space and the terminator, so each byte adds three characters to
// the message.
std::string Hex(const Bytes& bytes) {
  std::string out;
  char buffer[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02x ", b);
    out += buffer;
  }
  return out;
}

// Marks are judged string by string: a string that has one keeps it in its byte order, one without
// gets FF FE, even when it is empty.
TEST(MarkUtf16Strings, EveryEncodingOneStringGetsAByteOrderMark) {
  struct Case {
    const char* what;
    const char* id;
    Bytes data;
    Bytes expected;
  };
  // A missing last value counts as an empty string: the user text gains a mark behind its
  // description's terminator. A list that ends in a terminator gains no further item, as the TSOP
  // row shows. MIME type, picture data and link address are not UTF-16 and stay as they are, even
  // where picture data begins with FF. Rows whose layout breaks off early expect their input back.
  const Case cases[] = {
      {"comment, empty description", "COMM", B({1, 'e', 'n', 'g', 0, 0, 0xFF, 0xFE, 'a', 0, 0, 0}),
       B({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'a', 0, 0, 0})},
      {"comment, empty description and text", "COMM", B({1, 'e', 'n', 'g', 0, 0}),
       B({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE})},
      {"lyrics, text without terminator", "USLT", B({1, 'e', 'n', 'g', 0, 0, 0xFF, 0xFE, 'a', 0}),
       B({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'a', 0})},
      {"user text, empty value", "TXXX", B({1, 0xFF, 0xFE, 'k', 0, 0, 0}),
       B({1, 0xFF, 0xFE, 'k', 0, 0, 0, 0xFF, 0xFE})},
      {"text frame, empty", "TIT2", B({1}), B({1, 0xFF, 0xFE})},
      {"unknown text frame, empty list item", "TSOP", B({1, 0xFF, 0xFE, 'a', 0, 0, 0, 0, 0}),
       B({1, 0xFF, 0xFE, 'a', 0, 0, 0, 0xFF, 0xFE, 0, 0})},
      {"big-endian mark kept", "TIT2", B({1, 0xFE, 0xFF, 0, 'a'}), B({1, 0xFE, 0xFF, 0, 'a'})},
      {"picture, empty description", "APIC", B({1, 'i', '/', 'p', 0, 3, 0, 0, 0xFF, 0xD8, 0, 0}),
       B({1, 'i', '/', 'p', 0, 3, 0xFF, 0xFE, 0, 0, 0xFF, 0xD8, 0, 0})},
      {"link, empty description", "WXXX", B({1, 0, 0, 'h', 't'}),
       B({1, 0xFF, 0xFE, 0, 0, 'h', 't'})},
      {"Latin-1 unchanged", "COMM", B({0, 'e', 'n', 'g', 0, 'a'}), B({0, 'e', 'n', 'g', 0, 'a'})},
      {"binary frame unchanged", "PRIV", B({1, 0, 0}), B({1, 0, 0})},
      {"cut-short language unchanged", "COMM", B({1, 'e', 'n'}), B({1, 'e', 'n'})},
      {"picture without description end unchanged", "APIC", B({1, 'i', 0, 3, 'x', 0}),
       B({1, 'i', 0, 3, 'x', 0})},
  };
  for (const Case& c : cases) {
    const Bytes out = zolmp3::mp3info::MarkUtf16Strings(IdView(c.id), id3v2::View(c.data));
    EXPECT_EQ(out, c.expected) << c.what << ": got " << Hex(out);
  }
}

TEST(ReadableFrame, SizeFollowsTheMarksAndFlagsStay) {
  // Flag 0x20 puts a group byte (7 here) in front of the encoding byte, so the strings start one
  // byte later. Two marks of two bytes raise the size from 7 to 11.
  const Bytes grouped = RawFrame(3, "COMM", B({7, 1, 'e', 'n', 'g', 0, 0}), 0x40, 0x20);
  EXPECT_EQ(zolmp3::mp3info::ReadableFrame(id3v2::View(grouped)),
            RawFrame(3, "COMM", B({7, 1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE}), 0x40, 0x20))
      << "grouped comment";
  // Flag 0x80 says that zlib data follows the four size bytes, so there are no strings to mark and
  // the frame must come back unchanged.
  const Bytes compressed = RawFrame(3, "COMM", B({0, 0, 0, 6, 1, 2, 3}), 0, 0x80);
  EXPECT_EQ(zolmp3::mp3info::ReadableFrame(id3v2::View(compressed)), compressed);
  // The header announces one byte of data and none is left; a frame whose size does not match is
  // handed back as it is.
  Bytes wrong_size = RawFrame(3, "TIT2", B({1}));
  wrong_size.pop_back();
  EXPECT_EQ(zolmp3::mp3info::ReadableFrame(id3v2::View(wrong_size)), wrong_size);
}

TEST(Unsynchronise, InsertsAZeroWhereAReaderCouldSeeASync) {
  // The qualified name selects the function under test; this namespace has a helper of the same
  // name that would also split FF 7F. Here a zero goes in before E0, before 00 and behind a final
  // FF, while FF 7F stays together.
  EXPECT_EQ(id3v2::Unsynchronise(id3v2::View(B({0xFF, 0xE0, 0xFF, 0x00, 0xFF, 0x7F, 0xFF}))),
            B({0xFF, 0, 0xE0, 0xFF, 0, 0x00, 0xFF, 0x7F, 0xFF, 0}));
}

std::string IdLibRender(const ID3_Tag& tag) {
  std::ostringstream stream;
  ID3_OStreamWriter writer(stream);
  // ID3TT_ID3V2 limits the render to that tag. The string keeps zero bytes, so comparing it covers
  // the whole tag.
  tag.Render(writer, ID3TT_ID3V2);
  return stream.str();
}

// A tag of frames id3lib knows, with no empty UTF-16 string: our render is id3lib's, byte for
// byte, with each of the header options id3lib copies from the tag.
TEST(RenderId3v2, KnownFramesComeOutAsIdLibRendersThem) {
  ID3_Tag tag;
  const std::pair<ID3_FrameID, const char*> texts[] = {
      {ID3FID_TITLE, "Title \xFF\xE0 sync"}, {ID3FID_LEADARTIST, "Artist"}, {ID3FID_YEAR, "2019"}};
  for (const auto& [id, text] : texts) {
    auto* frame = new ID3_Frame(id);
    frame->GetField(ID3FN_TEXT)->Set(text);
    // The tag owns attached frames and deletes them, which is why they are made with new and not
    // freed here.
    tag.AttachFrame(frame);
  }
  auto* picture = new ID3_Frame(ID3FID_PICTURE);
  picture->GetField(ID3FN_MIMETYPE)->Set("image/png");
  picture->GetField(ID3FN_DESCRIPTION)->Set("cover");
  const Bytes data = RandomBytes(5000, 3);
  picture->GetField(ID3FN_DATA)->Set(data.data(), data.size());
  tag.AttachFrame(picture);
  struct Options {
    bool unsync, extended, experimental;
  };
  for (const Options o : {Options{false, false, false}, Options{true, false, false},
                          Options{false, true, true}, Options{true, true, false}}) {
    // One tag serves all rounds, so each round sets all three options and nothing carries over
    // from the one before.
    tag.SetUnsync(o.unsync);
    tag.SetExtendedHeader(o.extended);
    tag.SetExperimental(o.experimental);
    const auto ours = zolmp3::mp3info::RenderId3v2(tag);
    ASSERT_TRUE(ours.has_value());
    const std::string theirs = IdLibRender(tag);
    EXPECT_EQ(std::string(ours->begin(), ours->end()), theirs)
        << "unsync " << o.unsync << " extended " << o.extended << " experimental "
        << o.experimental;
  }
  // A tag without frames gives a result that is present but empty, which differs from no result at
  // all.
  EXPECT_EQ(zolmp3::mp3info::RenderId3v2(ID3_Tag())->size(), 0u) << "no frames, no tag";
}

// A compressed frame's strings cannot be marked inside its zlib data, so a frame that needs marks
// is written uncompressed; one that needs none stays as id3lib compresses it.
TEST(RenderId3v2, CompressedFrameThatNeedsMarksIsWrittenPlain) {
  ID3_Tag tag;
  // No description is set, so this frame has an empty UTF-16 string, and that is what calls for a
  // mark. The comment further down is Latin-1 and needs none.
  auto* lyrics = new ID3_Frame(ID3FID_UNSYNCEDLYRICS);
  lyrics->GetField(ID3FN_TEXTENC)->Set(ID3TE_UTF16);
  lyrics->GetField(ID3FN_LANGUAGE)->Set("eng");
  lyrics->GetField(ID3FN_TEXT)->SetEncoding(ID3TE_UTF16);
  const std::u16string text(2000, u'\u266a');
  lyrics->GetField(ID3FN_TEXT)->Set(reinterpret_cast<const unicode_t*>(text.c_str()));
  lyrics->SetCompression(true);
  tag.AttachFrame(lyrics);
  auto* comment = new ID3_Frame(ID3FID_COMMENT);
  comment->GetField(ID3FN_DESCRIPTION)->Set("d");
  comment->GetField(ID3FN_TEXT)->Set(std::string(3000, 'c').c_str());
  comment->SetCompression(true);
  tag.AttachFrame(comment);
  const auto ours = zolmp3::mp3info::RenderId3v2(tag);
  ASSERT_TRUE(ours.has_value());
  // Offsets from here on count from the first frame's header: four bytes of id, four of size, two
  // of flags, then data at 10. Byte 9 is the flag byte that holds the compression bit.
  const id3v2::ByteView frames = id3v2::View(*ours).Sub(id3v2::kHeaderBytes, ours->size());
  const std::size_t lyrics_size = id3v2::ReadFrameSize(frames, 0, id3v2::kFrameLayoutV3);
  EXPECT_EQ(frames[9], 0) << "lyrics still compressed";
  // Encoding, language, the marked empty description and its terminator, then the text.
  EXPECT_EQ(Bytes(frames.data + 10, frames.data + 20),
            B({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE}));
  // Encoding and language take 4 bytes, the marked description with its terminator 4, the text's
  // mark 2 and its 2000 units 4000: 4010 in all, with no terminator behind the text.
  EXPECT_EQ(lyrics_size, 4u + 4u + 2u + 2u * 2000u);
  // The second frame follows directly, at 10 + 4010 = 4020, so a wrong lyrics size would also make
  // the id check below fail.
  const std::size_t comment_at = 10 + lyrics_size;
  EXPECT_EQ(std::memcmp(frames.data + comment_at, "COMM", 4), 0);
  EXPECT_EQ(frames[comment_at + 9], id3v2::kV3FrameCompressed) << "Latin-1 comment compressed";
}

TEST(PaddingBytes, TagsEndOnTheNextMultipleOf2048) {
  // The argument leaves out the 10-byte tag header: 0 + 10 + 2038 = 2048, and 2037 + 10 + 1 =
  // 2048. At 2038 the tag already ends on a multiple, yet it gets a full 2048 more instead of no
  // padding.
  EXPECT_EQ(zolmp3::mp3info::PaddingBytes(0), 2038u);
  EXPECT_EQ(zolmp3::mp3info::PaddingBytes(2037), 1u);
  EXPECT_EQ(zolmp3::mp3info::PaddingBytes(2038), 2048u);
}

}  // namespace
}  // namespace zolmp3::test
