// The stream id3lib reads a file through: a read that fails ends it as the file's end does.
#include "spliced_reader.h"

#include <gtest/gtest.h>
#include <id3/tag.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zolmp3::test {
namespace {

using mp3info::BlockReader;
using mp3info::SplicedReader;
using mp3info::View;

// Seconds a load through a cut stream may take before the child running it is killed; an
// ended load takes milliseconds.
constexpr unsigned kWatchdogSeconds = 10;

Bytes TaggedAudio() {
  return Concat({Id3v2Tag({{"TIT2", "Title"}, {"TPE1", "Artist"}, {"TALB", "Album"}}, 3, 300),
                 Frames(MakeFrameSpec(1, 3, 128000, 44100, 0), 40), Id3v1Tag("v1 title", "v1")});
}

class SplicedReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("cut.mp3");
    bytes_ = TaggedAudio();
    WriteFile(path_, bytes_);
    file_ = platform::ReadOnlyFile::OpenUtf8(path_.string());
    ASSERT_TRUE(file_.is_open()) << path_;
  }

  TempDir dir_;
  std::filesystem::path path_;
  Bytes bytes_;
  platform::ReadOnlyFile file_;
};

TEST_F(SplicedReaderTest, AReadThatComesUpShortEndsTheStream) {
  const Bytes head = {'h', 'e', 'a', 'd'};
  BlockReader blocks(file_);
  const auto tail = static_cast<std::uint32_t>(bytes_.size());
  SplicedReader reader(View(head), blocks, 0, tail);
  const auto end = reader.getEnd();
  std::vector<std::uint8_t> buffer(bytes_.size());
  EXPECT_EQ(reader.readChars(buffer.data(), 50), 50u) << path_ << ": bytes before the cut";
  EXPECT_EQ(buffer[4], bytes_[0]) << path_;
  // The file shrinks while it is read: its first block was read already, the others are gone.
  ASSERT_EQ(::truncate(path_.c_str(), 100), 0) << path_;
  const auto got =
      reader.readChars(buffer.data(), static_cast<ID3_Reader::size_type>(buffer.size()));
  EXPECT_LT(got, buffer.size()) << path_ << ": a read across the cut";
  EXPECT_EQ(reader.getCur(), end) << path_ << ": the position after a short read";
  EXPECT_TRUE(reader.atEnd()) << path_;
  EXPECT_EQ(reader.getEnd(), end) << path_ << ": the end must not move";

  // Going back works; the bytes behind the cut end the stream again, at once.
  reader.setCur(10);
  EXPECT_EQ(reader.peekChar(), bytes_[6]) << path_ << ": a byte before the cut";
  reader.setCur(end - 10);
  EXPECT_EQ(reader.peekChar(), ID3_Reader::END_OF_READER) << path_ << ": a byte behind the cut";
  EXPECT_EQ(reader.getCur(), end) << path_ << ": the position after a failed peek";
  reader.setCur(end - 10);
  EXPECT_EQ(reader.readChar(), ID3_Reader::END_OF_READER) << path_;
  EXPECT_EQ(reader.getCur(), end) << path_ << ": the position after a failed read";
}

// id3lib keeps the ends of the windows it opens; a stream that ended earlier than they did made
// it read without progress for ever. Each load runs in a child that an alarm ends.
TEST_F(SplicedReaderTest, IdLibEndsOnAFileCutWhileItIsRead) {
  const std::size_t audio_start =
      Id3v2Tag({{"TIT2", "Title"}, {"TPE1", "Artist"}, {"TALB", "Album"}}, 3, 300).size();
  struct Case {
    const char* name;
    std::size_t keep;
  };
  const Case cases[] = {{"nothing left", 0},
                        {"half the tag header", 5},
                        {"inside the first frame", 15},
                        {"inside the padding", audio_start - 100},
                        {"inside the audio", audio_start + 1000},
                        {"inside the ID3v1 tag", bytes_.size() - 60}};
  for (const Case& c : cases) {
    WriteFile(path_, bytes_);
    const platform::ReadOnlyFile file = platform::ReadOnlyFile::OpenUtf8(path_.string());
    ASSERT_TRUE(file.is_open()) << path_;
    EXPECT_EXIT(
        {
          ::alarm(kWatchdogSeconds);
          BlockReader blocks(file);
          SplicedReader reader(mp3info::ByteView{}, blocks, 0,
                               static_cast<std::uint32_t>(bytes_.size()));
          if (::truncate(path_.c_str(), static_cast<off_t>(c.keep)) != 0) ::_exit(2);
          ID3_Tag tag;
          tag.Link(reader, static_cast<flags_t>(ID3TT_ALL));
          ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << path_ << " cut to " << c.keep << " bytes (" << c.name
        << ") while id3lib reads it: the load did not end";
  }
}

// A head in segments (a tag rewritten around a picture it views) reads as the same bytes in one
// piece would: byte by byte, in runs across the joins, and after moves back and forth.
TEST_F(SplicedReaderTest, AHeadInSegmentsReadsAsOnePiece) {
  const Bytes whole = RandomBytes(5000, 3);
  const std::vector<mp3info::ByteView> segments = {
      View(whole).Sub(0, 10), View(whole).Sub(10, 0), View(whole).Sub(10, 4086),
      View(whole).Sub(4096, 1), View(whole).Sub(4097, 903)};
  const auto tail = static_cast<std::uint32_t>(bytes_.size());
  BlockReader one_blocks(file_);
  BlockReader split_blocks(file_);
  SplicedReader one(View(whole), one_blocks, 0, tail);
  SplicedReader split(segments, split_blocks, 0, tail);
  ASSERT_EQ(split.getEnd(), one.getEnd());
  for (ID3_Reader::pos_type pos = 0; pos < one.getEnd(); ++pos) {
    ASSERT_EQ(split.readChar(), one.readChar()) << "byte " << pos;
  }
  for (const ID3_Reader::pos_type start : {4090u, 0u, 4096u, 9u, 4999u, 3u}) {
    one.setCur(start);
    split.setCur(start);
    Bytes from_one(700);
    Bytes from_split(700);
    ASSERT_EQ(split.readChars(from_split.data(), 700), one.readChars(from_one.data(), 700))
        << "from " << start;
    EXPECT_EQ(from_split, from_one) << "from " << start;
    EXPECT_EQ(split.peekChar(), one.peekChar()) << "behind the run from " << start;
  }
}

}  // namespace
}  // namespace zolmp3::test
