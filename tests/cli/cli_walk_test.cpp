// Directory walking (order, filters, symlink loops) and parallel runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "flac_bytes.h"
#include "tag_bytes.h"
#include "tool_runner.h"

namespace zolmp3::test {
namespace {

// Parsed keeping the order of the keys, which the tool promises to keep stable.
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Runs the tool on temporary trees and compares its exit status, stderr and records with what the
// tree should give. Two fixtures build the trees for order, filters and reports; the later tests
// build their own for links, parallel jobs and the progress bar. Paths takes the path from each
// line of stdout, in the order printed, so comparing its result also catches a wrong order or a
// file listed twice. It parses every line as JSON, so it suits only runs given --json.
std::vector<std::string> Paths(const ToolRun& run) {
  std::vector<std::string> paths;
  for (const std::string& line : Lines(run.out)) {
    paths.push_back(json::parse(line)["path"].get<std::string>());
  }
  return paths;
}

// A tree in which each entry tries one rule of the walk: nested directories, an extension in
// capitals, a hidden file, a foreign extension, another audio format and two links that lead back
// up.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path().string();
    fs::create_directories(dir_.path() / "a" / "deeper");
    WriteFile(dir_.path() / "b.mp3", MonoFrames(50));
    WriteFile(dir_.path() / "a" / "x.mp3", MonoFrames(50));
    WriteFile(dir_.path() / "a" / "y.MP3", MonoFrames(50));
    WriteFile(dir_.path() / "a" / "deeper" / "z.mp2", Frames(Layer2(), 50));
    // Shares its stem with the directory a, so that the order of "a.mp3" and "a/..." is put to the
    // test.
    WriteFile(dir_.path() / "a.mp3", MonoFrames(50));
    // This file and notes.txt hold good MPEG frames, so only their names can keep them out of a
    // walk.
    WriteFile(dir_.path() / ".hidden.mp3", MonoFrames(50));
    WriteFile(dir_.path() / "notes.txt", MonoFrames(50));
    // Real FLAC data: the default and tag engines list it, the mp3 and stream engines pass it
    // over.
    WriteFile(dir_.path() / "c.flac", MinimalFlac(48000, 2, 48000 * 3, 2000));
    // Points at the root itself, and a/up below points at the parent of a. A walk that went
    // through them again would list b.mp3 a second time, as loop/b.mp3.
    fs::create_directory_symlink(dir_.path(), dir_.path() / "loop");
    fs::create_directory_symlink("..", dir_.path() / "a" / "up");
  }

  // Sets only the layer and a bit rate of 192000; the other fields keep the defaults of FrameSpec.
  static FrameSpec Layer2() {
    FrameSpec frame_spec;
    frame_spec.layer = 2;
    frame_spec.bit_rate = 192000;
    return frame_spec;
  }

  TempDir dir_;
  std::string root_;
};

TEST_F(WalkTest, DirectoriesGiveTheirAudioFilesInByteOrderOnce) {
  const ToolRun run = RunZolmp3info({"--json", "--engine", "mp3", root_});
  EXPECT_EQ(run.status, 0) << run.err;
  // '.' sorts before '/', so "a.mp3" comes before the files in "a/".
  const std::vector<std::string> expected = {root_ + "/a.mp3", root_ + "/a/deeper/z.mp2",
                                             root_ + "/a/x.mp3", root_ + "/a/y.MP3",
                                             root_ + "/b.mp3"};
  // Equality of the whole list also shows that .hidden.mp3, notes.txt and c.flac are left out, and
  // that y.MP3 is taken despite its capitals.
  EXPECT_EQ(Paths(run), expected) << "root " << root_;
}

