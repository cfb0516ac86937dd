// Read-only opens by wide path and atomic replacement. (How a wide path becomes the name's
// bytes is text/file_name.h's, tested in tests/text.)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <iostream>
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

// A name that is not UTF-8 is reached through its wide form, each such byte as U+DC00 + byte
// (text/file_name.h): read and replaced under that name, no other made.
TEST(ReadOnlyFile, OpensAndReplacesFilesWhoseNamesAreNotUtf8) {
  test::TempDir dir;
  const std::string name = "a\xff\xed\xa0\x80";
  test::WriteFile(dir.path() / name, {1, 2});
  const std::wstring wide = test::Wide(dir.File("a")) + std::wstring{static_cast<wchar_t>(0xDCFF),
                                                                     static_cast<wchar_t>(0xDCED),
                                                                     static_cast<wchar_t>(0xDCA0),
                                                                     static_cast<wchar_t>(0xDC80)};
  const ReadOnlyFile file = ReadOnlyFile::Open(wide);
  ASSERT_TRUE(file.is_open()) << "file " << dir.path() / name;
  EXPECT_EQ(file.size_bytes(), 2u);
  AtomicReplace replace;
  const test::Bytes now{3, 4, 5};
  ASSERT_TRUE(replace.Begin(wide)) << "file " << dir.path() / name;
  ASSERT_TRUE(replace.Write(now.data(), now.size()) && replace.Commit());
  EXPECT_EQ(test::ReadFile(dir.path() / name), now) << "file " << dir.path() / name;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1) << "other names made";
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
// them (one of eight fixed names), an hour old or older, and not locked by a save still running.
// Nothing else is touched, and the save takes the first name that is free.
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
      {".song.mp3.zoltmp-000000", now, false, false, false},
      {".song.mp3.zoltmp-000001", now - kStaleTemporarySeconds + 120, false, false, false},
      {".song.mp3.zoltmp-000002", stale, true, false, false},
      {".song.mp3.zoltmp-000003", stale, false, true, false},
      {".song.mp3.zoltmp-000005", stale, false, false, true},
      {".song.mp3.zoltmp-000007", stale, false, false, true},
      {".song.mp3.zoltmp-Ab12Cd", stale, false, false, false},  // not a name a save looks up
      {".other.mp3.zoltmp-000004", stale, false, false, false},
      {".song.mp3.zoltmp-0000004", stale, false, false, false},
      {"song.mp3.zoltmp-000004", stale, false, false, false},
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

// Eight saves of one file in progress hold every fixed name: a ninth still saves, under a random
// name, and leaves nothing behind.
TEST_F(AtomicReplaceTest, SavesWhenEveryFixedTemporaryNameIsHeld) {
  const auto target = dir_.File("busy.mp3");
  test::WriteFile(target, {1});
  for (int i = 0; i < 8; ++i) {
    test::WriteFile(dir_.File(".busy.mp3.zoltmp-00000" + std::to_string(i)), {7});
  }
  ASSERT_TRUE(Replace(target, {2})) << "busy.mp3: save refused with every fixed name taken";
  EXPECT_EQ(test::ReadFile(target), (test::Bytes{2})) << "busy.mp3: content";
  EXPECT_EQ(EntryCount(dir_.path()), 9u) << "busy.mp3: a temporary was left or one was removed";
}

