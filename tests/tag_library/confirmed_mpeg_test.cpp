// MPEG streams TagLib finds no frame in (Layer I without CRC, free format, a file of one frame):
// the confirmation that finds them, the view with an empty tag in front, and the library opening
// them, with figures checked against libmad's decode and saves read back by mutagen.
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio_files.h"
#include "confirmed_mpeg.h"
#include "empty_tag_view.h"
#include "fixtures.h"
#include "library_test.h"
#include "stream_corpus.h"
#include "zol_id3tag.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;
using tag_library::ConfirmedMpeg;
using tag_library::EmptyTagView;
using tag_library::FindConfirmedMpeg;

TagLib::ByteVector Vector(const Bytes& bytes) {
  return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<unsigned int>(bytes.size()));
}

Bytes BytesOf(const TagLib::ByteVector& vector) {
  return Bytes(vector.begin(), vector.end());
}

const FrameSpec kLayerI = MakeFrameSpec(1, 1, 192000, 44100, 0);  // 208 bytes a frame
const FrameSpec kLayerIMono = MakeFrameSpec(1, 1, 64000, 48000, 3);

FrameSpec FreeLayerII() {
  FrameSpec shape = MakeFrameSpec(1, 2, 0, 48000, 0);
  // A free-format header gives no bit rate, so the length has to be set by hand: 1152 samples at
  // 48000 Hz last 24 ms, and 1200 bytes in 24 ms are 400000 bit/s.
  shape.free_format_bytes = 1200;  // 400 kbit/s
  return shape;
}

// Layer I frames whose first bit allocation is the forbidden code 15.
Bytes BadAllocationFrames(std::size_t count) {
  Bytes frame = Frame(kLayerI);
  // The frame has no CRC word, so byte 4, right behind the header, holds the first allocation in
  // its upper four bits. The headers stay intact; only the content is invalid.
  frame[4] = 0xF0;
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// `frames` of kLayerI with "ID3" and a plausible tag header in frame 10's ancillary data, which
// no decoder reads: bytes TagLib's search for a tag would stop at.
Bytes LayerIWithId3Inside(std::size_t frames) {
  Bytes audio = Frames(kLayerI, frames);
  // The last four bytes are a size of 7 bits each: 2 * 128 = 256 bytes of supposed tag body.
  const Bytes fake_tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 0};
  // Lands at byte 2180, inside frame 10 counted from 0, so `frames` must be at least 11. Bytes are
  // overwritten, not inserted, and the frame lengths stay right.
  std::copy(fake_tag.begin(), fake_tag.end(), audio.begin() + 10 * 208 + 100);
  return audio;
}

