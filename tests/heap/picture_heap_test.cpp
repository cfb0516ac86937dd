// A load of a file whose tag holds a large picture takes memory in proportion to the picture
// once per copy that has to exist: each further block of its size is a fresh mapping from the
// system that the load faults in page by page and gives back.
#include <gtest/gtest.h>
#include <id3/tag.h>

#include <algorithm>
#include <string>

#include "Mp3Info.h"
#include "ZolID3Tag.h"
#include "file_reads.h"
#include "fixtures.h"
#include "large_allocations.h"

namespace zolmp3 {
namespace {

using test::Bytes;

constexpr std::size_t kPictureBytes = 1024 * 1024;
constexpr std::uint32_t kPictureSeed = 7;
// Blocks at least this large are a picture's (glibc maps anything above 128 KiB afresh).
constexpr std::size_t kLargeBytes = 256 * 1024;

// A tag of ID3v2.`major` with a title and a front cover of kPictureBytes, its description in
// `encoding` (0 Latin-1, 1 UTF-16, 3 UTF-8), then MPEG frames. ID3v2.2 names the image's
// format in three letters.
Bytes PictureFile(int major, std::uint8_t encoding) {
  Bytes apic = {encoding};
  if (major == 2) {
    apic.insert(apic.end(), {'J', 'P', 'G'});
  } else {
    for (char c : std::string("image/jpeg")) apic.push_back(static_cast<std::uint8_t>(c));
    apic.push_back(0);
  }
  apic.push_back(3);  // front cover
  if (encoding == 1) {
    apic.insert(apic.end(), {0xFF, 0xFE, 'C', 0, 0, 0});
  } else {
    apic.insert(apic.end(), {'C', 0});
  }
  const Bytes picture = test::RandomBytes(kPictureBytes, kPictureSeed);
  apic.insert(apic.end(), picture.begin(), picture.end());
  const Bytes body =
      test::Concat({test::Id3v2Frame(major, major == 2 ? "TT2" : "TIT2", {0, 'P', 'i', 'c'}),
                    test::Id3v2Frame(major, major == 2 ? "PIC" : "APIC", apic)});
  return test::Concat({test::Id3v2TagWithBody(body, major),
                       test::Frames(test::MakeFrameSpec(1, 3, 128000, 44100, 1), 40)});
}

struct PictureCase {
  const char* name;
  int major;
  std::uint8_t encoding;
  // Blocks of a picture's size one load may take: CMp3Info id3lib's copy of the picture field
  // alone (the tag is read into memory only as far as the checks and the rewrite for id3lib need
  // it, a UTF-8 description re-encoded in front of the picture included; id3lib reads the picture
  // from the file), CZolID3Tag TagLib's read of the tag.
  std::size_t mp3info_most;
  std::size_t zolid3tag_most;
};

const PictureCase kCases[] = {
    {"v22_latin1", 2, 0, 1, 1}, {"v22_utf16", 2, 1, 1, 1},  {"v23_latin1", 3, 0, 1, 1},
    {"v23_utf16", 3, 1, 1, 1},  {"v24_latin1", 4, 0, 1, 1}, {"v24_utf16", 4, 1, 1, 1},
    {"v24_utf8", 4, 3, 1, 1},
};

class PictureHeap : public testing::TestWithParam<PictureCase> {};

TEST_P(PictureHeap, OneLoadCopiesThePictureOnlyAsOftenAsItMust) {
  const PictureCase& c = GetParam();
  const test::TempDir dir;
  const auto path = dir.File(std::string(c.name) + ".mp3");
  test::WriteFile(path, PictureFile(c.major, c.encoding));
  const std::wstring wide = test::Wide(path);
  {
    // Warm: the libraries' one-time allocations are not the load's.
    CMp3Info warm;
    warm.LoadMp3(wide);
  }

  CMp3Info info;
  int loaded = 0;
  const auto mp3info =
      test::LargeAllocationsDuring(kLargeBytes, [&] { loaded = info.LoadMp3(wide); });
  ASSERT_EQ(loaded, 1) << path;
  // The picture did reach id3lib's tag whole.
  const ID3_Frame* picture = info.GetID3Tag()->Find(ID3FID_PICTURE);
  ASSERT_NE(picture, nullptr) << path << ": no picture frame";
  const ID3_Field* data = picture->GetField(ID3FN_DATA);
  ASSERT_EQ(data->Size(), kPictureBytes) << path;
  const Bytes expected = test::RandomBytes(kPictureBytes, kPictureSeed);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data->GetRawBinary()))
      << path << ": the picture's bytes differ";
  if (mp3info) {
    EXPECT_LE(*mp3info, c.mp3info_most) << path << ": CMp3Info::LoadMp3 took " << *mp3info
                                        << " blocks of " << kLargeBytes << " bytes or more";
  }
  // id3lib reads through a picture's frame three times (two window skips, then the field):
  // the skips pass over it, so that the file's bytes are read about once.
  const auto read = test::BytesPreadDuring([&] { loaded = info.LoadMp3(wide); });
  ASSERT_EQ(loaded, 1) << path;
  if (read) {
    const std::uint64_t size = std::filesystem::file_size(path);
    EXPECT_LT(*read, size + kPictureBytes / 2)
        << path << ": CMp3Info::LoadMp3 read " << *read << " bytes of a file of " << size;
  }

  CZolID3Tag tag;
  const auto zolid3tag =
      test::LargeAllocationsDuring(kLargeBytes, [&] { loaded = tag.LoadMp3(wide); });
  ASSERT_EQ(loaded, 1) << path;
  EXPECT_EQ(tag.GetMusicHeader()->bit_rate, 128000u) << path;
  if (!zolid3tag) {
    // The loads ran all the same, the picture's bytes checked (under a sanitizer too).
    GTEST_SKIP() << "a sanitizer's allocator is in this build; no allocation is counted";
  }
  EXPECT_LE(*zolid3tag, c.zolid3tag_most) << path << ": CZolID3Tag::LoadMp3 took " << *zolid3tag
                                          << " blocks of " << kLargeBytes << " bytes or more";
}

INSTANTIATE_TEST_SUITE_P(Tags, PictureHeap, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PictureCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace zolmp3
