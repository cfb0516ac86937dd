// Files whose names are not UTF-8: read by every engine, written by --set and --copy-tag, shown
// with \xNN in the text output, and given in JSON so that a Python script reopens them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tag_bytes.h"
#include "tool_runner.h"

namespace zolmp3::test {
namespace {

// 0xFF, U+00E9 as UTF-8, and a surrogate in its UTF-8 form (ill-formed).
const std::string kOddName = "odd\xff-\xc3\xa9-\xed\xa0\x80.mp3";
const std::string kOddNameShown = "odd\\xff-\xc3\xa9-\\xed\\xa0\\x80.mp3";
const std::string kOddNameJson = "odd\\udcff-\xc3\xa9-\\udced\\udca0\\udc80.mp3";
const std::string kOtherName = "other\xe9.mp3";  // a Latin-1 name

class FileNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_.File(kOddName),
              Concat({Id3v2TagWithBody(Latin1FrameV23("TIT2", "Old title")), MonoFrames(100)}));
    WriteFile(dir_.File(kOtherName),
              Concat({Id3v2TagWithBody(Latin1FrameV23("TIT2", "Other")), MonoFrames(100)}));
  }

  // For each JSON line of `json_lines`: the path's bytes as Python's os.fsencode makes them
  // (hex) and the title mutagen reads in the file opened by that path.
  std::vector<std::string> ReopenedByPython(const std::string& json_lines) {
    const std::string lines_path = capture_.File("lines.json").string();
    WriteFile(lines_path, Bytes(json_lines.begin(), json_lines.end()));
    const CommandResult result = RunCommand(
        "/usr/bin/python3 -c 'import json, os, sys, mutagen.id3\n"
        "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
        "    path = os.fsencode(json.loads(line)[\"path\"])\n"
        "    print(path.hex(), mutagen.id3.ID3(path)[\"TIT2\"].text[0])' " +
        ShellQuoted(lines_path));
    EXPECT_TRUE(result.succeeded) << "python3 could not reopen the paths of: " << json_lines;
    return Lines(result.output);
  }

  TempDir dir_;
  TempDir capture_;
};

TEST_F(FileNameTest, EveryEngineReadsTheFileAndPythonReopensItFromTheJson) {
  const std::string odd = dir_.File(kOddName).string();
  const std::string expected = HexBytes(odd) + " Old title";
  for (const char* engine : {"auto", "stream", "mp3", "tag"}) {
    SCOPED_TRACE(std::string("engine ") + engine);
    const ToolRun run = RunZolmp3info({"--json", "--engine", engine, odd});
    EXPECT_EQ(run.status, 0) << "file " << odd << ": " << run.err;
    EXPECT_EQ(run.out.rfind("{\"path\":\"" + dir_.path().string() + "/" + kOddNameJson + "\",", 0),
              0u)
        << "JSON path: " << run.out;
    EXPECT_EQ(ReopenedByPython(run.out), std::vector<std::string>{expected});

    const ToolRun text = RunZolmp3info({"--engine", engine, odd});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind(dir_.path().string() + "/" + kOddNameShown + "\n", 0), 0u)
        << "text output's path line: " << text.out;
  }
  // Found by the walk too, in the order of the names' bytes.
  const ToolRun walked = RunZolmp3info({"--json", dir_.path().string()});
  EXPECT_EQ(walked.status, 0) << walked.err;
  EXPECT_EQ(
      ReopenedByPython(walked.out),
      (std::vector<std::string>{expected, HexBytes(dir_.File(kOtherName).string()) + " Other"}));
}

TEST_F(FileNameTest, SetAndCopyTagWriteTheFile) {
  const std::string odd = dir_.File(kOddName).string();
  const std::string other = dir_.File(kOtherName).string();
  const ToolRun set = RunZolmp3info({"--json", "--set", "title=New \xc3\xa9", odd});
  EXPECT_EQ(set.status, 0) << "--set into " << odd << ": " << set.err;
  EXPECT_EQ(ReopenedByPython(set.out), std::vector<std::string>{HexBytes(odd) + " New \xc3\xa9"})
      << "--set";

  const ToolRun copy = RunZolmp3info({"--copy-tag", odd, other});
  EXPECT_EQ(copy.status, 0) << "--copy-tag into " << other << ": " << copy.err;
  const ToolRun read = RunZolmp3info({"--json", other});
  EXPECT_EQ(ReopenedByPython(read.out), std::vector<std::string>{HexBytes(other) + " New \xc3\xa9"})
      << "--copy-tag";
  // Nothing else in the directory: no temporary left, no file made under a changed name.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kOddName, kOtherName}));
}

}  // namespace
}  // namespace zolmp3::test
