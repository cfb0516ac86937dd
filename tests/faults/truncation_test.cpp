// CMp3Info loads of a file that another thread keeps cutting short and growing back: every load
// must end, whatever it reads. The threads run in a child process that an alarm ends, so that a
// load that never ends fails the test instead of hanging it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "Mp3Info.h"
#include "fault_support.h"

namespace zolmp3::faults {
namespace {

constexpr int kLoaders = 8;
constexpr int kLoadsEach = 200;
// Far more than the loads take when each ends (well under a second in sanitizer builds).
constexpr unsigned kWatchdogSeconds = 120;

// A tag whose picture spans several of the reader's blocks, audio, and an ID3v1 tag: a cut can
// land in each part.
Bytes Content() {
  const Bytes picture_frame =
      test::Concat({Bytes{'A', 'P', 'I', 'C', 0, 0, 0x4F, 0x1A, 0, 0, 0},
                    Bytes{'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 3, 0},
                    test::RandomBytes(0x4F1A - 13, 5)});
  const Bytes tag = test::Id3v2Tag({{"TIT2", "Cut and grown"}, {"TPE1", "Artist"}}, 3, 0);
  Bytes body(tag.begin() + 10, tag.end());
  body.insert(body.end(), picture_frame.begin(), picture_frame.end());
  return test::Concat({test::Id3v2TagWithBody(body, 3),
                       test::Frames(test::MakeFrameSpec(1, 3, 128000, 44100, 0), 60),
                       test::Id3v1Tag("v1 title", "v1 artist")});
}

TEST(TruncationTest, LoadsOfAFileCutAndGrownMeanwhileAllEnd) {
  test::TempDir dir;
  const fs::path path = dir.File("changing.mp3");
  const Bytes content = Content();
  test::WriteFile(path, content);
  const int code = RunInChild([&] {
    ::alarm(kWatchdogSeconds);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      const int fd = ::open(path.c_str(), O_WRONLY);
      if (fd < 0) return;
      const off_t cuts[] = {0,
                            5,
                            300,
                            4100,
                            9000,
                            static_cast<off_t>(content.size() / 2),
                            static_cast<off_t>(content.size() - 60)};
      for (std::size_t i = 0; !stop.load(); ++i) {
        const off_t cut = cuts[i % std::size(cuts)];
        if (::ftruncate(fd, cut) != 0) break;
        std::this_thread::yield();
        const auto grown =
            ::pwrite(fd, content.data() + cut, content.size() - static_cast<std::size_t>(cut), cut);
        if (grown < 0) break;
        std::this_thread::yield();
      }
      ::close(fd);
    });
    std::vector<std::thread> loaders;
    std::atomic<int> failed_opens{0};
    for (int t = 0; t < kLoaders; ++t) {
      loaders.emplace_back([&] {
        for (int i = 0; i < kLoadsEach; ++i) {
          CMp3Info info;
          if (info.LoadMp3(test::Wide(path)) != 1) failed_opens.fetch_add(1);
        }
      });
    }
    for (std::thread& loader : loaders) loader.join();
    stop.store(true);
    writer.join();
    return failed_opens.load() == 0 ? 0 : 1;
  });
  EXPECT_EQ(code, 0) << path << ": " << kLoaders << " threads loading it " << kLoadsEach
                     << " times each while another cuts and grows it; "
                     << (code == -SIGALRM ? "a load did not end"
                         : code == 1      ? "a load could not open the file"
                                          : "the child failed");
}

}  // namespace
}  // namespace zolmp3::faults
