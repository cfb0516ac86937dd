// Files whose ID3v2 chapter frames or MP4 atoms nest deep: the library opens and saves them up
// to its limits, keeping every frame, and refuses deeper ones with a reason instead of letting
// TagLib's recursion overflow the stack.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "library_test.h"
#include "nested_fixtures.h"

namespace zolmp3::test {
namespace {

// Deepest chapter nesting the tests expect to open: a chain of 32 frames opens, one of 33 is
// refused. The refusal texts below spell the numbers out, so a changed limit has to be changed
// there too.
constexpr int kFrameLimit = 32;
constexpr int kAtomLimit = 64;
constexpr int kDeep = 20000;
const char* const kFramesTooDeep = "structure nested deeper than 32 levels";
const char* const kAtomsTooDeep = "structure nested deeper than 64 levels";

// Puts 20 MPEG frames after the tag, so that a refusal comes from the tag and not from a lack of
// audio.
Bytes Mp3Behind(const Bytes& tag) {
  return Concat({tag, Frames(FrameSpec{}, 20)});
}

struct NestingCase {
  std::string name;  // also the file name
  Bytes content;
  const char* refusal;  // null: the file opens
};

std::vector<NestingCase> NestingCases() {
  using N = ChapterNesting;
  std::vector<NestingCase> cases;
  // Two versions, two kinds of nesting and three depths (32, 33 and 20000) give twelve MP3 cases,
  // with names such as v23_toc_in_toc_at_limit.mp3.
  for (const int major : {3, 4}) {
    const std::string v = "v2" + std::to_string(major);
    for (const auto& [kind, nesting] :
         {std::pair{"toc_in_toc", N::kTocInToc}, std::pair{"chap_in_toc", N::kChapterInToc}}) {
      const std::string stem = v + "_" + kind;
      cases.push_back({stem + "_at_limit.mp3",
                       Mp3Behind(NestedChapterTag(major, nesting, kFrameLimit)), nullptr});
      cases.push_back({stem + "_past_limit.mp3",
                       Mp3Behind(NestedChapterTag(major, nesting, kFrameLimit + 1)),
                       kFramesTooDeep});
      cases.push_back(
          {stem + "_deep.mp3", Mp3Behind(NestedChapterTag(major, nesting, kDeep)), kFramesTooDeep});
    }
  }
  // The WAV, AIFF, FLAC and TTA cases share these two tags, so they differ only in the container
  // around the same frames.
  const Bytes limit_tag = NestedChapterTag(4, N::kChapterInToc, kFrameLimit);
  const Bytes deep_tag = NestedChapterTag(4, N::kChapterInToc, kDeep);
  cases.push_back({"at_limit.wav", WavWithId3Chunk(limit_tag), nullptr});
  cases.push_back({"deep.wav", WavWithId3Chunk(deep_tag), kFramesTooDeep});
  cases.push_back({"at_limit.aiff", AiffWithId3Chunk(limit_tag), nullptr});
  cases.push_back({"deep.aiff", AiffWithId3Chunk(deep_tag), kFramesTooDeep});
  cases.push_back({"at_limit.flac", FlacBehindTag(limit_tag), nullptr});
  cases.push_back({"deep.flac", FlacBehindTag(deep_tag), kFramesTooDeep});
  cases.push_back({"at_limit.tta", TtaBehindTag(limit_tag), nullptr});
  cases.push_back({"deep.tta", TtaBehindTag(deep_tag), kFramesTooDeep});
  // TagLib looks for an MPEG file's tag up to the first frame, behind junk too.
  cases.push_back(
      {"deep_behind_junk.mp3", Concat({Bytes(100, 0x11), Mp3Behind(deep_tag)}), kFramesTooDeep});
  // Found by content too: a deep MP3 under another name is refused as well.
  cases.push_back({"deep_mp3_named.bin", Mp3Behind(deep_tag), kFramesTooDeep});
  // The save test leaves out MP4 cases by the "moov" in their names, so a new MP4 case needs it as
  // well.
  cases.push_back({"moov_at_limit.m4a", NestedMoovFile(kAtomLimit), nullptr});
  cases.push_back({"moov_past_limit.m4a", NestedMoovFile(kAtomLimit + 1), kAtomsTooDeep});
  // An atom header takes 8 bytes, so 100000 nested atoms come to about 800,000 bytes, still under
  // the 1 MiB that the test below asserts.
  cases.push_back({"moov_deep.m4a", NestedMoovFile(100000), kAtomsTooDeep});
  return cases;
}

std::string Refusal(const std::filesystem::path& path) {
  const char* text = id3tag_open_refusal(Wide(path).c_str());
  return text == nullptr ? "<none>" : text;
}

TEST(ZolId3TagNesting, OpensUpToTheLimitsAndRefusesDeeperFilesWithTheReason) {
  const TempDir dir;
  for (const NestingCase& c : NestingCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.content.size(), 1u << 20);
    const auto path = dir.File(c.name);
    WriteFile(path, c.content);
    const OpenFile file = Open(path);
    // Both sides are booleans: the file has to open exactly when the case names no refusal.
    EXPECT_EQ(file != nullptr, c.refusal == nullptr) << c.name << ": open";
    EXPECT_EQ(Refusal(path), c.refusal == nullptr ? "<none>" : c.refusal) << c.name;
    // The same answer, with its reason, from an open of a descriptor the caller holds.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.name;
    // Starts out non-null, so the call must overwrite it: for a file that opens, EXPECT_STREQ
    // matches the case's null only against null.
    const char* refusal = "not set";
    // This handle outlives the descriptor, which is closed on the next line; id3tag_close runs on
    // it at the end of the iteration.
    const OpenFile by_fd(id3tag_open_fd(fd, Wide(path).c_str(), &refusal));
    ::close(fd);
    EXPECT_EQ(by_fd != nullptr, c.refusal == nullptr) << c.name << ": id3tag_open_fd";
    EXPECT_STREQ(refusal, c.refusal) << c.name << ": id3tag_open_fd's refusal";
  }
}

// The chain of chapter frames in the file as mutagen reads it: "depth N, innermost TIT2 T,
// title T" (the tag's own title).
std::string MutagenChapters(const std::filesystem::path& path) {
  // The walk enters the first CHAP or CTOC frame at each level and adds one to the depth, so a
  // chain of 32 frames ends at depth 32, where the innermost title is read. A file that does not
  // start with an ID3v2 header raises ID3NoHeaderError and is opened by its container instead.
  const std::string script = R"(
import sys, mutagen, mutagen.id3
try:
    tags = mutagen.id3.ID3(sys.argv[1])  # a leading tag, as in MP3, FLAC and TTA files
except mutagen.id3.ID3NoHeaderError:
    tags = mutagen.File(sys.argv[1]).tags  # a WAV or AIFF chunk
def walk(frames, depth):
    frames = list(frames)
    for frame in frames:
        if frame.FrameID in ('CHAP', 'CTOC'):
            return walk(frame.sub_frames.values(), depth + 1)
    inner = [str(f) for f in frames if f.FrameID == 'TIT2']
    return depth, inner[0] if inner else '-'
depth, inner = walk([f for f in tags.values() if f.FrameID in ('CHAP', 'CTOC')], 0)
print('depth %d, innermost TIT2 %s, title %s' % (depth, inner, tags.get('TIT2', '-')))
)";
  const CommandResult result =
      RunCommand("/usr/bin/python3 -c " + ShellQuoted(script) + " " + ShellQuoted(path.string()));
  // A failed run returns its output behind a prefix, so the caller's comparison fails and shows
  // what mutagen said.
  return result.succeeded ? result.output : "mutagen failed: " + result.output;
}