TEST(ConfirmedMpeg, FindsTheFirstConfirmedFrameWhereTagLibFindsNone) {
  const Bytes tag = Id3v2Tag({{"TIT2", "Title"}});
  Bytes junk_with_id3 = RandomBytes(100, 7);
  // The three letters alone, 60 bytes ahead of the audio, are enough for the test to expect
  // id3_in_front; no whole tag is built.
  junk_with_id3[40] = 'I';
  junk_with_id3[41] = 'D';
  junk_with_id3[42] = '3';
  Bytes plain_junk(100, 0x20);
  struct Case {
    std::string name;
    Bytes file;
    std::optional<ConfirmedMpeg> expected;
  };
  // The expected figures are offset, bit rate, sampling frequency, channels and whether ID3 stands
  // ahead of the frame. An ID3 further back, at byte 2180 of the audio, must not set that flag.
  // The single Layer III frame has no second header to back it up, only the end of the file, and
  // the 70 KiB case requires the search to give up before byte 71680.
  const Case cases[] = {
      {"Layer I without CRC", Frames(kLayerI, 20), ConfirmedMpeg{0, 192000, 44100, 2, false}},
      {"behind a leading tag", Concat({tag, Frames(kLayerI, 20)}),
       ConfirmedMpeg{tag.size(), 192000, 44100, 2, true}},
      {"behind junk holding ID3", Concat({junk_with_id3, Frames(kLayerIMono, 20)}),
       ConfirmedMpeg{100, 64000, 48000, 1, true}},
      {"behind junk", Concat({plain_junk, Frames(kLayerIMono, 20)}),
       ConfirmedMpeg{100, 64000, 48000, 1, false}},
      {"ID3 inside the audio only", LayerIWithId3Inside(20),
       ConfirmedMpeg{0, 192000, 44100, 2, false}},
      {"free-format Layer II", Frames(FreeLayerII(), 10),
       ConfirmedMpeg{0, 400000, 48000, 2, false}},
      {"one Layer III frame ending the file", Frame(MakeFrameSpec(1, 3, 128000, 48000, 1)),
       ConfirmedMpeg{0, 128000, 48000, 2, false}},
      {"Layer I with a forbidden bit allocation", BadAllocationFrames(20), std::nullopt},
      {"random bytes", RandomBytes(80 * 1024, 3), std::nullopt},
      {"frames behind 70 KiB of junk", Concat({Bytes(70 * 1024, 0x20), Frames(kLayerI, 20)}),
       std::nullopt},
      {"empty", Bytes(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TagLib::ByteVectorStream stream(Vector(c.file));
    const std::optional<ConfirmedMpeg> found = FindConfirmedMpeg(&stream);
    // Both optionals must agree before either is read. ASSERT leaves the whole test, so a failure
    // here also drops the remaining cases.
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << "found";
    if (!found) continue;
    EXPECT_EQ(found->offset, c.expected->offset) << "offset";
    EXPECT_EQ(found->bit_rate, c.expected->bit_rate) << "bit rate";
    EXPECT_EQ(found->sample_rate, c.expected->sample_rate) << "sampling frequency";
    EXPECT_EQ(found->channels, c.expected->channels) << "channels";
    EXPECT_EQ(found->id3_in_front, c.expected->id3_in_front) << "ID3 in front";
  }
}

TEST(ConfirmedMpeg, PlayTimeIsTheBytesAtTheBitRate) {
  struct Case {
    std::uint32_t bit_rate;
    std::uint64_t bytes;
    std::uint32_t seconds;
    std::uint64_t milliseconds;
  };
  // Both results are rounded down: 49999 * 8 / 400000 is 0.99998 s, so 0 s and 999 ms. A bit rate
  // of 0 gives 0. With 2^62 bytes at 8000 bit/s the milliseconds equal the byte count, though
  // bytes * 8 would overflow 64 bits, and the seconds stop at the largest 32-bit value.
  const Case cases[] = {{192000, 24960, 1, 1040}, {400000, 49999, 0, 999},
                        {400000, 50000, 1, 1000}, {0, 1000, 0, 0},
                        {128000, 80001, 5, 5000}, {8000, 1ull << 62, 0xFFFFFFFFu, 1ull << 62}};
  for (const Case& c : cases) {
    ConfirmedMpeg mpeg;
    mpeg.bit_rate = c.bit_rate;
    EXPECT_EQ(tag_library::PlaySeconds(mpeg, c.bytes), c.seconds)
        << c.bytes << " bytes at " << c.bit_rate << " bit/s";
    EXPECT_EQ(tag_library::PlayMilliseconds(mpeg, c.bytes), c.milliseconds)
        << c.bytes << " bytes at " << c.bit_rate << " bit/s";
  }
}

TEST(EmptyTagView, ShowsAnEmptyTagInFrontAndTakesOnlyWritesThatReplaceOrRemoveIt) {
  const Bytes file = {'a', 'b', 'c', 'd', 'e', 'f'};
  const Bytes empty_tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  {
    TagLib::ByteVectorStream stream(Vector(file));
    EmptyTagView view(&stream);
    EXPECT_EQ(view.length(), 16);
    EXPECT_EQ(BytesOf(view.readBlock(100)), Concat({empty_tag, file})) << "whole view";
    // Positions 8 and 9 are the last two size bytes of the 10-byte tag; the stream's own byte 0
    // appears at position 10.
    view.seek(8);
    EXPECT_EQ(BytesOf(view.readBlock(4)), (Bytes{0, 0, 'a', 'b'})) << "across the tag's end";
    view.seek(-2, TagLib::IOStream::End);
    EXPECT_EQ(BytesOf(view.readBlock(5)), (Bytes{'e', 'f'})) << "from the end";
    // View position 12 is stream position 12 - 10 = 2, the 'c'.
    view.seek(12);
    view.writeBlock(Vector({'C'}));
    EXPECT_EQ(BytesOf(*stream.data()), (Bytes{'a', 'b', 'C', 'd', 'e', 'f'})) << "write behind";
    EXPECT_FALSE(view.failed());
  }
  // `file_after` is the stream beneath and `view_after` what the view shows. They are equal once
  // the empty tag has been replaced or removed, since from then on nothing is put in front.
  struct Change {
    std::string name;
    void (*apply)(EmptyTagView*);
    Bytes file_after;
    Bytes view_after;
    bool fails;
  };
  // Offsets are the view's while the empty tag stands: inserting at 11 means stream byte 1, and
  // truncating to 12 leaves 2 bytes of the file. A change that touches just part of the 10 tag
  // bytes must leave the stream alone and set failed().
  const Change changes[] = {
      {"tag written in place of the empty one",
       [](EmptyTagView* v) {
         v->insert(Vector({'T', 'A', 'G'}), 0, 10);
       },
       {'T', 'A', 'G', 'a', 'b', 'c', 'd', 'e', 'f'},
       {'T', 'A', 'G', 'a', 'b', 'c', 'd', 'e', 'f'},
       false},
      {"tag removed", [](EmptyTagView* v) { v->removeBlock(0, 10); }, file, file, false},
      {"insert behind the tag",
       [](EmptyTagView* v) { v->insert(Vector({'X'}), 11, 0); },
       {'a', 'X', 'b', 'c', 'd', 'e', 'f'},
       Concat({empty_tag, {'a', 'X', 'b', 'c', 'd', 'e', 'f'}}),
       false},
      {"truncated behind the tag",
       [](EmptyTagView* v) { v->truncate(12); },
       {'a', 'b'},
       Concat({empty_tag, {'a', 'b'}}),
       false},
      {"write into the tag",
       [](EmptyTagView* v) {
         v->seek(3);
         v->writeBlock(Vector({3}));
       },
       file, Concat({empty_tag, file}), true},
      {"insert into the tag", [](EmptyTagView* v) { v->insert(Vector({'X'}), 4, 0); }, file,
       Concat({empty_tag, file}), true},
      {"a piece of the tag removed", [](EmptyTagView* v) { v->removeBlock(2, 4); }, file,
       Concat({empty_tag, file}), true},
      {"truncated into the tag", [](EmptyTagView* v) { v->truncate(5); }, file,
       Concat({empty_tag, file}), true},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    TagLib::ByteVectorStream stream(Vector(file));
    EmptyTagView view(&stream);
    c.apply(&view);
    EXPECT_EQ(BytesOf(*stream.data()), c.file_after) << "the stream";
    view.seek(0);
    EXPECT_EQ(BytesOf(view.readBlock(100)), c.view_after) << "the view";
    EXPECT_EQ(view.failed(), c.fails) << "failed";
  }
}

// TagLib reads no tag out of the audio through the view, and a save writes the tag at the
// start, the audio behind it as it was.
TEST(EmptyTagView, TagLibSavesTheTagAtTheStartNotAtAnId3InTheAudio) {
  const Bytes audio = LayerIWithId3Inside(30);
  {
    // The control that shows the view is needed; the last argument skips reading the audio
    // properties.
    TagLib::ByteVectorStream stream(Vector(audio));
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    EXPECT_TRUE(file.hasID3v2Tag()) << "TagLib alone takes the bytes in the audio for a tag";
  }
  TagLib::ByteVectorStream stream(Vector(audio));
  EmptyTagView view(&stream);
  // Declared after the stream and the view it works on, so that it is destroyed before them.
  TagLib::MPEG::File file(&view, TagLib::ID3v2::FrameFactory::instance(), false);
  ASSERT_TRUE(file.isValid());
  EXPECT_TRUE(file.ID3v2Tag()->isEmpty()) << "the empty tag in front is the one read";
  file.ID3v2Tag()->setTitle("Over the view");
  ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone));
  EXPECT_FALSE(view.failed());
  const Bytes saved = BytesOf(*stream.data());
  ASSERT_GT(saved.size(), audio.size());
  EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 3), (Bytes{'I', 'D', '3'})) << "tag at 0";
  // Counted from the end because the tag's length, padding included, is not known here.
  EXPECT_EQ(Bytes(saved.end() - static_cast<std::ptrdiff_t>(audio.size()), saved.end()), audio)
      << "the audio behind the tag";
}

