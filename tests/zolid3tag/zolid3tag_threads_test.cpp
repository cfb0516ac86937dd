// Many CZolID3Tag objects on many threads at once, with the real tag library. The class calls
// id3tag_set_option and id3tag_cleanup, which act on the library as a whole, without a lock:
// the files that other objects hold stay usable meanwhile.
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ZolID3Tag.h"
#include "fixtures.h"
#include "music_figures.h"

namespace zolmp3::test {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 15;

std::string TitleOf(int thread) {
  return "Título " + std::to_string(thread) + " – ü";
}

TEST(ZolID3TagThreads, ObjectsOnManyThreadsKeepTheirOwnFiles) {
  TempDir dir;
  FrameSpec frame_spec;
  frame_spec.bit_rate = 64000;
  frame_spec.mode = 0;
  const Bytes audio = Frames(frame_spec, 300);
  const Figures figures{1, 64000, 44100, 2, static_cast<std::uint32_t>(audio.size() / 8000)};
  for (int t = 0; t < kThreads; ++t) {
    const auto source = dir.File("source" + std::to_string(t) + ".mp3");
    WriteFile(source, audio);
    TagLib::FileRef ref(source.c_str());
    ASSERT_FALSE(ref.isNull()) << "file " << source;
    ref.tag()->setTitle(TagLib::String(TitleOf(t), TagLib::String::UTF8));
    ASSERT_TRUE(ref.save()) << "file " << source;
    WriteFile(dir.File("target" + std::to_string(t) + ".mp3"), audio);
    WriteFile(dir.File("late" + std::to_string(t) + ".mp3"), audio);
  }

  std::vector<std::atomic<int>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string n = std::to_string(t);
      const std::wstring source = Wide(dir.File("source" + n + ".mp3"));
      // Held open across every other thread's loads, saves and cleanups.
      CZolID3Tag held;
      if (held.LoadMp3(source) != 1) ++failures[t];
      for (int round = 0; round < kRounds; ++round) {
        CZolID3Tag tag;
        if (tag.LoadMp3(source) != 1 || !(FiguresOf(tag) == figures)) ++failures[t];
        if (tag.SaveMp3(Wide(dir.File("target" + n + ".mp3")), round) != 1) ++failures[t];
      }
      if (held.SaveMp3(Wide(dir.File("late" + n + ".mp3")), 0) != 1) ++failures[t];
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t].load(), 0) << "thread " << t << ": loads or saves that failed";
    for (const std::string name : {"target", "late"}) {
      const auto path = dir.File(name + std::to_string(t) + ".mp3");
      const TagLib::FileRef ref(path.c_str());
      ASSERT_FALSE(ref.isNull()) << "file " << path;
      EXPECT_EQ(ref.tag()->title().to8Bit(true), TitleOf(t)) << "file " << path << ": title";
    }
  }
}

}  // namespace
}  // namespace zolmp3::test
