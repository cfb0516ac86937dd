// Compressed frames that inflate past what their kind, their declared size or their tag allows:
// a load leaves them out and stays within bounded memory, a save writes every compressed frame
// back as the compressed bytes it was, and plausible compressed frames still load.
#include <gtest/gtest.h>
#include <id3/tag.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Mp3Info.h"
#include "fixtures.h"
#include "id3v2/tag_header.h"
#include "tag_bytes.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";
constexpr std::size_t kMiB = std::size_t{1} << 20;

// A compressed text frame whose data inflates to `count` letters behind a Latin-1 encoding
// byte, declaring `declared` bytes (its true size when 0).
Bytes TextBomb(const std::string& id, std::size_t count, std::uint32_t declared = 0) {
  const auto size = static_cast<std::uint32_t>(count + 1);
  return CompressedFrameV23(id, declared != 0 ? declared : size, ZlibOfRun(Bytes{0}, count, 'A'));
}

struct BombCase {
  const char* name;
  Bytes tag;
  std::string title;        // TIT2 after the load, "<none>" when left out
  std::vector<Bytes> kept;  // bytes a save must hold as they are
  std::size_t peak_bound;   // most that a load may add to the peak memory
  bool mutagen;             // mutagen reads every frame (no frame too large for it)
};

const Bytes kArtist = RawFrame(3, "TPE1", TextData("Plain artist"));

std::vector<BombCase> Cases() {
  const Bytes title_bomb = TextBomb("TIT2", 100 * kMiB);
  // Within the 64 MiB that a frame was allowed before text frames got a cap of their own.
  const Bytes comment_bomb = CompressedFrameV23(
      "COMM", 40 * kMiB + 4, ZlibOfRun(Bytes{0, 'e', 'n', 'g', 0}, 40 * kMiB - 1, 'B'));
  const Bytes liar = TextBomb("TIT2", 2000, 5000);        // declares more than it holds
  const Bytes short_liar = TextBomb("TIT2", 5000, 2000);  // and less
  Bytes picture = RandomBytes(200000, 11);
  const Bytes apic_data = Concat({Bytes{0}, TextData("image/png"), Bytes{3, 0}, picture});
  const Bytes apic = CompressedFrameV23("APIC", static_cast<std::uint32_t>(apic_data.size() - 1),
                                        ZlibDeflate(Bytes(apic_data.begin() + 1, apic_data.end())));
  const Bytes title = CompressedV3TextFrame("TIT2", "Compressed title");
  // Twenty binary frames of 8 MiB each: each within its cap, together past the tag's budget.
  const Bytes priv_zlib = ZlibOfRun(TextData("owner"), 8 * kMiB, 0);
  Bytes privs;
  std::vector<Bytes> priv_frames;
  for (int i = 0; i < 20; ++i) {
    priv_frames.push_back(
        CompressedFrameV23("PRIV", static_cast<std::uint32_t>(8 * kMiB + 6), priv_zlib));
    privs = Concat({privs, priv_frames.back()});
  }
  // Ten tags in a row, each with a 12 MiB frame within its own tag's floor: one budget for all.
  const Bytes row_priv = CompressedFrameV23("PRIV", static_cast<std::uint32_t>(12 * kMiB + 6),
                                            ZlibOfRun(TextData("owner"), 12 * kMiB, 0));
  Bytes row = RawTag(3, 0, 0, Concat({kArtist, row_priv}));
  for (int i = 1; i < 10; ++i) row = Concat({row, RawTag(3, 0, 0, row_priv)});
  const Bytes v4_zlib = ZlibOfRun(Bytes{0}, 100 * kMiB, 'C');
  const Bytes v4_bomb = RawFrame(4, "TIT2", Concat({Syncsafe(100 * kMiB + 1), v4_zlib}), 0, 0x09);
  return {
      {"title_bomb.mp3",
       RawTag(3, 0, 0, Concat({kArtist, title_bomb})),
       "<none>",
       {title_bomb},
       32 * kMiB,
       false},
      {"comment_bomb.mp3",
       RawTag(3, 0, 0, Concat({kArtist, comment_bomb})),
       "<none>",
       {comment_bomb},
       32 * kMiB,
       true},
      {"declares_more.mp3",
       RawTag(3, 0, 0, Concat({kArtist, liar})),
       "<none>",
       {liar},
       32 * kMiB,
       true},
      {"declares_less.mp3",
       RawTag(3, 0, 0, Concat({kArtist, short_liar})),
       "<none>",
       {short_liar},
       32 * kMiB,
       true},
      {"plausible.mp3",
       RawTag(3, 0, 0, Concat({kArtist, title, apic})),
       "Compressed title",
       {title, apic},
       32 * kMiB,
       true},
      {"over_budget.mp3", RawTag(3, 0, 0, Concat({kArtist, privs})), "<none>", priv_frames,
       64 * kMiB, true},
      {"tags_in_a_row.mp3", row, "<none>", {row_priv}, 64 * kMiB, false},
      {"v24_bomb.mp3",
       RawTag(4, 0, 0, Concat({RawFrame(4, "TPE1", TextData("Plain artist")), v4_bomb})),
       "<none>",
       {v4_zlib},
       32 * kMiB,
       false},
  };
}

