// Many threads at once, each with its own objects of both classes on its own files: CMp3Info
// loads a file, checks it and saves a changed title into it; CZolID3Tag loads that file and saves
// its fields into a second file. Run again under ThreadSanitizer (ctest label "threads").
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include <id3/misc_support.h>

#include "Mp3Info.h"
#include "ZolID3Tag.h"
#include "fault_support.h"

namespace zolmp3::faults {
namespace {

// Runs loads and saves from kThreads threads and gathers each mismatch as text, which the main
// thread turns into test failures. Each test writes its files first and then hands a body to
// RunThreads, which passes every thread its index and its own Problems slot. File names carry that
// index, so threads meet on one file only in the shared-file test, which saves nothing. The Check
// functions compare a fresh load with the stamped figures, and the title readers then open the
// file once more on their own.
constexpr int kThreads = 16;
constexpr int kRounds = 20;

// Collects what went wrong in one thread, for the main thread to report.
class Problems {
 public:
  // The parts are streamed in order with nothing between them, so callers put the spaces into
  // their own text.
  template <class... Parts>
  void Add(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    list_.push_back(out.str());
  }
  const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> list_;
};

// Title(3, 1) gives "thread 3 round 1": a title that came from another thread or an earlier round
// shows as a mismatch.
std::string Title(int thread, int round) {
  return "thread " + std::to_string(thread) + " round " + std::to_string(round);
}

// Runs `body(thread_index, problems)` on kThreads threads released at the same moment and
// reports every problem found, by thread.
void RunThreads(const std::function<void(int, Problems*)>& body) {
  // Sized before the first thread starts and not resized after, so &problems[t] stays valid and
  // each thread fills its own element without a lock. The main thread reads them only after the
  // joins.
  std::vector<Problems> problems(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it; the locals captured by
    // reference outlive the threads through the joins below.
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // An exception that left the thread's function would end the whole process through
      // std::terminate; here it becomes one more problem of that thread.
      try {
        body(t, &problems[t]);
      } catch (const std::exception& error) {
        problems[t].Add("exception: ", error.what());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (const std::string& problem : problems[t].list()) {
      ADD_FAILURE() << "thread " << t << ": " << problem;
    }
  }
}

// Checks a CZolID3Tag load of an MP3 path against the stamped frames' figures.
void CheckZolLoad(CZolID3Tag& object, const fs::path& file, Problems* problems) {
  const int result = object.LoadMp3(test::Wide(file));
  if (result != 1) return problems->Add("file ", file, ": CZolID3Tag::LoadMp3 gave ", result);
  const _music_header_t& header = *object.GetMusicHeader();
  // Whole seconds, rounded down, from the size of the entire file, tags included. At 128000 bits a
  // second, 40000 bytes would give 40000 / 16000 = 2. The file must therefore not change between
  // the load and this line.
  const auto play_time = static_cast<std::uint32_t>(fs::file_size(file) / (kStampedBitRate / 8));
  if (header.valid != 1 || header.bit_rate != kStampedBitRate ||
      header.sample_rate != kStampedSampleRate || header.channels != 1 ||
      header.play_time != play_time) {
    problems->Add("file ", file, ": CZolID3Tag figures valid ", int{header.valid}, " bit_rate ",
                  header.bit_rate, " sample_rate ", header.sample_rate, " channels ",
                  header.channels, " play_time ", header.play_time, " (expected ", play_time, ")");
  }
}

class ThreadTest : public ::testing::Test {
 protected:
  fs::path File(int thread, const char* what) const {
    return dir_.File("thread" + std::to_string(thread) + "-" + what + ".mp3");
  }

  test::TempDir dir_;
};

TEST_F(ThreadTest, ZolId3TagObjectsLoadAndSaveTheirOwnFiles) {
  for (int t = 0; t < kThreads; ++t) {
    // The frame argument runs from 60 for thread 0 to 75 for thread 15, so the threads' files
    // differ in more than their titles.
    test::WriteFile(File(t, "source"),
                    test::Concat({test::Id3v2Tag({{"TIT2", Title(t, 0)}, {"TPE1", "Artist"}}),
                                  StampedFrames(60 + static_cast<std::size_t>(t))}));
    test::WriteFile(File(t, "target"), OldTargetContent(30 + static_cast<std::size_t>(t)));
  }
  RunThreads([&](int t, Problems* problems) {
    for (int round = 0; round < kRounds; ++round) {
      CZolID3Tag object;
      CheckZolLoad(object, File(t, "source"), problems);
      // From the second round on, the target already holds what the round before saved, so the
      // save also has to replace its own output.
      if (object.SaveMp3(test::Wide(File(t, "target")), 0) != 1) {
        problems->Add("file ", File(t, "target"), ": CZolID3Tag::SaveMp3 failed");
      }
      CZolID3Tag reloaded;
      CheckZolLoad(reloaded, File(t, "target"), problems);
      const std::string title = TitleThroughZolId3Tag(File(t, "target"));
      if (title != Title(t, 0)) problems->Add("file ", File(t, "target"), ": title ", title);
    }
  });
}

TEST_F(ThreadTest, ObjectsOfBothClassesReadOneFileAtOnce) {
  const fs::path shared = dir_.File("shared.mp3");
  test::WriteFile(shared, OldTargetContent(200));
  RunThreads([&](int, Problems* problems) {
    for (int round = 0; round < kRounds; ++round) {
      CZolID3Tag object;
      CheckZolLoad(object, shared, problems);
      const std::string title = TitleThroughZolId3Tag(shared);
      // Both readers must find the title that OldTargetContent put there, since no thread writes
      // to the file.
      if (title != SaveCase::kOldTitle) problems->Add("file ", shared, ": zol title ", title);
      const std::string id3lib_title = TitleThroughMp3Info(shared);
      if (id3lib_title != SaveCase::kOldTitle) {
        problems->Add("file ", shared, ": id3lib title ", id3lib_title);
      }
    }
  });
}

// Checks a CMp3Info load: figures, and the title `expected`.
void CheckMp3InfoLoad(CMp3Info& info, const fs::path& file, const std::string& expected,
                      Problems* problems) {
  const int result = info.LoadMp3(test::Wide(file));
  if (result != 1) return problems->Add("file ", file, ": CMp3Info::LoadMp3 gave ", result);
  const auto* header = static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
  // A null header counts as a mismatch too, and is printed as bitrate -1 and frequency 0.
  if (header == nullptr || header->bitrate != static_cast<int>(kStampedBitRate) ||
      header->frequency != kStampedSampleRate ||
      header->channelmode != MP3CHANNELMODE_SINGLE_CHANNEL) {
    problems->Add("file ", file, ": CMp3Info figures bitrate ", header ? int{header->bitrate} : -1,
                  " frequency ", header ? header->frequency : 0);
  }
  // ID3_GetTitle returns a new[] array that the caller owns, or null without a title. It is copied
  // and then freed, and a missing tag or title compares as an empty string.
  char* title = info.GetID3Tag() != nullptr ? ID3_GetTitle(info.GetID3Tag()) : nullptr;
  const std::string got = title != nullptr ? title : "";
  delete[] title;
  if (got != expected) problems->Add("file ", file, ": CMp3Info title ", got, ", not ", expected);
}

TEST_F(ThreadTest, BothClassesLoadAndSaveTheirOwnFiles) {
  for (int t = 0; t < kThreads; ++t) {
    test::WriteFile(File(t, "tagged"),
                    test::Concat({test::Id3v2Tag({{"TIT2", Title(t, 0)}, {"TPE1", "Artist"}}),
                                  StampedFrames(80 + static_cast<std::size_t>(t)),
                                  test::Id3v1Tag(Title(t, 0))}));
    test::WriteFile(File(t, "target"), OldTargetContent(40 + static_cast<std::size_t>(t)));
  }
  RunThreads([&](int t, Problems* problems) {
    for (int round = 0; round < kRounds; ++round) {
      // CMp3Info changes the title of its file...
      CMp3Info info;
      // The file alone carries state between rounds: round 0 finds Title(t, 0) from the setup and
      // saves Title(t, 1), which round 1 expects here.
      CheckMp3InfoLoad(info, File(t, "tagged"), Title(t, round), problems);
      // The order matters: a null tag is ruled out before it is used, and nothing is saved unless
      // the title went in. `true` replaces the title already there; with false, id3lib would keep
      // it and return null.
      if (info.GetID3Tag() == nullptr ||
          ID3_AddTitle(info.GetID3Tag(), Title(t, round + 1).c_str(), true) == nullptr ||
          info.SaveMp3(test::Wide(File(t, "tagged")), 0) != 1) {
        problems->Add("file ", File(t, "tagged"), ": CMp3Info::SaveMp3 failed");
      }
      // ...and CZolID3Tag carries it into the other file.
      CZolID3Tag object;
      CheckZolLoad(object, File(t, "tagged"), problems);
      if (object.SaveMp3(test::Wide(File(t, "target")), 0) != 1) {
        problems->Add("file ", File(t, "target"), ": CZolID3Tag::SaveMp3 failed");
      }
      const std::string title = TitleThroughZolId3Tag(File(t, "target"));
      if (title != Title(t, round + 1)) {
        problems->Add("file ", File(t, "target"), ": title ", title, ", not ", Title(t, round + 1));
      }
      // Copies made on this thread are independent of the original.
      CMp3Info copy;
      // Assigns to an existing object rather than constructing from one. The check compares
      // pointers only, so it shows separate storage, not equal contents.
      copy = info;
      if (copy.GetID3Tag() == info.GetID3Tag() || copy.GetMP3Header() == info.GetMP3Header()) {
        problems->Add("CMp3Info copy shares the tag or record of its original");
      }
    }
  });
}

}  // namespace
}  // namespace zolmp3::faults