// The corpus files TagLib finds no frame in, and one it does (its own figures stay).
struct StreamCase {
  std::string corpus_name;
  std::string extension;
  std::uint32_t bit_rate;  // 0: TagLib's own
};

// Names are given without .mp3, and the extension is the one the copy gets. cbr_128_stereo is the
// control: its bit rate is to come from TagLib itself.
const StreamCase kStreamCases[] = {
    {"layer1_192_stereo", "mp1", 192000}, {"layer1_64_mono_48k", "mp3", 64000},
    {"free_400", "mp3", 400000},          {"layer2_free_400", "mp2", 400000},
    {"short_1_frames", "mp3", 128000},    {"cbr_128_stereo", "mp3", 0},
};

TEST(ZolId3TagMpeg, StreamsTagLibCannotParseOpenWithTheDecodersFigures) {
  TempDir dir;
  for (const StreamCase& c : kStreamCases) {
    const CorpusEntry& entry = Corpus().at(c.corpus_name + ".mp3");
    const fs::path path = CopyInto(dir, entry.path, c.corpus_name + "." + c.extension);
    SCOPED_TRACE("file " + path.string());
    const DecodedFigures decoded = DecodeWithLibmad(path);
    ASSERT_TRUE(decoded.ran && decoded.frames > 0) << "libmad decodes it";
    const OpenFile file = Open(path);
    ASSERT_NE(file, nullptr) << "id3tag_open";
    EXPECT_NE(id3tag_get_tag(file.get()), nullptr) << "tag";
    const id3tag_header_t header = id3tag_get_header(file.get());
    ASSERT_NE(header, nullptr) << "header";
    EXPECT_EQ(id3tag_header_sample_rate(header), decoded.sample_rate) << "sampling frequency";
    EXPECT_EQ(id3tag_header_channels(header), decoded.channels) << "channels";
    const std::uint32_t bit_rate =
        c.bit_rate != 0 ? c.bit_rate
                        : static_cast<std::uint32_t>(
                              TagLib::FileRef(path.c_str()).audioProperties()->bitrate() * 1000);
    EXPECT_EQ(id3tag_header_bit_rate(header), bit_rate) << "bit rate";
    // An estimate from the first header over the file's audio bytes, in whole seconds.
    const double seconds = id3tag_header_play_time(header);
    // Together the two checks say that the header's time is the decoded time rounded down: for a
    // decode of 3.02 s only 3 passes.
    EXPECT_LE(seconds, decoded.seconds) << "playing time";
    EXPECT_GT(seconds + 1, decoded.seconds) << "playing time";
  }
}

