// The stream id3lib reads a file through: a read that fails ends it as the file's end does.
#include "spliced_reader.h"

#include <gtest/gtest.h>
#include <id3/tag.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zolmp3::test {
namespace {

using mp3info::BlockReader;
using mp3info::Segment;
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

// Segments that are ranges of the file (a picture left where it lies) read as the bytes they
// name, beside segments in memory: byte by byte, in runs across the joins and after moves back
// and forth, large ranges (read ahead in big pieces) and small ones alike.
TEST(SplicedFileRanges, ReadAsTheBytesTheyName) {
  const TempDir dir;
  const auto path = dir.File("ranges.bin");
  const Bytes content = RandomBytes(300 * 1024, 5);
  WriteFile(path, content);
  const platform::ReadOnlyFile file = platform::ReadOnlyFile::OpenUtf8(path.string());
  ASSERT_TRUE(file.is_open()) << path;
  const Bytes memory = RandomBytes(200, 6);
  const Segment mem_a = Segment::Memory(View(memory).Sub(0, 50));
  const Segment mem_b = Segment::Memory(View(memory).Sub(50, 150));
  struct Case {
    const char* name;
    std::vector<Segment> segments;
  };
  const Case cases[] = {
      {"file ranges alone",
       {Segment::File(0, 100), Segment::File(5000, 70000), Segment::File(200, 3)}},
      {"memory between file ranges",
       {Segment::File(10, 4096), mem_a, Segment::File(100000, 65536), mem_b,
        Segment::File(299 * 1024, 1024)}},
      {"one range twice", {Segment::File(0, 70000), Segment::File(0, 70000)}},
      {"memory first, ranges out of order, an empty one",
       {mem_b, Segment::File(200000, 10), Segment::File(7, 0), Segment::File(1000, 131077), mem_a}},
  };
  for (const Case& c : cases) {
    Bytes expected;
    for (const Segment& segment : c.segments) {
      if (segment.in_file()) {
        const auto from = content.begin() + static_cast<std::ptrdiff_t>(segment.file_offset);
        expected.insert(expected.end(), from,
                        from + static_cast<std::ptrdiff_t>(segment.file_bytes));
      } else {
        expected.insert(expected.end(), segment.bytes.data,
                        segment.bytes.data + segment.bytes.size);
      }
    }
    BlockReader blocks(file);
    SplicedReader reader(c.segments, blocks);
    ASSERT_EQ(reader.getEnd(), expected.size()) << c.name;
    for (std::size_t pos = 0; pos < expected.size(); ++pos) {
      ASSERT_EQ(reader.readChar(), expected[pos]) << c.name << ": byte " << pos;
    }
    EXPECT_EQ(reader.readChar(), ID3_Reader::END_OF_READER) << c.name << ": behind the end";
    const std::size_t size = expected.size();
    for (const std::size_t start :
         {std::size_t{0}, size / 2, std::size_t{95}, size - 1, std::size_t{4100}, size / 3}) {
      reader.setCur(static_cast<ID3_Reader::pos_type>(start));
      Bytes got(80000);
      const auto count =
          reader.readChars(got.data(), static_cast<ID3_Reader::size_type>(got.size()));
      const std::size_t want = std::min(got.size(), size - start);
      ASSERT_EQ(count, want) << c.name << ": a run from " << start;
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want),
                             expected.begin() + static_cast<std::ptrdiff_t>(start)))
          << c.name << ": the run from " << start << " differs";
      EXPECT_EQ(reader.peekChar(),
                start + want < size ? expected[start + want] : ID3_Reader::END_OF_READER)
          << c.name << ": behind the run from " << start;
    }
  }
}

// A file cut underneath a range ends the stream there as the end of the file does, memory
// behind the cut included; the end stays where it was and what came before still reads.
TEST(SplicedFileRanges, AFileCutUnderARangeEndsTheStream) {
  const TempDir dir;
  const auto path = dir.File("cut_range.bin");
  const Bytes content = RandomBytes(300 * 1024, 8);
  WriteFile(path, content);
  const platform::ReadOnlyFile file = platform::ReadOnlyFile::OpenUtf8(path.string());
  ASSERT_TRUE(file.is_open()) << path;
  const Bytes head = {'h', 'e', 'a', 'd'};
  const Bytes tail = {'t', 'a', 'i', 'l'};
  BlockReader blocks(file);
  SplicedReader reader(
      {Segment::Memory(View(head)), Segment::File(1000, 250000), Segment::Memory(View(tail))},
      blocks);
  const auto end = reader.getEnd();
  Bytes got(250008);
  ASSERT_EQ(reader.readChars(got.data(), 1000), 1000u) << path;
  EXPECT_EQ(got[4], content[1000]) << path;
  ASSERT_EQ(::truncate(path.c_str(), 150000), 0) << path;
  const auto count = reader.readChars(got.data(), static_cast<ID3_Reader::size_type>(got.size()));
  EXPECT_LT(count, 150000u) << path << ": a read across the cut";
  EXPECT_TRUE(reader.atEnd()) << path;
  EXPECT_EQ(reader.getEnd(), end) << path << ": the end must not move";
  reader.setCur(2);
  EXPECT_EQ(reader.readChar(), 'a') << path << ": memory in front of the cut";
  EXPECT_EQ(reader.readChar(), 'd') << path;
  EXPECT_EQ(reader.readChar(), content[1000]) << path << ": the range in front of the cut";
  reader.setCur(end - 2);
  EXPECT_EQ(reader.peekChar(), ID3_Reader::END_OF_READER) << path << ": memory behind the cut";
  EXPECT_EQ(reader.getCur(), end) << path;
  reader.setCur(200000);
  EXPECT_EQ(reader.readChar(), ID3_Reader::END_OF_READER) << path << ": the range behind the cut";
}

