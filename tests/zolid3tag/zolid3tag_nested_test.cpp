// CZolID3Tag on files nested deeper than the tag library reads safely: a load of such a file
// fails as one the library cannot open (an MP3 path keeps its scanned figures), and a save into
// one fails and leaves it as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZolID3Tag.h"
#include "fixtures.h"
#include "nested_fixtures.h"

namespace zolmp3::test {
namespace {

TEST(ZolID3TagNested, LoadsAndSavesOfFilesNestedTooDeepFailCleanly) {
  const TempDir dir;
  const Bytes deep_tag = NestedChapterTag(4, ChapterNesting::kChapterInToc, 20000);
  struct Case {
    std::string name;
    Bytes content;
    bool scanned;  // an MP3 path: the scan's figures stay
  };
  const std::vector<Case> cases = {
      {"deep.mp3", Concat({deep_tag, Frames(FrameSpec{}, 20)}), true},
      {"deep.wav", WavWithId3Chunk(deep_tag), false},
      {"deep.flac", FlacBehindTag(deep_tag), false},
      {"deep.m4a", NestedMoovFile(100000), false},
  };
  const auto good = dir.File("good.mp3");
  WriteFile(good, Concat({Id3v2Tag({{"TIT2", "Good"}}), Frames(FrameSpec{}, 20)}));
  CZolID3Tag source;
  ASSERT_EQ(source.LoadMp3(Wide(good)), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.File(c.name);
    WriteFile(path, c.content);
    CZolID3Tag object;
    EXPECT_EQ(object.LoadMp3(Wide(path)), 0) << c.name;
    EXPECT_EQ(object.GetMusicHeader()->valid, c.scanned ? 1 : 0) << c.name;
    EXPECT_EQ(object.GetTagHandle(), nullptr) << c.name;
    EXPECT_EQ(object.SaveMp3(Wide(good), 0), 0) << c.name << ": a save from a failed load";
    EXPECT_EQ(source.SaveMp3(Wide(path), 0), 0) << c.name << ": a save into it";
    EXPECT_EQ(ReadFile(path), c.content) << c.name << " was written";
  }
}

}  // namespace
}  // namespace zolmp3::test
