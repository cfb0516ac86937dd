// Copies of CMp3Info: deep, independent, and saved like the original.
#include <gtest/gtest.h>
#include <id3/tag.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Mp3Info.h"
#include "fixtures.h"
#include "tag_bytes.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

const Mp3_Headerinfo& Record(CMp3Info& info) {
  // The dereference has no null check, so `info` must already hold a header; a blank object
  // returns null here.
  return *static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
}

void ExpectSameRecord(const Mp3_Headerinfo& actual, const Mp3_Headerinfo& expected,
                      const std::string& file) {
  EXPECT_EQ(std::memcmp(&actual, &expected, kRecordBytes), 0) << "file " << file << ": record";
}

Bytes Audio() {
  return Frames(FrameSpec{}, 40);
}

TEST(CMp3InfoCopy, CopiesAreDeepAndIndependent) {
  TempDir dir;
  const fs::path path = dir.File("copy.mp3");
  WriteFile(path, Concat({Id3v2Tag({{"TIT2", "Original"}}), Audio()}));
  auto source = std::make_unique<CMp3Info>();
  ASSERT_EQ(source->LoadMp3(Wide(path)), 1);

  CMp3Info constructed(*source);
  CMp3Info assigned;
  // The failed load returns 0 but means the assignment below lands on an object that has already
  // been used, not a new one.
  ASSERT_EQ(assigned.LoadMp3(Wide(dir.File("missing.mp3"))), 0);
  assigned = *source;
  // Being const and never loaded, this checks that copying takes a const source and carries null
  // pointers over as null.
  const CMp3Info blank;
  CMp3Info empty_copy(blank);
  EXPECT_EQ(empty_copy.GetID3Tag(), nullptr);
  EXPECT_EQ(empty_copy.GetMP3Header(), nullptr);

  for (CMp3Info* copy : {&constructed, &assigned}) {
    // Fatal on null, because the title checks below dereference the tag.
    ASSERT_NE(copy->GetID3Tag(), nullptr);
    EXPECT_NE(copy->GetID3Tag(), source->GetID3Tag());
    EXPECT_NE(copy->GetMP3Header(), source->GetMP3Header());
    ExpectSameRecord(Record(*copy), Record(*source), "copy.mp3");
  }
  // Changing the source after copying exposes shared frames: a shallow copy would read "Changed"
  // below.
  SetFrameText(source->GetID3Tag(), ID3FID_TITLE, "Changed");
  EXPECT_EQ(FrameText(*constructed.GetID3Tag(), ID3FID_TITLE), "Original");
  EXPECT_EQ(FrameText(*assigned.GetID3Tag(), ID3FID_TITLE), "Original");

  // Self-assignment keeps everything; the copies outlive their source.
  CMp3Info& alias = assigned;
  assigned = alias;
  EXPECT_EQ(FrameText(*assigned.GetID3Tag(), ID3FID_TITLE), "Original");
  // Destroys the source, so a copy still pointing into it would now read freed memory.
  source.reset();
  EXPECT_EQ(FrameText(*constructed.GetID3Tag(), ID3FID_TITLE), "Original");
  // A copy's tag saves like the original's.
  const fs::path target = dir.File("target.mp3");
  // The target starts as bare audio, so the title read back can only come from the copy's save.
  WriteFile(target, Audio());
  ASSERT_EQ(constructed.SaveMp3(Wide(target), 0), 1);
  EXPECT_EQ(FrameText(*FreshTag(target), ID3FID_TITLE), "Original") << "file target.mp3";
}

}  // namespace
}  // namespace zolmp3::test
