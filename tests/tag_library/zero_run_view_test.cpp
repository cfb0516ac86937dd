// The view that shortens long runs of zeros around an MPEG file's audio: TagLib must read the
// same tags and figures through it as from the whole file.
#include "zero_run_view.h"

#include <gtest/gtest.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tbytevectorstream.h>

#include <string>

#include "fixtures.h"

namespace zolmp3::test {
namespace {

using tag_library::ZeroRunView;

// 3,145,728 bytes, long enough for a view to be expected. The row with 1,048,576 zeros expects
// none.
constexpr std::size_t kLongRun = 3 * 1024 * 1024;

// ByteVector takes its length as an unsigned int. The largest input here is a little over 6 MiB,
// so the cast loses nothing.
TagLib::ByteVector ToVector(const Bytes& bytes) {
  return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<unsigned int>(bytes.size()));
}

Bytes Zeros(std::size_t count) {
  return Bytes(count, 0);
}

Bytes Audio(std::size_t frames = 30) {
  return Frames(FrameSpec{}, frames);
}

// What TagLib reads of an MPEG file: the fields, which tags there are, and the figures.
std::string Reading(TagLib::IOStream* stream) {
  // The last argument asks for the audio properties to be read; without it there would be no
  // figures to compare. The File does not take over the stream, which stays with the caller.
  TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), true);
  // The caller rejects this word as an expected value, so two failed parses cannot count as
  // agreement.
  if (!file.isValid()) return "invalid";
  std::string out;
  const TagLib::Tag* tag = file.tag();
  out += "title=" + tag->title().to8Bit(true) + " artist=" + tag->artist().to8Bit(true);
  out += " id3v2=" + std::to_string(file.hasID3v2Tag()) +
         " id3v1=" + std::to_string(file.hasID3v1Tag());
  // Without properties the figures are left out of the string, so a view that loses them still
  // differs from the whole file.
  if (const TagLib::AudioProperties* p = file.audioProperties()) {
    out += " ms=" + std::to_string(p->lengthInMilliseconds()) +
           " kbps=" + std::to_string(p->bitrate()) + " hz=" + std::to_string(p->sampleRate()) +
           " ch=" + std::to_string(p->channels());
  }
  return out;
}

