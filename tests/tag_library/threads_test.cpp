// Many threads, each with its own handles on its own files (and all on the same shared sources),
// opening, reading and saving at once, with the handle-less option and cleanup calls mixed in.
// Runs under ThreadSanitizer in ./test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio_files.h"
#include "fixtures.h"
#include "library_test.h"
#include "zol_id3tag.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

// With all five formats made, 12 threads times 3 rounds times 5 sources give 180 passes of open,
// edit, save and reopen.
constexpr int kThreads = 12;
constexpr int kRounds = 3;

// Shared by the workers, which open path without saving to it. The format pointer must outlive the
// threads.
struct Source {
  const AudioFormat* format;
  fs::path path;
};

// Returns void because the ASSERT macros leave by a plain return. A fatal failure therefore ends
// this thread's work alone, and the others run on.
void Work(int thread, const std::vector<Source>& sources) {
  TempDir dir;
  for (int round = 0; round < kRounds; ++round) {
    for (const Source& source : sources) {
      const std::string name = "t" + std::to_string(thread) + "." + source.format->name;
      // Later rounds open the file the round before saved, so from round 1 on the edit meets a tag
      // that this thread wrote.
      const fs::path path = round == 0 ? CopyInto(dir, source.path, name) : dir.File(name);
      // The title differs by thread and round, so a value left from an earlier round or leaked
      // from another thread fails the comparison below. Its last characters lie outside ASCII.
      const std::string title =
          "thread " + std::to_string(thread) + " round " + std::to_string(round) + " – ß";
      id3tag_set_option(1);
      {
        // The block closes this handle before the thread's own file is opened. Other threads may
        // hold handles on the same path meanwhile.
        const OpenFile shared = Open(source.path);
        ASSERT_NE(shared, nullptr) << "file " << source.path << ": shared source";
        EXPECT_EQ(id3tag_header_sample_rate(id3tag_get_header(shared.get())),
                  source.format->sample_rate)
            << "file " << source.path << ": sample_rate";
      }
      {
        const OpenFile file = Open(path);
        ASSERT_NE(file, nullptr) << "file " << path << ": id3tag_open";
        const id3tag_tag_t tag = id3tag_get_tag(file.get());
        ASSERT_NE(tag, nullptr) << "file " << path << ": tag";
        ReadFields(tag);
        id3tag_set_field_a(tag, TextValue(title));
        id3tag_set_field_f(tag, thread + 1);
        EXPECT_EQ(id3tag_save(file.get()), 1) << "file " << path << ": id3tag_save";
      }
      // This thread's handles are closed by now, but others may be in the middle of a save. The
      // reopen that follows shows that the library still works after the call.
      id3tag_cleanup();
      const OpenFile reopened = Open(path);
      ASSERT_NE(reopened, nullptr) << "file " << path << ": reopen";
      const TagFields read = ReadFields(id3tag_get_tag(reopened.get()));
      EXPECT_EQ(read.title, title) << "file " << path << ": title";
      EXPECT_EQ(read.track, static_cast<std::uint32_t>(thread + 1)) << "file " << path;
      EXPECT_EQ(id3tag_header_channels(id3tag_get_header(reopened.get())), source.format->channels)
          << "file " << path << ": channels";
    }
  }
}

TEST(ZolId3TagThreads, ManyHandlesOnManyFilesAtOnce) {
  std::vector<Source> sources;
  for (const char* name : {"mp3", "mp2", "flac", "ogg", "wav"}) {
    const AudioFormat& format = AudioFormatNamed(name);
    if (const std::optional<fs::path> made = MadeAudioFile(format)) {
      sources.push_back({&format, *made});
    }
  }
  if (sources.empty()) GTEST_SKIP() << "no audio files could be made (sox missing?)";

  std::vector<std::thread> threads;
  // std::thread copies its arguments, so cref makes the workers share one vector. It must stay
  // unchanged and alive until the joins below.
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(Work, t, std::cref(sources));
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace zolmp3::test