TEST_F(WalkTest, TagEngineAlsoWalksOtherFormats) {
  // The root is given with a slash at its end, yet the expected paths have a single slash after
  // it.
  const ToolRun run = RunZolmp3info({"--json", "--engine", "tag", root_ + "/"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> expected = {root_ + "/a.mp3",   root_ + "/a/deeper/z.mp2",
                                             root_ + "/a/x.mp3", root_ + "/a/y.MP3",
                                             root_ + "/b.mp3",   root_ + "/c.flac"};
  EXPECT_EQ(Paths(run), expected) << "root " << root_;
}

// The default engine reads every format the tool reads, as the tag engine walks them; the
// stream engine, as the mp3 engine, looks for MPEG files only.
TEST_F(WalkTest, DefaultEngineWalksEveryFormatAndStreamEngineMpegOnly) {
  const std::vector<std::string> mpeg = {root_ + "/a.mp3", root_ + "/a/deeper/z.mp2",
                                         root_ + "/a/x.mp3", root_ + "/a/y.MP3", root_ + "/b.mp3"};
  std::vector<std::string> every = mpeg;
  // Appending keeps the byte order, since "/c.flac" sorts after "/b.mp3".
  every.push_back(root_ + "/c.flac");
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> paths;
  };
  // With --check the good files of this tree give no records at all, and the exit status is still
  // 0.
  const std::vector<Case> cases = {
      {{"--json", root_}, every},
      {{"--json", "--engine", "auto", root_}, every},
      {{"--json", "--engine", "stream", root_}, mpeg},
      {{"--json", "--check", root_}, {}},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunZolmp3info(c.arguments);
    // The argument before the root tells the cases apart: "--json", "auto", "stream" or "--check".
    EXPECT_EQ(run.status, 0) << "arguments " << c.arguments[c.arguments.size() - 2] << ": "
                             << run.err;
    EXPECT_EQ(Paths(run), c.paths)
        << "root " << root_ << ", arguments " << c.arguments[c.arguments.size() - 2];
  }
}

TEST_F(WalkTest, ArgumentsKeepTheirOrderAndFilesAreTakenWhateverTheirName) {
  const std::string notes = root_ + "/notes.txt";
  // The arguments are deliberately not in byte order: b.mp3 comes before a/deeper. notes.txt,
  // which a walk skips, is read when named itself.
  const ToolRun run = RunZolmp3info({"--json", root_ + "/b.mp3", root_ + "/a/deeper", notes});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Paths(run),
            (std::vector<std::string>{root_ + "/b.mp3", root_ + "/a/deeper/z.mp2", notes}));
}

TEST_F(WalkTest, UnlistableDirectoryIsReportedAndTheRestRead) {
  // Permission bits do not stop root from listing a directory, so the run would have nothing to
  // report.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists any directory";
  const fs::path closed = dir_.path() / "a" / "deeper";
  fs::permissions(closed, fs::perms::none);
  const ToolRun run = RunZolmp3info({"--json", root_});
  // The rights come back before the first check, so the temporary directory can be removed
  // whatever the checks find.
  fs::permissions(closed, fs::perms::owner_all);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(closed.string() + ": not readable"), std::string::npos) << run.err;
}