// The removal a signal handler calls takes the temporaries of the saves in progress and fails
// every later save (in a child, as it is meant for a process about to end).
TEST_F(AtomicReplaceTest, RemovalForSignalsTakesTemporariesAndEndsSaves) {
  const auto first = dir_.File("first.mp3");
  const auto second = dir_.File("second.mp3");
  test::WriteFile(first, {1});
  test::WriteFile(second, {2});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AtomicReplace a;
    AtomicReplace b;
    if (!a.BeginUtf8(first.string()) || !b.BeginUtf8(second.string()) || !a.Write("x", 1)) {
      ::_exit(2);
    }
    RemoveSaveTemporaries();
    // Only the two targets are left; a Commit cannot rename what is gone; no new save begins.
    const bool gone = EntryCount(dir_.path()) == 2;
    AtomicReplace c;
    ::_exit(gone && !a.Commit() && !c.BeginUtf8(first.string()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "directory " << dir_.path() << ": temporaries kept or saves not ended (status " << status
      << ")";
  EXPECT_EQ(test::ReadFile(first), (test::Bytes{1})) << first << " changed";
  EXPECT_EQ(EntryCount(dir_.path()), 2u) << "temporary file left behind";
}

// An access ACL in the kernel's xattr layout: owner rw, user `uid` rw, group r, mask rw, other r.
test::Bytes AccessAcl(uid_t uid) {
  test::Bytes acl;
  const auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  put(2, 4);  // version
  const struct {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  } entries[] = {{0x01, 6, 0xFFFFFFFF},
                 {0x02, 6, uid},
                 {0x04, 4, 0xFFFFFFFF},
                 {0x10, 6, 0xFFFFFFFF},
                 {0x20, 4, 0xFFFFFFFF}};
  for (const auto& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return acl;
}

std::string Attribute(const fs::path& file, const char* name) {
  char value[256];
  const ssize_t size = ::getxattr(file.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
}

// A replacement keeps what makes the file the same file: extended attributes, its ACL (and the
// group bits that are the ACL's mask), and the setuid, setgid and sticky bits.
TEST_F(AtomicReplaceTest, KeepsAttributesAclAndModeBits) {
  const auto target = dir_.File("id.mp3");
  test::WriteFile(target, {1, 2});
  ASSERT_EQ(::setxattr(target.c_str(), "user.test", "kept", 4, 0), 0)
      << "file system of " << target << " takes no user attributes";
  const test::Bytes acl = AccessAcl(65534);
  const bool has_acl =
      ::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  if (!has_acl) std::cout << "ACLs not supported on " << dir_.path() << ": ACL case skipped\n";
  ASSERT_EQ(::chmod(target.c_str(), 07764), 0);
  struct stat before;
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  const std::string acl_before = Attribute(target, "system.posix_acl_access");

  ASSERT_TRUE(Replace(target, {3}));
  struct stat after;
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(test::ReadFile(target), (test::Bytes{3})) << target << ": content";
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << target << ": mode";
  EXPECT_EQ(Attribute(target, "user.test"), "kept") << target << ": user.test";
  EXPECT_EQ(Attribute(target, "system.posix_acl_access"), acl_before) << target << ": ACL";
  EXPECT_EQ(EntryCount(dir_.path()), 1u) << "temporary file left behind";
}

// A hard-linked file is refused, so that no name keeps the old content silently; both names
// stay as they were.
TEST_F(AtomicReplaceTest, RefusesAHardLinkedFile) {
  const auto target = dir_.File("linked.mp3");
  const auto other = dir_.File("other-name.mp3");
  test::WriteFile(target, {4});
  fs::create_hard_link(target, other);
  AtomicReplace replace;
  EXPECT_FALSE(replace.Begin(test::Wide(target))) << target;
  EXPECT_EQ(replace.refusal(), ReplaceRefusal::kHardLinks) << target;
  EXPECT_EQ(test::ReadFile(target), (test::Bytes{4})) << target << " changed";
  EXPECT_EQ(test::ReadFile(other), (test::Bytes{4})) << other << " changed";
  EXPECT_EQ(fs::hard_link_count(target), 2u) << target << ": link split";
  EXPECT_EQ(EntryCount(dir_.path()), 2u) << "temporary file left behind";
}

// Another user's file: root keeps its owner and group; a user who may write it but cannot give
// a file that owner is refused (the file would otherwise become the writer's).
TEST_F(AtomicReplaceTest, KeepsTheOwnerOrRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  constexpr uid_t kOther = 65534;
  const auto target = dir_.File("theirs.mp3");
  test::WriteFile(target, {5});
  ASSERT_EQ(::chown(target.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(target.c_str(), 06666), 0);
  ASSERT_TRUE(Replace(target, {6})) << target << ": save as root";
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOther) << target << ": owner";
  EXPECT_EQ(info.st_gid, kOther) << target << ": group";
  EXPECT_EQ(info.st_mode & 07777, 06666u) << target << ": mode";

  // As a third user, allowed to write both the file and its directory.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65533) != 0 || ::setuid(65533) != 0) ::_exit(3);
    AtomicReplace replace;
    const bool begun = replace.BeginUtf8(target.string());
    ::_exit(begun ? 1 : replace.refusal() == ReplaceRefusal::kOwner ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << target << ": another user's save was not refused for the owner (status " << status << ")";
  EXPECT_EQ(test::ReadFile(target), (test::Bytes{6})) << target << " changed";
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOther) << target << ": owner";
  EXPECT_EQ(EntryCount(dir_.path()), 1u) << "temporary file left behind";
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