TEST(ZolId3TagMpeg, WhatIsNotAudioStaysRefused) {
  TempDir dir;
  struct Case {
    std::string name;
    Bytes bytes;
  };
  // The names all end like audio, so the content has to decide. The bad-allocation file has
  // well-formed headers at even distances, and the last case is the running test program itself.
  const Case cases[] = {
      {"random.mp3", RandomBytes(300 * 1024, 11)},
      {"text.mp3", Bytes(5000, 'x')},
      {"bad-allocation.mp1", BadAllocationFrames(40)},
      {"program.mp3", ReadFile("/proc/self/exe")},
  };
  for (const Case& c : cases) {
    const fs::path path = dir.File(c.name);
    WriteFile(path, c.bytes);
    EXPECT_EQ(Open(path), nullptr) << "file " << path << ": opened";
  }
}

bool HaveMutagen() {
  return std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") == 0;
}

// mutagen's frames of the file's ID3v2 tag, one line each ("TPE1=Artist"), and its version.
std::vector<std::string> MutagenFrames(const fs::path& file) {
  // The script stands in single quotes for the shell, so it uses double quotes alone. A missing
  // tag prints its own line and exits with 0, which keeps it apart from a failed run; line breaks
  // in a frame become | so that a frame stays one line.
  const CommandResult result = RunCommand(
      "/usr/bin/python3 -c 'import sys, mutagen.id3\n"
      "try:\n"
      "  t = mutagen.id3.ID3(sys.argv[1])\n"
      "except mutagen.id3.ID3NoHeaderError:\n"
      "  print(\"no tag\"); sys.exit(0)\n"
      "print(\"version 2.%d\" % t.version[1])\n"
      "for k in sorted(t.keys()): print(t[k].pprint().replace(\"\\n\", \"|\"))' " +
      ShellQuoted(file.string()));
  // The marker cannot pass for a good result: the caller expects a TIT2 line that it lacks.
  return result.succeeded ? Lines(result.output) : std::vector<std::string>{"<mutagen failed>"};
}

// Tags `file` with mutagen: an ID3v2.3 tag of several frames, and an ID3v1 tag when `v1`.
bool TagWithMutagen(const fs::path& file, bool v1) {
  // The frames beside the title are there to be found again after a save; PRIV carries a zero and
  // an 0xff byte to cover binary data. v1=2 makes mutagen create an ID3v1 tag, v1=0 leaves the
  // file without one.
  return RunCommand(
             "/usr/bin/python3 -c 'import sys\n"
             "from mutagen.id3 import ID3, TIT2, TPE1, TALB, COMM, TXXX, PRIV\n"
             "t = ID3()\n"
             "t.add(TIT2(encoding=3, text=\"Old title\"))\n"
             "t.add(TPE1(encoding=1, text=\"Artist\"))\n"
             "t.add(TALB(encoding=0, text=\"Album\"))\n"
             "t.add(COMM(encoding=3, lang=\"eng\", desc=\"iTunNORM\", text=\" 0000\"))\n"
             "t.add(TXXX(encoding=3, desc=\"note\", text=\"kept\"))\n"
             "t.add(PRIV(owner=\"zol\", data=b\"\\x00\\x01\\xff\"))\n"
             "t.save(sys.argv[1], v2_version=3, v1=2 if sys.argv[2] == \"1\" else 0)' " +
             ShellQuoted(file.string()) + (v1 ? " 1" : " 0"))
      .succeeded;
}

