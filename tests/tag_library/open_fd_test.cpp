// id3tag_open_fd: a file the caller holds open read as id3tag_open reads it by its path, the
// descriptor left as it was, and the same files refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "audio_files.h"
#include "fixtures.h"
#include "library_test.h"
#include "zol_id3tag.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

// A descriptor closed at the end of the scope.
class Descriptor {
 public:
  // O_CLOEXEC is added to whatever flags are asked for. A failed open leaves -1 in fd_, which the
  // destructor skips.
  Descriptor(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and by the second time it could belong to another
  // file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // Lends the number only; the Descriptor still closes it, so it must outlive each use.
  int get() const { return fd_; }

 private:
  int fd_;
};

// The returned handle owns the opened file but not fd. Leaving out refusal passes null for it, as
// callers do that need no reason.
OpenFile OpenFd(int fd, const fs::path& path, const char** refusal = nullptr) {
  return OpenFile(id3tag_open_fd(fd, Wide(path).c_str(), refusal));
}

TEST(ZolId3TagOpenFd, ReadsAsAnOpenOfThePathAndLeavesTheDescriptorAlone) {
  TempDir dir;
  for (const std::string name : {"mp3", "flac"}) {
    const AudioFormat& format = AudioFormatNamed(name);
    const std::optional<fs::path> made = MadeAudioFile(format);
    // A format whose file cannot be made here is passed over, and the loop goes on with the next.
    if (!made) continue;
    const fs::path path = CopyInto(dir, *made, "song." + name);
    SCOPED_TRACE("file " + path.string());
    {
      const OpenFile by_path = Open(path);
      ASSERT_NE(by_path, nullptr) << "id3tag_open";
      // Saved and closed before the two opens that are compared, so both read the same title, year
      // and track from disk.
      WriteFields(id3tag_get_tag(by_path.get()), {"Title", "Artist", "", 2001, "", 3, ""});
      ASSERT_EQ(id3tag_save(by_path.get()), 1);
    }
    const OpenFile by_path = Open(path);
    const Descriptor fd(path, O_RDONLY);
    ASSERT_GE(fd.get(), 0);
    // An offset other than 0 shows both kinds of change: a read that moves it on and a rewind to
    // the start.
    ASSERT_EQ(::lseek(fd.get(), 123, SEEK_SET), 123);
    const char* refusal = "not set";
    {
      const OpenFile by_fd = OpenFd(fd.get(), path, &refusal);
      ASSERT_NE(by_fd, nullptr) << "id3tag_open_fd";
      EXPECT_EQ(refusal, nullptr) << "refusal of a file that opens";
      const TagFields fields = ReadFields(id3tag_get_tag(by_fd.get()));
      const TagFields expected = ReadFields(id3tag_get_tag(by_path.get()));
      EXPECT_EQ(fields.title, expected.title);
      EXPECT_EQ(fields.year, expected.year);
      EXPECT_EQ(fields.track, expected.track);
      const id3tag_header_t header = id3tag_get_header(by_fd.get());
      const id3tag_header_t path_header = id3tag_get_header(by_path.get());
      EXPECT_EQ(id3tag_header_sample_rate(header), id3tag_header_sample_rate(path_header));
      EXPECT_EQ(id3tag_header_play_time(header), id3tag_header_play_time(path_header));
      // Seeking by 0 from the current position reports the offset without moving it.
      EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 123) << "the descriptor's offset moved";
      // A save writes the file at the path.
      id3tag_set_field_a(id3tag_get_tag(by_fd.get()), TextValue("Through the descriptor"));
      // The descriptor is read-only, so the save cannot write through it and has to go by the
      // path.
      EXPECT_EQ(id3tag_save(by_fd.get()), 1) << "id3tag_save";
    }
    // F_GETFD fails on a closed descriptor. The handle was closed at the end of the scope above,
    // so this covers id3tag_close too.
    EXPECT_NE(::fcntl(fd.get(), F_GETFD), -1) << "the library closed the caller's descriptor";
    const OpenFile reopened = Open(path);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(Text(id3tag_get_field_a(id3tag_get_tag(reopened.get()))), "Through the descriptor");
  }
}

TEST(ZolId3TagOpenFd, RefusesWhatIsNoReadableRegularFile) {
  TempDir dir;
  const fs::path mp3 = dir.File("song.mp3");
  WriteFile(mp3, Frames(FrameSpec{}, 20));
  const fs::path fifo = dir.File("pipe.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path text = dir.File("notes.mp3");
  // The letter x is 0x78, and an MPEG frame starts with 0xFF, so these 3000 bytes hold no frame
  // despite the file's name.
  WriteFile(text, Bytes(3000, 'x'));
  const Descriptor readable(mp3, O_RDONLY);
  const Descriptor write_only(mp3, O_WRONLY);
  const Descriptor directory(dir.path(), O_RDONLY | O_DIRECTORY);
  // Without O_NONBLOCK, opening a FIFO for reading would wait until something opens it for
  // writing.
  const Descriptor pipe(fifo, O_RDONLY | O_NONBLOCK);
  const Descriptor notes(text, O_RDONLY);
  // Shows that the path and a readable descriptor do open, so the nulls below come from what each
  // case changes.
  ASSERT_NE(OpenFd(readable.get(), mp3), nullptr) << "the control opens";
  struct Case {
    std::string what;
    int fd;
    fs::path path;
  };
  // The first three cases pass the path of the good MP3, so only the descriptor can be the cause
  // of the refusal.
  const Case cases[] = {
      {"negative descriptor", -1, mp3},       {"write-only descriptor", write_only.get(), mp3},
      {"directory", directory.get(), mp3},    {"FIFO", pipe.get(), fifo},
      {"text named .mp3", notes.get(), text},
  };
  for (const Case& c : cases) {
    const char* refusal = "not set";
    EXPECT_EQ(OpenFd(c.fd, c.path, &refusal), nullptr) << c.what;
    // The call must replace "not set" with null: reasons are given for files nested too deep, not
    // for these.
    EXPECT_EQ(refusal, nullptr) << c.what << ": no reason beyond not opening";
  }
  EXPECT_EQ(id3tag_open_fd(readable.get(), nullptr, nullptr), nullptr) << "null path";
  // 0xD800 is half of a surrogate pair; alone it has no UTF-8 form, so the wide path cannot be
  // turned into a file name.
  const wchar_t lone_surrogate[] = {L'a', 0xD800, L'.', L'm', L'p', L'3', 0};
  EXPECT_EQ(id3tag_open_fd(readable.get(), lone_surrogate, nullptr), nullptr)
      << "path that is not valid Unicode";
}

}  // namespace
}  // namespace zolmp3::test