// Trees that the walk must describe: directories past the system's path limit are named, not
// dropped; a directory named like an MP3 file is walked as a directory; a directory that gives
// nothing to read or write says so without failing the run, unless the run wrote no file at all.
class WalkReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path().string();
    for (const char* directory : {"deep", "flac_only"})
      fs::create_directory(dir_.path() / directory);
    WriteFile(dir_.path() / "deep" / "top.mp3", MonoFrames(20));
    // Both directories carry an audio extension; only y.mp3 at the bottom is a file.
    fs::create_directories(dir_.path() / "x.mp3" / "sub.mp3");
    WriteFile(dir_.path() / "x.mp3" / "sub.mp3" / "y.mp3", MonoFrames(20));
    fs::create_directories(dir_.path() / "empty.mp3");
    WriteFile(dir_.path() / "flac_only" / "c.flac", MinimalFlac(48000, 2, 48000, 2000));
    // A chain of long names below deep/, made relative to each parent so that paths past
    // PATH_MAX can exist; the first whose path reaches PATH_MAX cannot be stat'ed by path.
    const std::string name(250, 'd');
    std::string path = root_ + "/deep";
    int parent = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0) << path;
    for (int level = 0; level < 20; ++level) {
      path += "/" + name;
      // PATH_MAX counts the terminating null, so a path of exactly PATH_MAX characters is already
      // too long. Only the first such path is kept, because the walk stops there and names it.
      if (too_long_.empty() && path.size() >= PATH_MAX) too_long_ = path;
      ASSERT_EQ(::mkdirat(parent, name.c_str(), 0755), 0) << "level " << level;
      // The child is opened through its parent's descriptor, which must therefore stay open until
      // this call is done.
      const int child = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(parent);
      parent = child;
      ASSERT_GE(parent, 0) << "level " << level;
    }
    // Audio at the very bottom of the chain. The walk cannot get to it, so no expected list has
    // it.
    const int file = ::openat(parent, "deep.mp3", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    const Bytes frames = MonoFrames(20);
    ASSERT_EQ(::write(file, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    ::close(file);
    ::close(parent);
    // Without a path over the limit, the first case of the test would have no directory to name.
    ASSERT_FALSE(too_long_.empty());
  }

  // Runs before the members are destroyed, so dir_ is left with short paths only when it cleans
  // up.
  void TearDown() override {
    // rm walks relative to each directory; the fixture's own removal goes by path.
    const std::string command = "rm -rf '" + root_ + "/deep'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  TempDir dir_;
  std::string root_;
  // The path in the chain below deep/ that first reaches PATH_MAX; empty until SetUp finds it.
  std::string too_long_;
};

TEST_F(WalkReportTest, EachRunSaysWhatItDidAndFailsOnlyForRealFailures) {
  // Shared by the mp3 and stream engines. A read ends the line here, while --set goes on with ",
  // nothing written".
  const std::string note_mpeg = ": no MPEG audio files (.mp3, .mp2, .mp1, .mpa) in this directory";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string err;
    std::vector<std::string> paths;  // of the records on stdout (JSON Lines)
  };
  // The cases run in this order on one tree, and writes stay: the title set in the second case is
  // what the text run after the loop looks for. In the first case the directory that is too long
  // appears on stderr and also as a record on stdout, ahead of top.mp3 because 'd' sorts before
  // 't'.
  const std::vector<Case> cases = {
      {"directory past PATH_MAX",
       {"--json", root_ + "/deep"},
       1,
       "zolmp3info: " + too_long_ + ": not readable (directory not walked: path too long)\n",
       {too_long_, root_ + "/deep/top.mp3"}},
      {"--set on a directory named x.mp3 writes the files below it",
       {"--json", "--set", "title=new", root_ + "/x.mp3"},
       0,
       "",
       {root_ + "/x.mp3/sub.mp3/y.mp3"}},
      {"--set on an empty directory named empty.mp3: nothing written fails the run",
       {"--json", "--set", "title=new", root_ + "/empty.mp3"},
       1,
       "zolmp3info: " + root_ + "/empty.mp3" +
           ": no audio files of the kinds the tool reads in this directory, nothing written\n"
           "zolmp3info: no file was written\n",
       {}},
      {"--set on a directory of FLAC files writes them",
       {"--json", "--engine", "tag", "--set", "title=new", root_ + "/flac_only"},
       0,
       "",
       {root_ + "/flac_only/c.flac"}},
      {"--set with the mp3 engine writes only MPEG files",
       {"--json", "--engine", "mp3", "--set", "title=new", root_ + "/flac_only"},
       1,
       "zolmp3info: " + root_ + "/flac_only" + note_mpeg + ", nothing written\n" +
           "zolmp3info: no file was written\n",
       {}},
      {"mp3 engine read of an empty directory",
       {"--json", "--engine", "mp3", root_ + "/empty.mp3", root_ + "/x.mp3"},
       0,
       "zolmp3info: " + root_ + "/empty.mp3" + note_mpeg + "\n",
       {root_ + "/x.mp3/sub.mp3/y.mp3"}},
      {"default read of an empty directory",
       {"--json", root_ + "/empty.mp3", root_ + "/x.mp3"},
       0,
       "zolmp3info: " + root_ + "/empty.mp3" +
           ": no audio files of the kinds the tool reads in this directory\n",
       {root_ + "/x.mp3/sub.mp3/y.mp3"}},
      {"stream engine read of an empty directory",
       {"--json", "--engine", "stream", root_ + "/empty.mp3"},
       0,
       "zolmp3info: " + root_ + "/empty.mp3" + note_mpeg + "\n",
       {}},
      {"tag engine read of an empty directory",
       {"--json", "--engine", "tag", root_ + "/empty.mp3"},
       0,
       "zolmp3info: " + root_ + "/empty.mp3" +
           ": no audio files of the kinds the tag engine reads in this directory\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " under " + root_);
    const ToolRun run = RunZolmp3info(c.arguments);
    EXPECT_EQ(run.status, c.status) << "exit status; stderr: " << run.err;
    // The whole of stderr is compared, so a message too many fails as surely as a missing one.
    EXPECT_EQ(run.err, c.err) << "stderr";
    EXPECT_EQ(Paths(run), c.paths) << "stdout: " << run.out;
  }
  // Read without --json, so the title is looked for in the text layout, with its padding.
  const ToolRun text = RunZolmp3info({"--no-progress", root_ + "/x.mp3"});
  EXPECT_NE(text.out.find("  title:              new\n"), std::string::npos)
      << "file " << root_ << "/x.mp3/sub.mp3/y.mp3 was written: " << text.out;
}

// Links out of the trees given are not followed unless --follow-symlinks asks: the file behind
// one is left as it was and the link named; links inside a tree, and a link named as an
// argument, are followed; loops end.
TEST(SymlinkWalkTest, LinksOutOfTheTreeAreNamedAndNotFollowed) {
  TempDir dir;
  const fs::path music = dir.path() / "music";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(music / "sub");
  fs::create_directories(outside);
  const Bytes audio = MonoFrames(40);
  const std::string real = (outside / "real.mp3").string();
  WriteFile(real, audio);
  WriteFile(music / "sub" / "own.mp3", audio);
  // A relative target is resolved from the directory of the link: music/../outside/real.mp3 is the
  // file written above.
  fs::create_symlink("../outside/real.mp3", music / "song.mp3");
  fs::create_directory_symlink("../outside", music / "elsewhere");
  // Leads to a file of the same tree, so the link is followed and listed beside its target.
  fs::create_symlink("sub/own.mp3", music / "inside.mp3");
  fs::create_directory_symlink("..", music / "sub" / "up");  // a loop inside the tree
  const std::string root = music.string();
  const std::string song = root + "/song.mp3";
  const std::string elsewhere = root + "/elsewhere";
  const std::string not_followed =
      ": symbolic link leads outside the tree, not followed (--follow-symlinks follows it)\n";

  const ToolRun read = RunZolmp3info({"--json", "--no-progress", root});
  EXPECT_EQ(read.status, 0) << "a read skips links without failing: " << read.err;
  // The notes come in byte order, elsewhere before song.mp3, although the links were made the
  // other way round.
  EXPECT_EQ(read.err,
            "zolmp3info: " + elsewhere + not_followed + "zolmp3info: " + song + not_followed)
      << "stderr";
  // One file under two names gives two records; sub/up adds none, since it only leads back to the
  // root.
  EXPECT_EQ(Paths(read), (std::vector<std::string>{root + "/inside.mp3", root + "/sub/own.mp3"}));

  // The same two links now count differently: song.mp3 is a file that should have been written and
  // fails the run, while the directory elsewhere gets the same note as in a read.
  const ToolRun set = RunZolmp3info({"--json", "--no-progress", "--set", "genre=Rock", root + "/"});
  EXPECT_EQ(set.status, 1) << "a file --set did not write through a link fails the run";
  EXPECT_NE(set.err.find(song + ": could not be written (symbolic link leads outside the tree; "
                                "--follow-symlinks writes through it)"),
            std::string::npos)
      << set.err;
  EXPECT_NE(set.err.find(elsewhere + not_followed), std::string::npos) << set.err;
  // Must be checked before the next run, which changes this file through the link on purpose.
  EXPECT_TRUE(ReadFile(real) == audio) << "file " << real << " written through " << song;
  EXPECT_FALSE(ReadFile(music / "sub" / "own.mp3") == audio)
      << "file " << root << "/sub/own.mp3 inside the tree not written";

  const ToolRun named = RunZolmp3info({"--json", "--no-progress", "--set", "title=Named", song});
  EXPECT_EQ(named.status, 0) << "a link named as an argument is followed: " << named.err;

  // real.mp3 is now reached twice, through elsewhere/ and through song.mp3, and both paths are
  // reported.
  const ToolRun follow =
      RunZolmp3info({"--json", "--no-progress", "--follow-symlinks", "--set", "genre=Rock", root});
  EXPECT_EQ(follow.status, 0) << follow.err;
  EXPECT_EQ(follow.err, "") << "stderr";
  EXPECT_EQ(Paths(follow), (std::vector<std::string>{elsewhere + "/real.mp3", root + "/inside.mp3",
                                                     song, root + "/sub/own.mp3"}));
  // Reads the target by its own path. The genre comes from the last run and the title from the one
  // before, so the later write kept the earlier field.
  const ToolRun after = RunZolmp3info({"--json", "--no-progress", real});
  ASSERT_EQ(Lines(after.out).size(), 1u) << after.err;
  const json object = json::parse(Lines(after.out)[0]);
  EXPECT_EQ(object["tag"]["genre"], "Rock") << "file " << real << " written with --follow-symlinks";
  EXPECT_EQ(object["tag"]["title"], "Named") << "file " << real << " written through " << song;
}

// Many files of different kinds, good and bad, read with many threads: the output is the one
// of a single thread, byte for byte.
TEST(ParallelTest, OutputMatchesOneJob) {
  TempDir dir;
  const std::vector<std::uint32_t> rates = {32000, 64000, 128000, 192000, 320000};
  for (int i = 0; i < 40; ++i) {
    FrameSpec frame_spec;
    // Five rates and four modes go round at different paces, so a pair returns only after 20
    // files.
    frame_spec.bit_rate = rates[i % rates.size()];
    frame_spec.mode = i % 4;
    const std::string title = "Title " + std::to_string(i);
    // Lengths run from 30 to 303 frames, so the files give the threads unequal work and may finish
    // out of turn.
    Bytes bytes = Concat({Id3v2Tag({{"TIT2", title}, {"TRCK", std::to_string(i)}}),
                          Frames(frame_spec, 30 + static_cast<std::size_t>(i) * 7)});
    // True for i = 4, 13, 22 and 31, which leaves 36 good files of the 40, enough for the 35 lines
    // asked for below.
    if (i % 9 == 4) bytes = RandomBytes(0, 1);  // an empty file now and then
    // Counting from 100 keeps three digits in each name, so byte order is also the order of i.
    WriteFile(dir.File("f" + std::to_string(100 + i) + ".mp3"), bytes);
  }
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, std::vector<std::string>{"--json"},
        std::vector<std::string>{"--json", "--engine", "tag"}}) {
    std::vector<std::string> one = mode;
    one.insert(one.end(), {"--no-progress", "-j", "1", dir.path().string()});
    std::vector<std::string> many = mode;
    many.insert(many.end(), {"--no-progress", "-j", "8", dir.path().string()});
    const ToolRun single = RunZolmp3info(one);
    const ToolRun parallel = RunZolmp3info(many);
    SCOPED_TRACE("mode " + (mode.empty() ? std::string("text") : mode.back()));
    EXPECT_EQ(single.status, 1) << "the empty files fail";
    EXPECT_EQ(parallel.status, single.status);
    EXPECT_EQ(parallel.out, single.out) << "stdout of -j 8";
    EXPECT_EQ(parallel.err, single.err) << "stderr of -j 8";
    EXPECT_GE(Lines(single.out).size(), 35u) << "the good files are all printed: " << single.out;
  }
}

