// Read-only opens by wide path and atomic replacement. (How a wide path becomes
// UTF-8 is the text codec's, tested in tests/text.)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "platform/file_services.h"

namespace zolmp3::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadOnlyFile, OpensOnlyRegularFilesAndNeverCreates) {
  test::TempDir dir;
  test::WriteFile(dir.File("a.bin"), {1, 2, 3});
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  EXPECT_TRUE(ReadOnlyFile::Open(test::Wide(dir.File("a.bin"))).is_open());
  EXPECT_EQ(ReadOnlyFile::Open(test::Wide(dir.File("a.bin"))).size_bytes(), 3u);
  EXPECT_FALSE(ReadOnlyFile::Open(test::Wide(dir.path())).is_open()) << "directory";
  EXPECT_FALSE(ReadOnlyFile::Open(test::Wide(dir.File("fifo"))).is_open()) << "fifo";
  EXPECT_FALSE(ReadOnlyFile::Open(L"").is_open()) << "empty path";
  EXPECT_FALSE(ReadOnlyFile::Open(test::Wide(dir.File("missing"))).is_open()) << "missing";
  EXPECT_FALSE(fs::exists(dir.File("missing"))) << "an open created the file";
}

// A wide path that is not Unicode names no file: it is refused before the file system is asked,
// also where a file of a similar name exists.
TEST(ReadOnlyFile, RefusesPathsThatAreNotUnicode) {
  test::TempDir dir;
  test::WriteFile(dir.File("a"), {1});
  const std::wstring base = test::Wide(dir.File("a"));
  const struct {
    const char* name;
    std::wstring path;
  } cases[] = {
      {"lone surrogate", base + static_cast<wchar_t>(0xD800)},
      {"above U+10FFFF", base + static_cast<wchar_t>(0x110000)},
      {"embedded NUL", base + std::wstring(1, L'\0') + L"b"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ReadOnlyFile::Open(c.path).is_open()) << c.name;
    AtomicReplace replace;
    EXPECT_FALSE(replace.Begin(c.path)) << c.name << ": replace";
  }
  EXPECT_EQ(test::ReadFile(dir.File("a")), (test::Bytes{1})) << "file a changed";
}

class AtomicReplaceTest : public ::testing::Test {
 protected:
  bool Replace(const fs::path& target, const test::Bytes& bytes) {
    AtomicReplace replace;
    return replace.Begin(test::Wide(target)) && replace.Write(bytes.data(), bytes.size()) &&
           replace.Commit();
  }
  // Names in the directory other than the expected ones: leftover temporary files.
  static std::size_t EntryCount(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
  }
  test::TempDir dir_;
};

TEST_F(AtomicReplaceTest, ReplacesContentAndKeepsTheMode) {
  const auto target = dir_.File("t.mp3");
  test::WriteFile(target, {1, 2, 3});
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(Replace(target, {9, 8}));
  EXPECT_EQ(test::ReadFile(target), (test::Bytes{9, 8})) << "t.mp3: content";
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "t.mp3: mode";
  EXPECT_EQ(EntryCount(dir_.path()), 1u) << "temporary file left behind";
}

TEST_F(AtomicReplaceTest, UpdatesASymlinksTarget) {
  const auto target = dir_.File("real.mp3");
  const auto link = dir_.File("link.mp3");
  test::WriteFile(target, {1});
  fs::create_symlink(target, link);
  ASSERT_TRUE(Replace(link, {2}));
  EXPECT_TRUE(fs::is_symlink(link)) << "link.mp3 is no longer a link";
  EXPECT_EQ(test::ReadFile(target), (test::Bytes{2})) << "real.mp3: content";
}

TEST_F(AtomicReplaceTest, RefusesWhatItMustNotWrite) {
  const auto readonly = dir_.File("ro.mp3");
  test::WriteFile(readonly, {1});
  ASSERT_EQ(::chmod(readonly.c_str(), 0444), 0);
  fs::create_directory(dir_.File("folder.mp3"));
  const fs::path targets[] = {readonly, dir_.File("missing.mp3"), dir_.File("folder.mp3")};
  for (const fs::path& target : targets) {
    AtomicReplace replace;
    EXPECT_FALSE(replace.Begin(test::Wide(target))) << target;
  }
  EXPECT_EQ(test::ReadFile(readonly), (test::Bytes{1})) << "ro.mp3 changed";
  EXPECT_FALSE(fs::exists(dir_.File("missing.mp3"))) << "missing.mp3 was created";
  EXPECT_EQ(EntryCount(dir_.path()), 2u) << "temporary file left behind";
}