TEST(ZeroRunViewTest, TagLibReadsTheSameThroughTheView) {
  const Bytes tag = Id3v2Tag({{"TIT2", "Title"}, {"TPE1", "Artist"}}, 3, 64);
  const Bytes v1 = Id3v1Tag("Old title", "Old artist");
  // "TT2" "Short", and an ID3v2.4 tag with a footer: hand-written header bytes.
  const Bytes v22 = {'I', 'D', '3', 2, 0, 0, 0,   0,   0,   12,  'T',
                     'T', '2', 0,   0, 6, 0, 'S', 'h', 'o', 'r', 't'};
  // The size field says 16: a 10-byte frame header plus 6 bytes of content, the encoding byte and
  // "Title". The 10-byte footer is not counted in it, so the tag takes 10 + 16 + 10 = 36 bytes,
  // and the flag 0x10 in the header announces those last 10.
  const Bytes v24_footer = Concat({Bytes{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0,   16,  'T', 'I', 'T',
                                         '2', 0,   0,   0, 6, 0,    0, 0, 'T', 'i', 't', 'l', 'e'},
                                   Bytes{'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 16}});
  struct Case {
    const char* name;
    Bytes bytes;
    // Whether Over should return a view; false means a null result is expected.
    bool shortened;
  };
  // The rows place the run before, behind and between the parts of a file. Zeros with frames on
  // both sides belong to the audio, so that row expects no view even though its run is long
  // enough.
  const Case cases[] = {
      {"zeros before the audio", Concat({Zeros(kLongRun), Audio()}), true},
      {"zeros behind an ID3v2 tag", Concat({tag, Zeros(kLongRun), Audio()}), true},
      {"zeros after the audio", Concat({Audio(), Zeros(kLongRun)}), true},
      {"zeros before an ID3v1 tag", Concat({tag, Audio(), Zeros(kLongRun), v1}), true},
      {"zeros on both sides", Concat({tag, Zeros(kLongRun), Audio(), Zeros(kLongRun), v1}), true},
      {"nothing but zeros behind the tag", Concat({tag, Zeros(kLongRun), v1}), true},
      {"zeros inside the audio", Concat({tag, Audio(), Zeros(kLongRun), Audio(), v1}), false},
      {"a run too short", Concat({tag, Zeros(1024 * 1024), Audio(), v1}), false},
      {"zeros behind two tags in a row", Concat({tag, v22, Zeros(kLongRun), Audio(), v1}), true},
      {"zeros behind an ID3v2.2 tag", Concat({v22, Zeros(kLongRun), Audio()}), true},
      {"zeros behind an ID3v2.4 footer", Concat({v24_footer, Zeros(kLongRun), Audio()}), true},
  };
  for (const Case& c : cases) {
    // Each reading gets a stream of its own, so the position left by one cannot affect the other.
    TagLib::ByteVectorStream whole(ToVector(c.bytes));
    TagLib::ByteVectorStream viewed(ToVector(c.bytes));
    const auto view = ZeroRunView::Over(&viewed);
    ASSERT_EQ(view != nullptr, c.shortened) << c.name << ": view made";
    // A null view was the expected answer here, and there is nothing to compare.
    if (!view) continue;
    // The view must drop more than 1,572,864 bytes, half of one run. The margin leaves room for
    // the zeros kept at the edges.
    EXPECT_LT(view->length(), static_cast<long>(c.bytes.size() - kLongRun / 2))
        << c.name << ": view length";
    const std::string expected = Reading(&whole);
    ASSERT_NE(expected, "invalid") << c.name;
    EXPECT_EQ(Reading(view.get()), expected) << c.name;
  }
}

// The view's bytes are the stream's with the middle of the run left out, kKeptBytes kept at
// each edge; reads across the gap and seeks behave as on a file.
TEST(ZeroRunViewTest, BytesAroundTheGap) {
  const Bytes audio = Audio(4);
  const Bytes bytes = Concat({audio, Zeros(kLongRun)});
  TagLib::ByteVectorStream stream(ToVector(bytes));
  const auto view = ZeroRunView::Over(&stream);
  ASSERT_NE(view, nullptr);
  const long kept = ZeroRunView::kKeptBytes;
  // The run starts in the last frame's silent payload.
  const long run_start = static_cast<long>(audio.size()) - 1 -
                         static_cast<long>(std::distance(
                             audio.rbegin(), std::find_if(audio.rbegin(), audio.rend(),
                                                          [](std::uint8_t b) { return b != 0; })));
  // run_start is the index of the last byte that is not zero. If the audio had 100 bytes, 60 of
  // them zeros at the end, it would be 100 - 1 - 60 = 39. The 40 bytes up to it stay, and 2 * kept
  // zeros follow, so the length would be 40 + 2 * kept.
  const long expected_length = run_start + 1 + 2 * kept;
  EXPECT_EQ(view->length(), expected_length) << "view length";

  view->seek(0);
  // Asks for 10 bytes more than there are; the read must stop at the view's end and not fail or
  // pad.
  const TagLib::ByteVector all = view->readBlock(static_cast<unsigned long>(view->length()) + 10);
  ASSERT_EQ(static_cast<long>(all.size()), expected_length) << "bytes read";
  // The frame's own trailing zeros are part of the run, so this also needs the kept zeros to cover
  // them.
  EXPECT_EQ(all.mid(0, static_cast<unsigned int>(audio.size())), ToVector(audio))
      << "the audio in front of the run";
  EXPECT_EQ(all.mid(static_cast<unsigned int>(run_start + 1)),
            TagLib::ByteVector(static_cast<unsigned int>(2 * kept), '\0'))
      << "the kept zeros";

  view->seek(-5, TagLib::IOStream::End);
  EXPECT_EQ(view->tell(), expected_length - 5) << "seek from the end";
  // This read moves the position to the end, which the next two checks rely on.
  EXPECT_EQ(view->readBlock(100).size(), 5u) << "read up to the end";
  view->seek(-1, TagLib::IOStream::Beginning);
  EXPECT_EQ(view->tell(), expected_length) << "a seek before the start leaves the position";
  EXPECT_TRUE(view->readBlock(4).isEmpty()) << "read at the end";
}

}  // namespace
}  // namespace zolmp3::test