bool EndsWithId3v1(const Bytes& bytes) {
  return bytes.size() >= 128 && bytes[bytes.size() - 128] == 'T' &&
         bytes[bytes.size() - 127] == 'A' && bytes[bytes.size() - 126] == 'G';
}

// Takes the state after any tagging as the baseline, saves a new title through the library, then
// compares audio bytes, libmad's frame count and mutagen's frames with that baseline.
TEST(ZolId3TagMpeg, SavesIntoStreamsTagLibCannotParseKeepTheAudioAndEveryOtherFrame) {
  if (!HaveMutagen()) GTEST_SKIP() << "mutagen missing";
  TempDir dir;
  struct Case {
    std::string name;
    Bytes audio;  // empty: the corpus file of that name
    bool tagged;  // by mutagen first, ID3v1 too
  };
  const Case cases[] = {
      {"id3-inside.mp3", LayerIWithId3Inside(60), false},
      {"id3-inside-tagged.mp1", LayerIWithId3Inside(60), true},
      {"free_400.mp3", {}, true},
      {"layer2_free_400.mp2", {}, false},
      {"layer1_64_mono_48k.mp3", {}, true},
  };
  for (const Case& c : cases) {
    const fs::path path = dir.File(c.name);
    if (c.audio.empty()) {
      // The corpus names end in .mp3 whatever the case's extension: layer2_free_400.mp2 is copied
      // from layer2_free_400.mp3.
      const std::string stem = fs::path(c.name).stem().string();
      fs::copy_file(Corpus().at(stem + ".mp3").path, path);
    } else {
      WriteFile(path, c.audio);
    }
    SCOPED_TRACE("file " + path.string());
    if (c.tagged) {
      ASSERT_TRUE(TagWithMutagen(path, true)) << "mutagen tags it";
    }
    const Bytes before = ReadFile(path);
    const std::vector<std::string> frames_before = MutagenFrames(path);
    const DecodedFigures decoded_before = DecodeWithLibmad(path);
    {
      // The inner scope ends the handle's life before the file's bytes are read back below.
      const OpenFile file = Open(path);
      ASSERT_NE(file, nullptr) << "id3tag_open";
      const id3tag_tag_t tag = id3tag_get_tag(file.get());
      EXPECT_EQ(Text(id3tag_get_field_a(tag)), c.tagged ? "Old title" : "") << "title read";
      ASSERT_EQ(id3tag_set_field_a(tag, TextValue("New title")), 1);
      ASSERT_EQ(id3tag_save(file.get()), 1) << "id3tag_save";
    }
    const Bytes after = ReadFile(path);
    // Tags at both ends are cut off first, so only the audio is compared; the tag may grow.
    // EXPECT_TRUE on == keeps a failure from printing both buffers.
    EXPECT_TRUE(AudioData(AudioLayout::kMpeg, after) == AudioData(AudioLayout::kMpeg, before))
        << "the audio bytes changed";
    const DecodedFigures decoded_after = DecodeWithLibmad(path);
    EXPECT_EQ(decoded_after.frames, decoded_before.frames) << "frames libmad decodes";
    EXPECT_EQ(EndsWithId3v1(after), EndsWithId3v1(before)) << "an ID3v1 tag kept, none added";

    // mutagen reads the new title and every other frame as it was.
    std::set<std::string> expected;
    for (const std::string& line : frames_before) {
      if (line.rfind("TIT2=", 0) != 0 && line != "no tag") expected.insert(line);
    }
    // A file that had a tag keeps its version line, 2.3, from the frames read before; a new tag is
    // expected as 2.4.
    if (!c.tagged) expected.insert("version 2.4");
    expected.insert("TIT2=New title");
    const std::vector<std::string> frames_after = MutagenFrames(path);
    EXPECT_EQ(std::set<std::string>(frames_after.begin(), frames_after.end()), expected)
        << "mutagen's frames";
    const OpenFile reopened = Open(path);
    ASSERT_NE(reopened, nullptr) << "reopen";
    EXPECT_EQ(Text(id3tag_get_field_a(id3tag_get_tag(reopened.get()))), "New title");
  }
}

}  // namespace
}  // namespace zolmp3::test
