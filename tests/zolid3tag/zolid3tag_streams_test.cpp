// CZolID3Tag on MPEG streams TagLib finds no frame in (Layer I without CRC, free format): they
// load with the decoder's figures and take a copied tag; and a load opens its file once.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ZolID3Tag.h"
#include "fixtures.h"
#include "music_figures.h"
#include "stream_corpus.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

std::string Title(const CZolID3Tag& tag) {
  const id3tag_tag_t handle = tag.GetTagHandle();
  if (handle == nullptr) return "<no tag>";
  const auto* text = reinterpret_cast<const char*>(id3tag_get_field_a(handle));
  return text == nullptr ? "<null>" : text;
}

struct StreamCase {
  std::string corpus_name;
  std::string extension;  // mp3: the scan's figures; others: the tag library's
  std::uint32_t bit_rate;
};

const StreamCase kStreamCases[] = {
    {"layer1_192_stereo", "mp3", 192000}, {"layer1_192_stereo", "mp1", 192000},
    {"layer1_64_mono_48k", "mp1", 64000}, {"free_400", "mp3", 400000},
    {"layer2_free_400", "mp2", 400000},   {"layer2_free_400", "mp3", 400000},
};

TEST(CZolID3TagStreams, LayerIAndFreeFormatLoadWithTheDecodersFigures) {
  TempDir dir;
  for (const StreamCase& c : kStreamCases) {
    const CorpusEntry& entry = Corpus().at(c.corpus_name + ".mp3");
    const fs::path path = dir.File(c.corpus_name + "." + c.extension);
    fs::copy_file(entry.path, path, fs::copy_options::overwrite_existing);
    SCOPED_TRACE("file " + path.string());
    const DecodedFigures decoded = DecodeWithLibmad(path);
    ASSERT_TRUE(decoded.ran && decoded.frames > 0) << "libmad decodes it";
    CZolID3Tag tag;
    ASSERT_EQ(tag.LoadMp3(Wide(path)), 1) << "LoadMp3";
    EXPECT_NE(tag.GetTagHandle(), nullptr) << "tag handle";
    const Figures figures = FiguresOf(tag);
    EXPECT_EQ(figures.valid, 1) << "valid";
    EXPECT_EQ(figures.bit_rate, c.bit_rate) << "bit rate";
    EXPECT_EQ(figures.sample_rate, decoded.sample_rate) << "sampling frequency";
    EXPECT_EQ(figures.channels, decoded.channels) << "channels";
    // Either record's playing time is an estimate in whole seconds from the first header.
    EXPECT_LE(figures.play_time, decoded.seconds + 1) << "playing time";
    EXPECT_GE(figures.play_time + 1, decoded.seconds) << "playing time";
  }
}

TEST(CZolID3TagStreams, ATagIsCopiedFromOneSuchFileIntoAnother) {
  TempDir dir;
  const fs::path source = dir.File("source.mp1");
  WriteFile(source, Concat({Id3v2Tag({{"TIT2", "Layer one"}}),
                            Frames(MakeFrameSpec(1, 1, 192000, 44100, 0), 40)}));
  const fs::path target = dir.File("target.mp3");
  fs::copy_file(Corpus().at("free_400.mp3").path, target);
  CZolID3Tag from;
  ASSERT_EQ(from.LoadMp3(Wide(source)), 1) << "file " << source;
  EXPECT_EQ(Title(from), "Layer one") << "file " << source;
  ASSERT_EQ(from.SaveMp3(Wide(target), 0), 1) << "file " << target << ": SaveMp3";
  CZolID3Tag to;
  ASSERT_EQ(to.LoadMp3(Wide(target)), 1) << "file " << target;
  EXPECT_EQ(Title(to), "Layer one") << "file " << target;
  EXPECT_EQ(FiguresOf(to).bit_rate, 400000u) << "file " << target << ": still free format";
}

// The scan and the tag library read an .mp3 through one open; other paths the library alone
// opens. Counted by strace in a host process, not by the code under test.
TEST(CZolID3TagStreams, ALoadOpensTheFileOnce) {
  TempDir dir;
  struct Case {
    std::string name;
    Bytes bytes;
    int loaded;
  };
  const Case cases[] = {
      {"layer3.mp3", Frames(MakeFrameSpec(1, 3, 128000, 44100, 3), 40), 1},
      {"layer1.mp3", Frames(MakeFrameSpec(1, 1, 192000, 44100, 0), 40), 1},
      {"layer2.mp2", Frames(MakeFrameSpec(1, 2, 192000, 48000, 0), 40), 1},
      {"noise.mp3", RandomBytes(20000, 5), 0},
  };
  for (const Case& c : cases) {
    const fs::path path = dir.File(c.name);
    WriteFile(path, c.bytes);
    CZolID3Tag tag;
    EXPECT_EQ(tag.LoadMp3(Wide(path)), c.loaded) << "file " << path << ": LoadMp3";
    const std::optional<int> opens =
        OpensUnderStrace(ShellQuoted(ZOLMP3INFO_LOAD_PROBE) + " " + ShellQuoted(path), path);
    if (!opens) GTEST_SKIP() << "strace cannot trace here";
    EXPECT_EQ(*opens, 1) << "file " << path << ": opens of one load";
  }
}

}  // namespace
}  // namespace zolmp3::test
