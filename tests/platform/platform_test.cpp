// Wide paths, read-only opens and atomic replacement.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures.h"
#include "platform/file_services.h"
#include "platform/wide_path.h"

namespace zolmp3::platform {
namespace {

namespace fs = std::filesystem;

TEST(WidePath, ConvertsValidUnicodeAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::wstring wide;
    bool ok;
    std::string utf8;
  } cases[] = {
      {"ascii", L"/tmp/a.mp3", true, "/tmp/a.mp3"},
      {"latin", L"/tmp/\u00e9t\u00e9.mp3", true, "/tmp/\xc3\xa9t\xc3\xa9.mp3"},
      {"cjk", L"\u66f2", true, "\xe6\x9b\xb2"},
      {"astral", std::wstring(1, static_cast<wchar_t>(0x1F3B5)), true, "\xf0\x9f\x8e\xb5"},
      {"lone surrogate", std::wstring(L"a") + static_cast<wchar_t>(0xD800), false, ""},
      {"above U+10FFFF", std::wstring(1, static_cast<wchar_t>(0x110000)), false, ""},
      {"embedded NUL", std::wstring(L"a\0b", 3), false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(WideToUtf8(c.wide, &out), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, c.utf8) << c.name;
      std::wstring back;
      EXPECT_TRUE(Utf8ToWide(out, &back)) << c.name;
      EXPECT_EQ(back, c.wide) << c.name;
    }
  }
}

TEST(WidePath, AppendUtf8ReplacesWhatIsNoCodePoint) {
  std::string out;
  for (char32_t cp : {char32_t{0x41}, char32_t{0xE9}, char32_t{0xD800}, char32_t{0x110000}}) {
    AppendUtf8(cp, &out);
  }
  EXPECT_EQ(out, "A\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(WidePath, StrictUtf8Decoding) {
  const char* bad[] = {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                       "\xe6\x9b", "\x80",         "a\xffz",       "\xc3("};
  for (const char* bytes : bad) {
    std::wstring out;
    EXPECT_FALSE(Utf8ToWide(bytes, &out)) << "bytes " << ::testing::PrintToString(bytes);
  }
  std::wstring out;
  EXPECT_FALSE(Utf8ToWide(std::string_view("a\0b", 3), &out)) << "embedded NUL";
}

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