// id3lib's window skips read through a frame's rest in the file a KiB at a time and throw the
// bytes away: a run that begins where the tag's body or the frame's data begins passes over it
// unread. Every other read of the rest (a field's, one after another call, one not in whole
// chunks) gets its bytes, and so does a rest without leads or a reader not told of skips.
TEST(SplicedWindowSkips, PassOverARestOnlyInAWindowSkip) {
  const TempDir dir;
  const auto path = dir.File("rest.bin");
  const Bytes content = RandomBytes(20000, 9);
  WriteFile(path, content);
  const platform::ReadOnlyFile file = platform::ReadOnlyFile::OpenUtf8(path.string());
  ASSERT_TRUE(file.is_open()) << path;
  // A tag header and a frame (its header and first 30 bytes of data) in memory, the frame's
  // rest in the file, the next frame in memory.
  const Bytes front = RandomBytes(100, 10);
  const Bytes back = RandomBytes(50, 11);
  constexpr std::uint32_t kTagBody = 10;
  constexpr std::uint32_t kFrameData = 70;
  constexpr std::uint32_t kRest = 100;
  constexpr std::uint32_t kRestBytes = 15000;
  Segment rest = Segment::File(2000, kRestBytes);
  rest.frame_data_lead = kRest - kFrameData;
  rest.tag_body_lead = kRest - kTagBody;
  Segment rest_without_leads = Segment::File(2000, kRestBytes);
  constexpr std::uint32_t kChunk = SplicedReader::kWindowSkipChunk;

  constexpr std::uint32_t kRestEnd = kRest + kRestBytes;
  struct Case {
    const char* name;
    std::uint32_t start;
    std::uint32_t first_read;  // bytes asked for first; then whole chunks
    bool peek_after_first;     // another call between the first read and the next
    bool told;
    bool leads;
    std::uint32_t passed_over_to;  // the rest is passed over from its start up to here
  };
  const Case cases[] = {
      {"skip over the tag's body", kTagBody, kChunk, false, true, true, kRestEnd},
      {"skip over the frame's data", kFrameData, kChunk, false, true, true, kRestEnd},
      {"a field's read", kFrameData + 1, kChunk, false, true, true, kRest},
      {"a read of the rest alone", kRest, kChunk, false, true, true, kRest},
      {"a run beginning with a short read", kFrameData, 4, false, true, true, kRest},
      {"another call after the first chunk", kFrameData, kChunk, true, true, true,
       kFrameData + kChunk},
      {"a reader not told of skips", kFrameData, kChunk, false, false, true, kRest},
      {"a rest without leads", kFrameData, kChunk, false, true, false, kRest},
  };
  for (const Case& c : cases) {
    BlockReader blocks(file);
    SplicedReader reader({Segment::Memory(View(front)), c.leads ? rest : rest_without_leads,
                          Segment::Memory(View(back))},
                         blocks);
    if (c.told) reader.PassOverWindowSkips();
    const std::uint32_t end = reader.getEnd();
    reader.setCur(c.start);
    Bytes got(end, 0xEE);  // what is passed over keeps this
    std::uint32_t at = c.start;
    std::uint32_t want = c.first_read;
    while (at < end) {
      const std::uint32_t count = reader.readChars(got.data() + at, std::min(want, end - at));
      ASSERT_GT(count, 0u) << c.name << ": at " << at;
      if (c.peek_after_first && at == c.start) {
        EXPECT_NE(reader.peekChar(), ID3_Reader::END_OF_READER) << c.name;
      }
      at += count;
      ASSERT_EQ(reader.getCur(), at) << c.name;
      want = kChunk;
    }
    EXPECT_TRUE(reader.atEnd()) << c.name;
    // Memory is always copied, and so is the rest behind what was passed over.
    const auto rest_at = got.begin() + kRest;
    const auto over_to = got.begin() + c.passed_over_to;
    EXPECT_TRUE(std::equal(got.begin() + c.start, rest_at, front.begin() + c.start)) << c.name;
    EXPECT_TRUE(std::equal(rest_at + kRestBytes, got.end(), back.begin())) << c.name;
    EXPECT_TRUE(std::all_of(rest_at, over_to, [](std::uint8_t b) { return b == 0xEE; }))
        << c.name << ": read where a skip passes over";
    EXPECT_TRUE(std::equal(over_to, rest_at + kRestBytes,
                           content.begin() + 2000 + (c.passed_over_to - kRest)))
        << c.name << ": the rest was not read as it is";
    if (c.passed_over_to == kRestEnd) {
      EXPECT_EQ(blocks.file_reads(), 0u) << c.name << ": the file was read";
    }
  }
}

}  // namespace
}  // namespace zolmp3::test