TEST(ProgressTest, BarOnlyForManyFilesAtATerminal) {
  TempDir dir;
  for (int i = 0; i < 12; ++i)
    WriteFile(dir.File("f" + std::to_string(i) + ".mp3"), MonoFrames(20));
  const std::string few = dir.File("f0.mp3").string();
  struct Case {
    std::vector<std::string> arguments;
    bool bar;
  };
  // Twelve files from a directory show the bar and the same twelve with --no-progress do not.
  // Three arguments stay without one too, though they name one file three times.
  const std::vector<Case> cases = {
      {{"--json", dir.path().string()}, true},
      {{"--json", "--no-progress", dir.path().string()}, false},
      {{"--json", few, few, few}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("arguments " + c.arguments[1] + " " + c.arguments.back());
    const ToolRun run = RunZolmp3infoWithTerminalStderr(c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    // The word "files" on stderr stands for the bar; a run without one must not print it there.
    EXPECT_EQ(run.err.find("files") != std::string::npos, c.bar) << "stderr: " << run.err;
    if (c.bar) {
      // The count must reach the last file, not just start.
      EXPECT_NE(run.err.find("12/12 files"), std::string::npos) << "stderr: " << run.err;
    }
    EXPECT_EQ(run.out.find("files"), std::string::npos) << "nothing of the bar on stdout";
  }
  // No --no-progress here: the pipe alone has to keep the bar away.
  const ToolRun piped = RunZolmp3info({"--json", dir.path().string()});
  EXPECT_EQ(piped.err, "") << "no bar when stderr is not a terminal";
}

TEST(ParallelTest, SetWritesEveryFile) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 24; ++i) {
    paths.push_back(dir.File("w" + std::to_string(100 + i) + ".mp3").string());
    // Each file starts with a title, so the run has to replace a value and not just add one; the
    // lengths differ, from 40 to 63 frames.
    WriteFile(paths.back(), Concat({Id3v2Tag({{"TIT2", "old"}}), MonoFrames(40 + i)}));
  }
  const ToolRun write = RunZolmp3info(
      {"--json", "-j", "8", "--set", "title=new", "--set", "track=4", dir.path().string()});
  ASSERT_EQ(write.status, 0) << write.err;
  const ToolRun read = RunZolmp3info({"--json", "-j", "1", dir.path().string()});
  ASSERT_EQ(read.status, 0) << read.err;
  // Byte equality covers order as well: eight jobs writing must print as one job reading does.
  EXPECT_EQ(read.out, write.out) << "the write run prints what a later read sees";
  const std::vector<std::string> lines = Lines(read.out);
  // Stops the test before the loop indexes lines by the number of paths.
  ASSERT_EQ(lines.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const json object = json::parse(lines[i]);
    EXPECT_EQ(object["path"], paths[i]);
    EXPECT_EQ(object["tag"]["title"], "new") << "file " << paths[i] << ": title";
    // The track is compared as the number 4, although --set was given it as text.
    EXPECT_EQ(object["tag"]["track"], 4) << "file " << paths[i] << ": track";
  }
}

}  // namespace
}  // namespace zolmp3::test