// Eight cases reach the save: the four MP3 files at the limit and the WAV, AIFF, FLAC and TTA
// ones.
TEST(ZolId3TagNesting, SavesAFileAtTheLimitKeepingEveryChapterFrame) {
  const TempDir dir;
  for (const NestingCase& c : NestingCases()) {
    if (c.refusal != nullptr || c.name.find("moov") != std::string::npos) continue;
    SCOPED_TRACE(c.name);
    const auto path = dir.File(c.name);
    WriteFile(path, c.content);
    {
      // The inner scope closes the handle before mutagen reads the file and before it is opened
      // again.
      const OpenFile file = Open(path);
      ASSERT_NE(file, nullptr) << c.name;
      ASSERT_EQ(id3tag_set_field_a(id3tag_get_tag(file.get()), TextValue("saved")), 1);
      ASSERT_EQ(id3tag_save(file.get()), 1) << c.name;
    }
    // Only the tag's own title may change: the innermost TIT2 is still "deep" and the chain still
    // has 32 levels. The line ends in a newline because the script prints it.
    EXPECT_EQ(MutagenChapters(path),
              "depth " + std::to_string(kFrameLimit) + ", innermost TIT2 deep, title saved\n")
        << c.name;
    const OpenFile again = Open(path);
    EXPECT_NE(again, nullptr) << c.name << ": the saved file reopens";
  }
}

TEST(ZolId3TagNesting, SaveRefusesAFileThatHasBecomeTooDeep) {
  const TempDir dir;
  const auto path = dir.File("became_deep.mp3");
  // The file is opened at the limit and then overwritten at the same path while the handle stays
  // open, so the save has to judge what is on disk now, not what it read at the open.
  WriteFile(path, Mp3Behind(NestedChapterTag(3, ChapterNesting::kTocInToc, kFrameLimit)));
  const OpenFile file = Open(path);
  ASSERT_NE(file, nullptr);
  const Bytes deep = Mp3Behind(NestedChapterTag(3, ChapterNesting::kTocInToc, kDeep));
  WriteFile(path, deep);
  // With a title changed there is something to write, so the 0 and the unchanged bytes below stand
  // for a refusal.
  ASSERT_EQ(id3tag_set_field_a(id3tag_get_tag(file.get()), TextValue("saved")), 1);
  EXPECT_EQ(id3tag_save(file.get()), 0);
  EXPECT_EQ(ReadFile(path), deep) << path << " was written";
}

}  // namespace
}  // namespace zolmp3::test
