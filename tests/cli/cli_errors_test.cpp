// Exit statuses, the reasons named on stderr, and bad files among good ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "fixtures.h"
#include "nested_fixtures.h"
#include "tag_bytes.h"
#include "tool_runner.h"

namespace zolmp3::test {
namespace {

// Parsed keeping the order of the keys, which the tool promises to keep stable.
using json = nlohmann::ordered_json;

// A file the tool is expected to turn down. The reason is checked twice, as the whole value of
// "error" in the JSON line and, after a colon, as part of stderr, so it has to be the bare words
// without any detail in brackets.
struct BadFile {
  std::string name;    // bytes
  std::string reason;  // as printed on stderr
};

// Each test runs on its own fixture object, so it starts with a new directory that SetUp fills
// with the bad files. MakeFiles then adds the good ones and returns the paths in the order the
// tool is to be given them.
class ErrorTest : public ::testing::Test {
 protected:
  // A good file, then one file per reason, then another good file.
  std::vector<std::string> MakeFiles(const std::vector<BadFile>& bad) {
    std::vector<std::string> paths;
    paths.push_back(dir_.File("first.mp3").string());
    WriteFile(paths.back(), MonoFrames(100));
    // Only the path is built here. The file itself has to come from SetUp, and a name SetUp does
    // not create, such as missing.mp3, stands for a missing file.
    for (const BadFile& file : bad) paths.push_back(dir_.path().string() + "/" + file.name);
    paths.push_back(dir_.File("last.mp3").string());
    WriteFile(paths.back(), MonoFrames(100));
    return paths;
  }

  void SetUp() override {
    const std::string text(2000, 'x');
    WriteFile(dir_.File("text.mp3"), Bytes(text.begin(), text.end()));
    WriteFile(dir_.File("empty.mp3"), Bytes());
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A tool that simply opened it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(dir_.File("pipe.mp3").c_str(), 0644), 0);
    ::mkdir(dir_.File("subdir").c_str(), 0755);
  }

  TempDir dir_;
};

// Each name has to agree with what SetUp creates. The order is free, since paths and expectations
// are both taken from this list.
const std::vector<BadFile> kBadFiles = {
    {"missing.mp3", "missing"},
    {"text.mp3", "not audio"},
    {"empty.mp3", "not audio"},
    {"pipe.mp3", "not readable"},
};

// The run names no number of jobs, and the JSON lines are still matched to the arguments by
// position, so output in another order fails here too.
TEST_F(ErrorTest, EachBadFileIsNamedAndTheOthersAreStillRead) {
  for (const char* engine : {"mp3", "tag"}) {
    SCOPED_TRACE(std::string("engine ") + engine);
    const std::vector<std::string> paths = MakeFiles(kBadFiles);
    std::vector<std::string> arguments{"--json", "--engine", engine};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    const ToolRun run = RunZolmp3info(arguments);
    EXPECT_EQ(run.status, 1) << "exit status";
    const std::vector<std::string> lines = Lines(run.out);
    // A failed file also gets its line on stdout. The check is fatal because the loop below
    // indexes lines by the position in paths.
    ASSERT_EQ(lines.size(), paths.size()) << run.out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const json object = json::parse(lines[i]);
      // With four bad files there are six paths: 0 and 5 are good, and 1 to 4 belong to
      // kBadFiles[0] to kBadFiles[3], hence the i - 1 below.
      const bool good = i == 0 || i + 1 == paths.size();
      SCOPED_TRACE("file " + paths[i]);
      EXPECT_EQ(object.contains("error"), !good) << lines[i];
      if (good) {
        EXPECT_EQ(object["bit_rate"], 128000) << "bit_rate";
        continue;
      }
      const BadFile& bad = kBadFiles[i - 1];
      EXPECT_EQ(object["error"], bad.reason) << "error";
      EXPECT_NE(run.err.find(": " + bad.reason), std::string::npos) << run.err;
    }
    // Named on stderr with the path.
    for (std::size_t i = 1; i + 1 < paths.size(); ++i) {
      // The search for the reason above would also match another file's message, so this one ties
      // stderr to each bad path.
      EXPECT_NE(run.err.find(paths[i] + ": "), std::string::npos)
          << "file " << paths[i] << " on stderr: " << run.err;
    }
  }
}