TEST_F(AtomicReplaceTest, AbortLeavesTheTargetAndNoTemporary) {
  const auto target = dir_.File("keep.mp3");
  test::WriteFile(target, {5, 5});
  {
    AtomicReplace replace;
    ASSERT_TRUE(replace.Begin(test::Wide(target)));
    ASSERT_TRUE(replace.Write("xyz", 3));
    bool found_temp = false;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      found_temp |= entry.path().filename().string().rfind(".keep.mp3.zoltmp-", 0) == 0;
    }
    EXPECT_TRUE(found_temp) << "temporary file has no recognisable name";
  }
  EXPECT_EQ(test::ReadFile(target), (test::Bytes{5, 5})) << "keep.mp3 changed";
  EXPECT_EQ(EntryCount(dir_.path()), 1u) << "temporary file left behind";
}

// A save removes the temporaries of its own target that killed saves left: named as a save names
// them, an hour old or older, and not locked by a save still running. Nothing else is touched.
TEST_F(AtomicReplaceTest, RemovesStaleTemporariesOfItsTargetOnly) {
  const auto target = dir_.File("song.mp3");
  test::WriteFile(target, {1});
  const std::time_t now = std::time(nullptr);
  const std::time_t stale = now - kStaleTemporarySeconds - 60;
  const struct {
    const char* name;
    std::time_t mtime;
    bool locked;  // by an open descriptor, as a save in progress holds it
    bool symlink;
    bool removed;
  } cases[] = {
      {".song.mp3.zoltmp-Ab12Cd", stale, false, false, true},
      {".song.mp3.zoltmp-fresh1", now, false, false, false},
      {".song.mp3.zoltmp-nearly", now - kStaleTemporarySeconds + 120, false, false, false},
      {".song.mp3.zoltmp-locked", stale, true, false, false},
      {".song.mp3.zoltmp-link01", stale, false, true, false},
      {".other.mp3.zoltmp-Ab12Cd", stale, false, false, false},
      {".song.mp3.zoltmp-toolong", stale, false, false, false},
      {"song.mp3.zoltmp-Ab12Cd", stale, false, false, false},
  };
  std::vector<int> locks;
  for (const auto& c : cases) {
    const auto path = dir_.File(c.name);
    if (c.symlink) {
      fs::create_symlink(target, path);
    } else {
      test::WriteFile(path, {7});
    }
    const timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    if (c.locked) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << path;
      ASSERT_EQ(::flock(fd, LOCK_EX), 0) << path;
      locks.push_back(fd);
    }
  }
  ASSERT_TRUE(Replace(target, {2}));
  for (int fd : locks) ::close(fd);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(dir_.File(c.name))), !c.removed)
        << dir_.File(c.name) << (c.removed ? ": stale temporary kept" : ": removed wrongly");
  }
  EXPECT_EQ(test::ReadFile(target), (test::Bytes{2})) << "song.mp3: content";
}

TEST_F(AtomicReplaceTest, CopiesARangeOfTheOldFile) {
  const auto target = dir_.File("range.mp3");
  test::WriteFile(target, test::RandomBytes(3 << 20, 3));
  const test::Bytes old = test::ReadFile(target);
  ReadOnlyFile source = ReadOnlyFile::Open(test::Wide(target));
  AtomicReplace replace;
  ASSERT_TRUE(replace.Begin(test::Wide(target)));
  ASSERT_TRUE(replace.CopyRange(source, 100, old.size() - 200));
  ASSERT_TRUE(replace.Commit());
  EXPECT_EQ(test::ReadFile(target), test::Bytes(old.begin() + 100, old.end() - 100))
      << "range.mp3: copied bytes";
}

}  // namespace
}  // namespace zolmp3::platform
