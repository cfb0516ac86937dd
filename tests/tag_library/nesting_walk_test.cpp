// The walk over ID3v2 frames that finds how deep TagLib would recurse into chapter frames, on
// the forms in which TagLib reads frames other than plainly: unsynchronised, compressed, behind
// an extended header, or with a data length that reaches past the frame.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "frame_guard.h"
#include "id3v2/frame_header.h"
#include "id3v2/syncsafe.h"
#include "id3v2/tag_header.h"
#include "id3v2/unsync.h"
#include "library_test.h"
#include "nested_fixtures.h"
#include "nesting.h"

namespace zolmp3::test {
namespace {

using tag_library::FrameNesting;
using tag_library::Nesting;

constexpr int kLimit = tag_library::kMaxFrameNesting;

// The frames of a tag made by NestedChapterTag, without its header.
Bytes ChainFrames(int major, int depth) {
  const Bytes tag = NestedChapterTag(major, ChapterNesting::kChapterInToc, depth);
  return Bytes(tag.begin() + id3v2::kHeaderBytes, tag.end());
}

Bytes Compressed(const Bytes& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

void AppendId(Bytes* out, const char* id) {
  out->insert(out->end(), id, id + 4);
}

// An ID3v2.4 CTOC frame, compressed (with its data length), holding `frames` after its fields.
Bytes CompressedToc(const Bytes& frames) {
  Bytes fields{'z', 0, 0x03, 0};  // element id, top level and ordered, no child ids
  fields.insert(fields.end(), frames.begin(), frames.end());
  const Bytes packed = Compressed(fields);
  Bytes data;
  id3v2::AppendSyncsafe(&data, static_cast<std::uint32_t>(fields.size()));
  data.insert(data.end(), packed.begin(), packed.end());
  Bytes frame;
  const auto* id = reinterpret_cast<const std::uint8_t*>("CTOC");
  id3v2::AppendFrameHeader(&frame, id3v2::ByteView{id, 4}, static_cast<std::uint32_t>(data.size()),
                           id3v2::kFrameLayoutV4, 0,
                           id3v2::kV4FrameCompressed | id3v2::kV4FrameDataLength);
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

// `count` ID3v2.4 CHAP frames in a row, each of 18 bytes of fields but with a data length
// indicator that reaches to the end of the tag: TagLib reads every later frame as embedded in
// each earlier one, so that the frames nest `count` deep and it parses 2^count frames.
Bytes OverlappingChapters(int count) {
  Bytes frames;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t rest = static_cast<std::uint32_t>((count - i) * 32);
    AppendId(&frames, "CHAP");
    id3v2::AppendSyncsafe(&frames, 22);
    frames.push_back(0);
    frames.push_back(id3v2::kV4FrameDataLength);
    id3v2::AppendSyncsafe(&frames, rest);
    const Bytes fields{'c',  0,    0,    0,    0,    0,    0,    0,    3,
                       0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    frames.insert(frames.end(), fields.begin(), fields.end());
  }
  return frames;
}

Bytes WithExtendedHeader(const Bytes& frames) {
  Bytes body{0, 0, 0, 10, 0, 0, 0, 0, 0, 0};  // size 10 (as TagLib reads it), no flags
  body.insert(body.end(), frames.begin(), frames.end());
  return body;
}

struct WalkCase {
  std::string name;
  Bytes body;
  std::uint8_t major;
  std::uint8_t flags;
  Nesting expected;
};

TEST(TagLibraryNestingWalk, FindsTheDepthThatTagLibWouldReach) {
  const std::vector<WalkCase> cases = {
      {"v2.3 at the limit", ChainFrames(3, kLimit), 3, 0, Nesting::kWithinLimits},
      {"v2.3 past the limit", ChainFrames(3, kLimit + 1), 3, 0, Nesting::kFramesTooDeep},
      {"v2.4 past the limit", ChainFrames(4, kLimit + 1), 4, 0, Nesting::kFramesTooDeep},
      {"v2.2: no chapter frames", ChainFrames(3, 100), 2, 0, Nesting::kWithinLimits},
      {"a version above 4 is read as 4", ChainFrames(4, 100), 5, 0, Nesting::kFramesTooDeep},
      {"v2.3 unsynchronised tag", id3v2::Unsynchronise(id3v2::View(ChainFrames(3, 100))), 3,
       id3v2::kTagUnsync, Nesting::kFramesTooDeep},
      {"v2.4 tag unsynchronisation flag at the limit", ChainFrames(4, kLimit), 4, id3v2::kTagUnsync,
       Nesting::kWithinLimits},
      {"v2.4 tag unsynchronisation flag, deep", ChainFrames(4, 100), 4, id3v2::kTagUnsync,
       Nesting::kFramesTooDeep},
      {"behind an extended header", WithExtendedHeader(ChainFrames(3, 100)), 3, id3v2::kTagExtended,
       Nesting::kFramesTooDeep},
      {"compressed frame holding a chain at the limit", CompressedToc(ChainFrames(4, kLimit - 1)),
       4, 0, Nesting::kWithinLimits},
      {"compressed frame holding a deep chain", CompressedToc(ChainFrames(4, 20000)), 4, 0,
       Nesting::kFramesTooDeep},
      {"data lengths past their frames, nested deep", OverlappingChapters(40), 4, 0,
       Nesting::kFramesTooDeep},
      {"data lengths past their frames, parsed 2^28 times", OverlappingChapters(28), 4, 0,
       Nesting::kTooComplex},
      {"empty", Bytes{}, 4, 0, Nesting::kWithinLimits},
      {"padding only", Bytes(100, 0), 3, 0, Nesting::kWithinLimits},
  };
  for (const WalkCase& c : cases) {
    EXPECT_EQ(FrameNesting(id3v2::View(c.body), c.major, c.flags), c.expected) << c.name;
  }
}

// The same end to end, for the case whose bytes are small: 90 KB that inflate to a chain 20,000
// deep (560 KB).
TEST(TagLibraryNestingWalk, RefusesACompressedDeepChainInAFile) {
  const TempDir dir;
  const auto path = dir.File("compressed_deep.mp3");
  const Bytes tag = Id3v2TagWithBody(CompressedToc(ChainFrames(4, 20000)), 4);
  ASSERT_LT(tag.size(), 128u * 1024);
  WriteFile(path, Concat({tag, Frames(FrameSpec{}, 20)}));
  EXPECT_EQ(Open(path), nullptr);
  const char* refusal = id3tag_open_refusal(Wide(path).c_str());
  EXPECT_STREQ(refusal, "structure nested deeper than 32 levels");
}

}  // namespace
}  // namespace zolmp3::test
