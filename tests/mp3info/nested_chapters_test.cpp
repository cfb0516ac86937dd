// id3lib knows no chapter frames, so it keeps a CTOC or CHAP frame as the bytes it was, however
// deep its embedded frames nest: CMp3Info loads and saves such files without recursing into them.
#include <gtest/gtest.h>
#include <id3/tag.h>

#include <algorithm>
#include <string>

#include "Mp3Info.h"
#include "fixtures.h"
#include "id3v2/tag_header.h"
#include "nested_fixtures.h"

namespace zolmp3::test {
namespace {

TEST(CMp3InfoNestedChapters, LoadsAndSavesAChainTwentyThousandDeepKeepingItsBytes) {
  const TempDir dir;
  for (const ChapterNesting nesting : {ChapterNesting::kTocInToc, ChapterNesting::kChapterInToc}) {
    const Bytes tag = NestedChapterTag(3, nesting, 20000);
    const Bytes frames(tag.begin() + id3v2::kHeaderBytes, tag.end());
    const auto path = dir.File("deep.mp3");
    WriteFile(path, Concat({tag, Frames(FrameSpec{}, 20)}));
    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << path;
    ASSERT_NE(info.GetID3Tag(), nullptr);
    auto* title = new ID3_Frame(ID3FID_TITLE);  // the tag owns it once attached
    title->GetField(ID3FN_TEXT)->Set("Changed");
    info.GetID3Tag()->AttachFrame(title);
    ASSERT_EQ(info.SaveMp3(Wide(path), 0), 1) << path;
    const Bytes saved = ReadFile(path);
    EXPECT_NE(std::search(saved.begin(), saved.end(), frames.begin(), frames.end()), saved.end())
        << path << ": the chapter frames' bytes are not in the saved file";
    CMp3Info again;
    EXPECT_EQ(again.LoadMp3(Wide(path)), 1) << path;
  }
}

}  // namespace
}  // namespace zolmp3::test