// The missing file is given first, so anything printed for it on stdout would come before the good
// file's path and break the prefix check.
TEST_F(ErrorTest, TextModeKeepsFailuresOffStdout) {
  const std::string missing = dir_.File("missing.mp3").string();
  const std::string good = dir_.File("good.mp3").string();
  WriteFile(good, MonoFrames(100));
  const ToolRun run = RunZolmp3info({missing, good});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zolmp3info: " + missing + ": missing\n");
  EXPECT_EQ(run.out.rfind(good + "\n", 0), 0u) << "stdout starts with the good file: " << run.out;
}

TEST_F(ErrorTest, FileWithoutReadPermissionIsNotReadableUnlessRoot) {
  const std::string path = dir_.File("locked.mp3").string();
  WriteFile(path, MonoFrames(100));
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const ToolRun run = RunZolmp3info({path});
  // Permission bits do not stop root from reading, so a run as root, common in containers, has to
  // expect success.
  if (::geteuid() == 0) {
    EXPECT_EQ(run.status, 0) << "root reads a file without permission bits: " << run.err;
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zolmp3info: " + path + ": not readable\n");
  }
}

// The content is the same kind of MPEG frames that other tests read without trouble, so the
// refusal can only come from the name.
TEST_F(ErrorTest, TagEngineNeedsAnExtension) {
  const std::string path = dir_.File("noextension").string();
  WriteFile(path, MonoFrames(100));
  const ToolRun run = RunZolmp3info({"--engine", "tag", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(path + ": not audio"), std::string::npos) << run.err;
}

// Reads that fail with EIO (a failing disk, a network file system) are named as read errors, not
// taken for content that is not audio. The preloaded library fails every read of a file whose
// name starts with "eio-". (The tag engine: the mp3 engine's loader does not yet end on them.)
TEST_F(ErrorTest, ReadErrorsAreNamedAsSuch) {
  WriteFile(dir_.File("eio-tone.mp3"), MonoFrames(100));
  // MPEG frames under a .flac name do no harm here, since the reads fail before the content could
  // matter.
  WriteFile(dir_.File("eio-tone.flac"), MonoFrames(100));
  struct Case {
    std::string name;
    std::string err;  // the stderr line after the path
  };
  // text.mp3 lacks the "eio-" prefix, so its reads succeed. It shows that the I/O wording is not
  // given to every failure under the preloaded library.
  const std::vector<Case> cases = {
      {"eio-tone.mp3", ": not readable (I/O error)\n"},
      {"eio-tone.flac", ": not readable (I/O error)\n"},
      {"text.mp3", ": not audio\n"},
  };
  // stderr is compared as one string in argument order, and a single job keeps messages from
  // overtaking each other.
  std::vector<std::string> arguments{"--no-progress", "-j", "1", "--engine", "tag"};
  std::string expected;
  for (const Case& c : cases) {
    arguments.push_back(dir_.File(c.name).string());
    expected += "zolmp3info: " + arguments.back() + c.err;
  }
  // The dynamic loader looks at LD_PRELOAD when a process starts, so the variable has to be in the
  // environment the tool is launched with.
  const ToolRun run =
      RunZolmp3infoWithEnvironment(arguments, {std::string("LD_PRELOAD=") + EIO_PRELOAD_PATH});
  EXPECT_EQ(run.status, 1) << "exit status";
  EXPECT_EQ(run.err, expected) << "stderr under " << dir_.path();
  EXPECT_EQ(run.out, "") << "stdout";
}

// Files nested deeper than the tag library reads safely (TagLib's recursion would overflow the
// stack): each is named with the reason, the run goes on with the other files and exits 1.
TEST_F(ErrorTest, TagEngineNamesFilesNestedTooDeepAndGoesOn) {
  const std::string root = dir_.File("tree").string();
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  // 20000 levels are far past the 32 named in the message, as the 100000 of the .m4a file are past
  // its 64. The .wav file carries this same tag in a chunk and so meets the limit of 32.
  const Bytes deep_tag = NestedChapterTag(4, ChapterNesting::kChapterInToc, 20000);
  WriteFile(root + "/a-deep.mp3", Concat({deep_tag, MonoFrames(20)}));
  WriteFile(root + "/b-good.mp3", MonoFrames(100));
  WriteFile(root + "/c-deep.m4a", NestedMoovFile(100000));
  WriteFile(root + "/d-deep.wav", WavWithId3Chunk(deep_tag));
  // The tool is given the directory only. The letters a to d fix how the names sort, and stderr
  // has to list the failures in that order even with two jobs.
  const ToolRun run = RunZolmp3info({"--no-progress", "-j", "2", "--engine", "tag", root});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string reason =
      ": not readable (the tag library cannot open it: structure nested "
      "deeper than ";
  EXPECT_EQ(run.err, "zolmp3info: " + root + "/a-deep.mp3" + reason + "32 levels)\n" +
                         "zolmp3info: " + root + "/c-deep.m4a" + reason + "64 levels)\n" +
                         "zolmp3info: " + root + "/d-deep.wav" + reason + "32 levels)\n");
  EXPECT_NE(run.out.find(root + "/b-good.mp3\n  bit rate:"), std::string::npos) << run.out;

  // --copy-tag from such a file and into one.
  const std::string good = root + "/b-good.mp3";
  const ToolRun from = RunZolmp3info({"--copy-tag", root + "/a-deep.mp3", good});
  EXPECT_EQ(from.status, 1);
  EXPECT_EQ(from.err, "zolmp3info: " + root + "/a-deep.mp3" + reason + "32 levels)\n");
  // Read before the copy, so that the comparison at the end shows a refused target keeps its
  // bytes.
  const Bytes deep_wav = ReadFile(root + "/d-deep.wav");
  const ToolRun into = RunZolmp3info({"--copy-tag", good, root + "/d-deep.wav"});
  EXPECT_EQ(into.status, 1);
  EXPECT_EQ(into.err, "zolmp3info: " + root +
                          "/d-deep.wav: could not be written (the tag library cannot "
                          "open it: structure nested deeper than 32 levels)\n");
  EXPECT_EQ(ReadFile(root + "/d-deep.wav"), deep_wav) << "the deep file was written";
}

// A directory whose listing fails is named, not taken for an empty one.
TEST_F(ErrorTest, DirectoryListingErrorsAreNamed) {
  const std::string root = dir_.File("tree").string();
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/eio-dir").c_str(), 0755), 0);
  WriteFile(dir_.path() / "tree" / "eio-dir" / "lost.mp3", MonoFrames(20));
  WriteFile(dir_.path() / "tree" / "good.mp3", MonoFrames(20));
  const ToolRun run = RunZolmp3infoWithEnvironment({"--json", root},
                                                   {std::string("LD_PRELOAD=") + EIO_PRELOAD_PATH});
  EXPECT_EQ(run.status, 1) << "exit status";
  EXPECT_EQ(run.err, "zolmp3info: " + root + "/eio-dir: not readable (I/O error)\n");
  const std::vector<std::string> lines = Lines(run.out);
  // One line is for the directory that failed and one for good.mp3. lost.mp3 gets none, because
  // its directory cannot be listed.
  ASSERT_EQ(lines.size(), 2u) << run.out;
  // The JSON holds the bare reason, while stderr adds the I/O error in brackets.
  EXPECT_EQ(json::parse(lines[0])["error"], "not readable") << lines[0];
  EXPECT_EQ(json::parse(lines[1])["path"], root + "/good.mp3") << lines[1];
}

TEST(UsageTest, BadUsageExitsWithTwo) {
  // x.mp3 does not exist, yet the status must be 2 and not the 1 of a file that failed: the
  // arguments are judged before any file. --copy-tag with a single path has a source but no
  // target.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--no-such-option", "x.mp3"},
      {"--engine", "wav", "x.mp3"},
      {"-j", "0", "x.mp3"},
      {"-j", "many", "x.mp3"},
      {"--copy-tag", "only-one.mp3"},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    for (const std::string& argument : arguments) shown += argument + " ";
    SCOPED_TRACE("arguments: " + shown);
    const ToolRun run = RunZolmp3info(arguments);
    EXPECT_EQ(run.status, 2) << "exit status";
    EXPECT_EQ(run.out, "") << "nothing on stdout";
    EXPECT_NE(run.err, "") << "a usage message on stderr";
  }
}

TEST(UsageTest, HelpAndVersionExitWithZero) {
  const ToolRun help = RunZolmp3info({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--engine", "--json", "--jobs", "--no-progress", "--set", "--copy-tag",
                             "--version", "--fast", "--check", "auto", "stream"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << "--help mentions " << option;
  }
  const ToolRun version = RunZolmp3info({"--version"});
  EXPECT_EQ(version.status, 0);
  // Only the start is compared, so a new version number does not break the test.
  EXPECT_EQ(version.out.rfind("zolmp3info ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace zolmp3::test
