// MPEG audio recognised by content: runs of frames that confirm each other, against streams the
// fixtures encode and data that only looks like frame headers here and there.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "scan/frame_confirm.h"

namespace zolmp3::scan {
namespace {

using test::Bytes;
using test::Concat;
using test::FrameSpec;
using test::MakeFrameSpec;

// The frame lengths agree with the fixtures' encoder, which computes them its own way.
TEST(FrameConfirmTest, HeaderFieldsAndLengthsMatchTheEncoder) {
  // The versions are coded 1, 2 and 25, the last standing for MPEG-2.5, and the last argument is
  // the channel mode as the header stores it, so 3 is mono. The rates differ from shape to shape,
  // so a table row mixed up between versions or layers gives a wrong rate or length.
  const std::vector<FrameSpec> shapes = {
      MakeFrameSpec(1, 3, 128000, 44100, 3), MakeFrameSpec(1, 3, 320000, 32000, 0),
      MakeFrameSpec(1, 2, 384000, 48000, 0), MakeFrameSpec(1, 1, 448000, 44100, 1),
      MakeFrameSpec(2, 3, 64000, 22050, 3),  MakeFrameSpec(2, 2, 160000, 16000, 3),
      MakeFrameSpec(25, 3, 8000, 8000, 3),   MakeFrameSpec(25, 1, 256000, 12000, 0),
  };
  for (FrameSpec shape : shapes) {
    // Padding adds one slot, which is one byte in Layers II and III but four bytes in Layer I, so
    // both settings must be compared for each shape.
    for (const bool padding : {false, true}) {
      shape.padding = padding;
      const std::string name = "MPEG " + std::to_string(shape.version) + " layer " +
                               std::to_string(shape.layer) + " " + std::to_string(shape.bit_rate) +
                               " bit/s " + std::to_string(shape.sample_rate) + " Hz" +
                               (padding ? " padded" : "");
      // Four header bytes are enough here: the length follows from the header fields, so no frame
      // body is built.
      const Bytes header = test::HeaderBytes(shape);
      const std::optional<FrameHeader> parsed = ParseFrameHeader(id3v2::View(header), 0);
      // This has to be an ASSERT, because the lines below dereference the result.
      ASSERT_TRUE(parsed.has_value()) << name;
      EXPECT_EQ(parsed->version, shape.version) << name;
      EXPECT_EQ(parsed->layer, shape.layer) << name;
      EXPECT_EQ(parsed->bit_rate, shape.bit_rate) << name;
      EXPECT_EQ(parsed->sample_rate, shape.sample_rate) << name;
      EXPECT_EQ(FrameBytes(*parsed), test::FrameBytes(shape)) << name;
    }
  }
  static_assert(FrameBytes(FrameHeader{1, 3, 128000, 44100, false}) == 417);
  static_assert(FrameBytes(FrameHeader{1, 1, 32000, 48000, true}) == 36);
}

// Copies the characters without a terminating zero, so what follows in a Concat starts directly
// behind the text.
Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Silent frames of the main kinds, then each kind of data that ends the audio.
TEST(FrameConfirmTest, RunsOfFramesAreAudioAndLoneHeadersAreNot) {
  const FrameSpec mpeg1 = MakeFrameSpec(1, 3, 128000, 44100, 1);
  const FrameSpec other_rate = MakeFrameSpec(1, 3, 128000, 48000, 1);
  FrameSpec free_format = MakeFrameSpec(1, 3, 0, 44100, 1);
  // A bit rate of 0 makes the frame free format. Its header then tells no length, so the spec has
  // to carry one.
  free_format.free_format_bytes = 600;
  Bytes bad_allocation = test::Frame(MakeFrameSpec(1, 1, 384000, 44100, 3));
  for (std::size_t i = 4; i < 20; ++i) bad_allocation[i] = 0xFF;  // allocation code 15
  const Bytes ape = Concat({Text("APETAGEX"), Bytes(24, 0)});
  const Bytes junk = test::RandomBytes(1000, 11);
  // Three whole frames and a fourth that lacks its last byte: the fourth header alone must not
  // complete the run.
  Bytes cut_short = test::Frames(mpeg1, 4);
  cut_short.pop_back();
  struct Case {
    std::string name;
    Bytes bytes;
    // Tells whether the bytes reach the end of the file. The same two frames and ID3v1 tag are
    // audio with true and not with false, since that tag ends the audio only as the last thing in
    // the file.
    bool ends_file;
    std::optional<std::size_t> first;  // where the run starts; nothing: not audio
  };
  // Four whole frames are audio whatever comes next. Two are enough where the audio ends behind
  // them: at the end of the file, at zeros or an ID3v1 tag up to it, or at an APE or ID3v2 tag
  // anywhere. Three frames in front of junk are still too few. In the search window case the
  // frames begin exactly at offset kFirstFrameSearchBytes, the first one no longer searched.
  const std::vector<Case> cases = {
      {"MPEG-1 Layer III", test::Frames(mpeg1, 4), false, 0},
      {"MPEG-2 Layer III", test::Frames(MakeFrameSpec(2, 3, 64000, 22050, 3), 4), false, 0},
      {"MPEG-2.5 Layer III", test::Frames(MakeFrameSpec(25, 3, 8000, 8000, 3), 4), false, 0},
      {"MPEG-1 Layer II", test::Frames(MakeFrameSpec(1, 2, 192000, 48000, 0), 4), false, 0},
      {"MPEG-1 Layer I", test::Frames(MakeFrameSpec(1, 1, 384000, 44100, 0), 4), false, 0},
      {"junk before the frames", Concat({junk, test::Frames(mpeg1, 6)}), false, 1000},
      {"two frames ending the file", test::Frames(mpeg1, 2), true, 0},
      {"two frames and an ID3v1 tag", Concat({test::Frames(mpeg1, 2), test::Id3v1Tag("t")}), true,
       0},
      {"two frames and zeros", Concat({test::Frames(mpeg1, 2), Bytes(3000, 0)}), true, 0},
      {"two frames and an APE tag", Concat({test::Frames(mpeg1, 2), ape, junk}), false, 0},
      {"two frames and an ID3v2 tag", Concat({test::Frames(mpeg1, 2), test::Id3v2Tag({})}), false,
       0},
      {"a frame cut short", cut_short, true, std::nullopt},
      {"one frame ending the file", test::Frame(mpeg1), true, std::nullopt},
      {"one header and junk", Concat({test::HeaderBytes(mpeg1), junk}), true, std::nullopt},
      {"three frames and junk", Concat({test::Frames(mpeg1, 3), junk}), false, std::nullopt},
      {"two frames and ID3v1 before the end", Concat({test::Frames(mpeg1, 2), test::Id3v1Tag("t")}),
       false, std::nullopt},
      {"two frames and junk", Concat({test::Frames(mpeg1, 2), junk}), true, std::nullopt},
      {"sampling frequency changes", Concat({test::Frames(mpeg1, 2), test::Frames(other_rate, 2)}),
       false, std::nullopt},
      {"free format", test::Frames(free_format, 8), true, std::nullopt},
      {"Layer I with allocation code 15",
       Concat({bad_allocation, bad_allocation, bad_allocation, bad_allocation}), false,
       std::nullopt},
      {"frames past the search window",
       Concat({Bytes(kFirstFrameSearchBytes, 0x20), test::Frames(mpeg1, 6)}), false, std::nullopt},
      {"a lone false sync in text", Concat({Text("some text \xFF\xFB\x90\x64 more text"), junk}),
       true, std::nullopt},
      {"random bytes", test::RandomBytes(100000, 5), false, std::nullopt},
      {"empty", Bytes(), true, std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing the optionals keeps a run at offset 0 apart from no run at all.
    EXPECT_EQ(FirstConfirmedFrame(id3v2::View(c.bytes), c.ends_file), c.first) << c.name;
  }
}

// The window starts behind leading ID3v2 tags and holds what a run needs.
TEST(FrameConfirmTest, WindowStartsBehindTheLeadingTags) {
  const FrameSpec shape = MakeFrameSpec(1, 3, 128000, 44100, 1);
  // Two tags in a row, so skipping a single one leaves the start too low.
  const Bytes tags = Concat({test::Id3v2Tag({{"TIT2", "one"}}), test::Id3v2Tag({{"TIT2", "two"}})});
  struct Case {
    std::string name;
    Bytes bytes;
    std::uint64_t start;
    bool ends_file;
    bool audio;
  };
  // The 400 frames come to about 166,800 bytes, more than the window holds, so it cannot reach the
  // end of the file. Tags alone still give a window, an empty one that holds no audio.
  const std::vector<Case> cases = {
      {"tags and frames", Concat({tags, test::Frames(shape, 4)}), tags.size(), true, true},
      {"tags and a long stream", Concat({tags, test::Frames(shape, 400)}), tags.size(), false,
       true},
      {"tags alone", tags, tags.size(), true, false},
      {"tags and junk", Concat({tags, test::RandomBytes(5000, 3)}), tags.size(), true, false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::WriteFile(dir.File("f.mp3"), c.bytes);
    const std::optional<AudioWindow> window = ReadAudioWindow(test::Wide(dir.File("f.mp3")));
    ASSERT_TRUE(window.has_value()) << c.name;
    EXPECT_EQ(window->start, c.start) << c.name;
    EXPECT_EQ(window->ends_file, c.ends_file) << c.name;
    // The window is the rest of the file behind the tags, capped at the searched stretch plus room
    // to follow a run that starts near its end.
    EXPECT_EQ(window->bytes.size(), std::min<std::size_t>(c.bytes.size() - c.start,
                                                          kFirstFrameSearchBytes + kRunRoomBytes))
        << c.name;
    EXPECT_EQ(HoldsMpegAudio(*window), c.audio) << c.name;
  }
  test::TempDir dir;
  // A path that cannot be read gives no window, which is a different answer from a window without
  // audio.
  EXPECT_FALSE(ReadAudioWindow(test::Wide(dir.File("missing.mp3"))).has_value()) << "missing file";
  EXPECT_FALSE(ReadAudioWindow(test::Wide(dir.path())).has_value()) << "a directory";
}

}  // namespace
}  // namespace zolmp3::scan