// The cases are built when a test first needs them, once a process: their payloads take seconds
// to compress, which listing the tests should not pay.
const std::vector<BombCase>& AllCases() {
  static const std::vector<BombCase> cases = Cases();
  return cases;
}

// The cases' names, in the order Cases() gives them.
constexpr std::array<const char*, 8> kCaseNames = {"title_bomb",    "comment_bomb", "declares_more",
                                                   "declares_less", "plausible",    "over_budget",
                                                   "tags_in_a_row", "v24_bomb"};

class DecompressionBombs : public ::testing::TestWithParam<std::size_t> {
 protected:
  const BombCase& Case() const {
    const BombCase& c = AllCases().at(GetParam());
    EXPECT_EQ(std::string(c.name), std::string(kCaseNames.at(GetParam())) + ".mp3");
    return c;
  }
};

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// mutagen's frames of `file`, one a line: key and a digest of the frame's value.
std::vector<std::string> MutagenFrames(const fs::path& file) {
  const CommandResult result =
      RunCommand(std::string(kPython) +
                 " -c 'import sys, hashlib, mutagen.id3 as m\n"
                 "for f in m.ID3(sys.argv[1]).values(): "
                 "print(f.HashKey, hashlib.sha1(repr(f).encode()).hexdigest())' " +
                 ShellQuoted(file.string()));
  EXPECT_TRUE(result.succeeded) << "file " << file.filename() << ": mutagen failed";
  std::vector<std::string> lines = Lines(result.output);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_P(DecompressionBombs, LoadLeavesOutWhatIsPastTheCapsWithinBoundedMemory) {
  const BombCase& c = Case();
  TempDir dir;
  const fs::path path = dir.File(c.name);
  WriteFile(path, Concat({c.tag, Frames(FrameSpec{}, 20)}));
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << "file " << c.name;
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_TITLE), c.title) << "file " << c.name;
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_LEADARTIST), "Plain artist") << "file " << c.name;
  if (!kAddressSanitizer) {
    // AddressSanitizer keeps freed memory in quarantine: the bound is checked without it.
    const auto growth = PeakGrowthInChild([&path] {
      CMp3Info child;
      if (child.LoadMp3(Wide(path)) != 1) std::_Exit(1);
    });
    ASSERT_TRUE(growth) << "file " << c.name << ": the loading child failed";
    EXPECT_LE(*growth, c.peak_bound) << "file " << c.name << ": peak memory grew by " << *growth;
  }
}

TEST_P(DecompressionBombs, SaveWritesCompressedFramesBackAsTheyWere) {
  const BombCase& c = Case();
  TempDir dir;
  const fs::path path = dir.File(c.name);
  const Bytes input = Concat({c.tag, Frames(FrameSpec{}, 20)});
  WriteFile(path, input);
  const fs::path original = dir.File(std::string("original_") + c.name);
  WriteFile(original, input);
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
  ASSERT_EQ(info.SaveMp3(Wide(path), 0), 1) << "file " << c.name;
  const Bytes saved = ReadFile(path);
  EXPECT_LE(saved.size(), input.size() + 4096 + 128)
      << "file " << c.name << ": a save of " << input.size() << " bytes wrote " << saved.size();
  for (std::size_t i = 0; i < c.kept.size(); ++i) {
    EXPECT_TRUE(Contains(saved, c.kept[i]))
        << "file " << c.name << ": compressed frame " << i << " is not in the saved file as it was";
  }
  CMp3Info reloaded;
  ASSERT_EQ(reloaded.LoadMp3(Wide(path)), 1);
  EXPECT_EQ(FrameText(*reloaded.GetID3Tag(), ID3FID_TITLE), c.title) << "file " << c.name;
  EXPECT_EQ(FrameText(*reloaded.GetID3Tag(), ID3FID_LEADARTIST), "Plain artist")
      << "file " << c.name;
  if (c.mutagen &&
      std::system((std::string(kPython) + " -c 'import mutagen' 2>/dev/null").c_str()) == 0) {
    EXPECT_EQ(MutagenFrames(path), MutagenFrames(original))
        << "file " << c.name << ": mutagen reads other frames after the save";
  }
}

INSTANTIATE_TEST_SUITE_P(Tags, DecompressionBombs,
                         ::testing::Range<std::size_t>(0, kCaseNames.size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return std::string(kCaseNames.at(param.param));
                         });

}  // namespace
}  // namespace zolmp3::test
