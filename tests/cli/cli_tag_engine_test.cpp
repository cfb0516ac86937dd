// The tag engine on MPEG streams TagLib finds no frame in (Layer I without CRC, free format),
// and on what is not audio.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "stream_corpus.h"
#include "tool_runner.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Runs the tool's tag engine on files from the stream corpus and on two files made to hold no
// audio. The first test takes the bit rate from its table, and the sample rate, channels and
// length from a libmad decode of the same copy. The second wants exit status 1 and exactly one
// "not audio" line on stderr.
TEST(TagEngine, LayerIAndFreeFormatFilesShowTheirFiguresAndTag) {
  struct Case {
    std::string corpus_name;
    std::string extension;
    std::uint32_t bit_rate;
  };
  const Case cases[] = {
      {"layer1_192_stereo", "mp3", 192000},
      {"layer1_64_mono_48k", "mp1", 64000},
      {"free_400", "mp3", 400000},
      {"layer2_free_400", "mp2", 400000},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const fs::path path = dir.File(c.corpus_name + "." + c.extension);
    fs::copy_file(Corpus().at(c.corpus_name + ".mp3").path, path);
    SCOPED_TRACE("file " + path.string());
    const DecodedFigures decoded = DecodeWithLibmad(path);
    ASSERT_TRUE(decoded.ran && decoded.frames > 0) << "libmad decodes it";
    const ToolRun run = RunZolmp3info({"--no-progress", "--json", "--engine", "tag", path});
    ASSERT_EQ(run.status, 0) << "exit status; stderr: " << run.err;
    const json record = json::parse(run.out);
    EXPECT_FALSE(record.contains("error")) << run.out;
    EXPECT_EQ(record.value("bit_rate", 0u), c.bit_rate) << run.out;
    EXPECT_EQ(record.value("sample_rate", 0u), decoded.sample_rate) << run.out;
    EXPECT_EQ(record.value("channels", 0u), decoded.channels) << run.out;
    const double play_time = record.value("play_time", -1.0);
    // The two checks allow one second either way. A record without play_time gives -1, so the
    // second compares 0 with the decoded length and fails.
    EXPECT_LE(play_time, decoded.seconds + 1) << run.out;
    EXPECT_GE(play_time + 1, decoded.seconds) << run.out;
    EXPECT_TRUE(record.contains("tag")) << run.out;
  }
}

TEST(TagEngine, WhatIsNotAudioStaysNotAudio) {
  TempDir dir;
  const fs::path noise = dir.File("noise.mp3");
  WriteFile(noise, RandomBytes(100 * 1024, 9));
  const fs::path forbidden = dir.File("forbidden.mp1");
  Bytes frame = Frame(MakeFrameSpec(1, 1, 192000, 44100, 0));
  // Byte 4 is the first after the four-byte header; 0xF0 sets its high four bits to 1111, which is
  // 15.
  frame[4] = 0xF0;  // the forbidden bit allocation 15
  Bytes frames;
  for (int i = 0; i < 40; ++i) frames.insert(frames.end(), frame.begin(), frame.end());
  WriteFile(forbidden, frames);
  for (const fs::path& path : {noise, forbidden}) {
    const ToolRun run = RunZolmp3info({"--no-progress", "--engine", "tag", path});
    EXPECT_EQ(run.status, 1) << "file " << path << ": exit status";
    EXPECT_EQ(run.err, "zolmp3info: " + path.string() + ": not audio\n") << "file " << path;
  }
}

}  // namespace
}  // namespace zolmp3::test
