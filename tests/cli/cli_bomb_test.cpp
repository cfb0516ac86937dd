// --set and --copy-tag on files whose compressed frames inflate past their caps: the tool writes
// files about the size of their input, keeps the compressed frames as they were and leaves every
// other frame as mutagen reads it. The comment inflates past the cap of text frames, the private
// frame past the budget of its tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tag_bytes.h"
#include "tool_runner.h"

namespace zolmp3::test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// mutagen's ID3v2 frames of `path`, one a line: key and a digest of the value; the title's line
// left out.
std::vector<std::string> MutagenFramesButTitle(const std::string& path, std::string* title) {
  const CommandResult result = RunCommand(
      "/usr/bin/python3 -c 'import sys, hashlib, mutagen.id3 as m\n"
      "for f in m.ID3(sys.argv[1]).values():\n"
      "    print(f.HashKey, str(f) if f.FrameID == \"TIT2\" else "
      "hashlib.sha1(repr(f).encode()).hexdigest())' " +
      ShellQuoted(path));
  EXPECT_TRUE(result.succeeded) << "file " << path << ": mutagen failed";
  std::vector<std::string> frames;
  for (const std::string& line : Lines(result.output)) {
    if (line.rfind("TIT2 ", 0) == 0) {
      *title = line.substr(5);
    } else {
      frames.push_back(line);
    }
  }
  std::sort(frames.begin(), frames.end());
  return frames;
}

TEST(Bombs, SetKeepsCompressedFramesAsTheyWereAndTheFileItsSize) {
  if (std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0) {
    GTEST_SKIP() << "mutagen is not installed";
  }
  const Bytes comment_bomb =
      CompressedFrameV23("COMM", static_cast<std::uint32_t>(8 * kMiB + 5),
                         ZlibOfRun(Bytes{0, 'e', 'n', 'g', 0}, 8 * kMiB, 'B'));
  const Bytes private_bomb =
      CompressedFrameV23("PRIV", static_cast<std::uint32_t>(20 * kMiB + 6),
                         ZlibOfRun(Bytes{'o', 'w', 'n', 'e', 'r', 0}, 20 * kMiB, 0));
  const Bytes album_data = Bytes{0, 'C', 'o', 'm', 'p', 'r', 'e', 's', 's', 'e', 'd'};
  const Bytes album = CompressedFrameV23("TALB", static_cast<std::uint32_t>(album_data.size()),
                                         ZlibDeflate(album_data));
  const Bytes tag = Id3v2TagWithBody(
      Concat({Latin1FrameV23("TIT2", "Old title"), Latin1FrameV23("TPE1", "Artist"), comment_bomb,
              album, private_bomb}));
  const Bytes input = Concat({tag, MonoFrames(200)});
  TempDir dir;
  const std::string original = dir.File("original.mp3").string();
  WriteFile(original, input);
  std::string old_title;
  const std::vector<std::string> before = MutagenFramesButTitle(original, &old_title);
  ASSERT_EQ(old_title, "Old title");

  for (const char* engine : {"mp3", "tag"}) {
    SCOPED_TRACE(std::string("engine ") + engine);
    const std::string path = dir.File(std::string("bomb_") + engine + ".mp3").string();
    WriteFile(path, input);
    const ToolRun run = RunZolmp3info({"--engine", engine, "--set", "title=New title", path});
    ASSERT_EQ(run.status, 0) << "file " << path << ": " << run.err;
    const Bytes written = ReadFile(path);
    EXPECT_LE(written.size(), input.size() + 4096 + 128)
        << "file " << path << ": a save of " << input.size() << " bytes wrote " << written.size();
    std::string title;
    const std::vector<std::string> after = MutagenFramesButTitle(path, &title);
    EXPECT_EQ(title, "New title") << "file " << path;
    // The frames past the caps go back as the bytes they were; the small compressed one, which
    // TagLib reads, is written out inflated, its text unchanged.
    for (const Bytes* frame : {&comment_bomb, &private_bomb}) {
      EXPECT_TRUE(Contains(written, *frame))
          << "file " << path << ": a compressed frame is not there as it was";
    }
    EXPECT_EQ(after, before) << "file " << path << ": the other frames as mutagen reads them";
  }

  // The fields copied from such a file, which the tag library reads without the bombs.
  const Bytes plain = Concat({Id3v2TagWithBody(Latin1FrameV23("TIT2", "Target")), MonoFrames(200)});
  const std::string target = dir.File("target.mp3").string();
  WriteFile(target, plain);
  const ToolRun copy = RunZolmp3info({"--copy-tag", original, target});
  ASSERT_EQ(copy.status, 0) << "file " << target << ": " << copy.err;
  EXPECT_LE(ReadFile(target).size(), plain.size() + 4096 + 128) << "file " << target;
  std::string title;
  MutagenFramesButTitle(target, &title);
  EXPECT_EQ(title, "Old title") << "file " << target;
}

}  // namespace
}  // namespace zolmp3::test
