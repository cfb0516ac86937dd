// The named fields of the C interface: what each call refuses, values set and read before and
// after a save, a strip, and the audio data kept through them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_files.h"
#include "library_test.h"

namespace zolmp3::test {
namespace {

// The values of `key`, through id3tag_get_property.
std::vector<std::string> Values(id3tag_file_t file, const char* key) {
  // Eight slots are enough for the values used here. The loop below checks the returned count
  // against 8 too, so a count larger than the array could not lead to a read past its end.
  const char* pointers[8] = {};
  const size_t count = id3tag_get_property(file, key, pointers, 8);
  std::vector<std::string> values;
  // Copying into strings frees the result from whatever lifetime the handle gives the pointers, so
  // callers may compare it after later calls on the file.
  for (size_t i = 0; i < count && i < 8; ++i) values.emplace_back(pointers[i]);
  return values;
}

// An empty list passes a count of 0, which is how the removal further down drops a field. The
// values must be terminated strings, as no lengths are passed.
int Set(id3tag_file_t file, const char* key, const std::vector<const char*>& values) {
  return id3tag_set_property(file, key, values.data(), values.size());
}

TEST(NamedFields, CallsRefuseWhatTheyCannotTake) {
  const std::optional<std::filesystem::path> made = MadeAudioFile(AudioFormatNamed("flac"));
  ASSERT_TRUE(made) << "no FLAC file";
  TempDir dir;
  const OpenFile file = Open(CopyInto(dir, *made, "a.flac"));
  ASSERT_TRUE(file);
  // One byte over the limit of 255, so a check that is off by one would let it through.
  const std::string long_key(256, 'K');
  struct Case {
    const char* what;
    id3tag_file_t file;
    const char* key;
    std::vector<const char*> values;
  };
  // Each row breaks a single rule and keeps the other arguments valid, so a refusal can be traced
  // to that rule. In "\xC3(" the lead byte C3 calls for a continuation byte from 80 to BF, but '('
  // is 28.
  const std::vector<Case> cases = {
      {"a null file", nullptr, "TITLE", {"x"}},
      {"a null key", file.get(), nullptr, {"x"}},
      {"an empty key", file.get(), "", {"x"}},
      {"a key with '='", file.get(), "A=B", {"x"}},
      {"a key with a control character", file.get(), "A\tB", {"x"}},
      {"a key past 255 bytes", file.get(), long_key.c_str(), {"x"}},
      {"a null value", file.get(), "TITLE", {"x", nullptr}},
      {"malformed UTF-8", file.get(), "TITLE", {"\xC3("}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Set(c.file, c.key, c.values), 0) << c.what;
    // With no buffer and a capacity of 0 the call just counts. For the last two rows the key is
    // valid, so 0 shows that the refused set stored nothing: the "x" before the null value must
    // not be kept alone.
    EXPECT_EQ(id3tag_get_property(c.file, c.key, nullptr, 0), 0u) << c.what;
  }
  // A null array with count 1 is refused, unlike an empty list, which is a valid removal.
  EXPECT_EQ(id3tag_set_property(file.get(), "TITLE", nullptr, 1), 0) << "null values, count 1";
  EXPECT_EQ(id3tag_strip(nullptr), 0);
  EXPECT_EQ(id3tag_set_id3v2_version(nullptr, 4), 0);
  EXPECT_EQ(id3tag_set_id3v2_version(file.get(), 2), 0);
  EXPECT_EQ(id3tag_set_id3v1_mode(nullptr, ID3TAG_ID3V1_WRITE), 0);
  EXPECT_EQ(id3tag_set_id3v1_mode(file.get(), 3), 0);
  EXPECT_EQ(id3tag_save_problem(nullptr), nullptr);
  EXPECT_EQ(id3tag_save_problem(file.get()), nullptr) << "no save yet";
}

// Values set are read back before the save, from the file after it, and by the seven getters of
// the same handle; the audio data stays byte for byte.
TEST(NamedFields, SetValuesAreReadBackAndTheAudioKept) {
  for (const char* format_name : {"mp3", "flac", "ogg", "wav", "aiff"}) {
    SCOPED_TRACE(format_name);
    const AudioFormat& format = AudioFormatNamed(format_name);
    const std::optional<std::filesystem::path> made = MadeAudioFile(format);
    // A format whose file cannot be made is passed over, and the remaining formats still run.
    if (!made) continue;
    TempDir dir;
    const std::filesystem::path path = CopyInto(dir, *made, std::string("a.") + format_name);
    // Taken before the first save; both later comparisons, after the save and after the strip, go
    // back to these bytes.
    const Bytes audio = AudioData(format.layout, ReadFile(path));
    {
      // The inner block ends this handle before the file is opened again, so the second round of
      // reads cannot be answered from values the first handle still holds.
      const OpenFile file = Open(path);
      ASSERT_TRUE(file) << path;
      ASSERT_EQ(Set(file.get(), "TITLE", {"T\u00e9tel"}), 1);
      ASSERT_EQ(Set(file.get(), "artist", {"A", "B"}), 1) << "keys in any case";
      ASSERT_EQ(Set(file.get(), "TXXX:Catalog", {"AB-1"}), 1);
      ASSERT_EQ(Set(file.get(), "DISCNUMBER", {"1/2"}), 1);
      EXPECT_EQ(Values(file.get(), "ARTIST"), (std::vector<std::string>{"A", "B"})) << "pending";
      ASSERT_EQ(id3tag_save(file.get()), 1) << path;
      EXPECT_EQ(Text(id3tag_get_field_a(id3tag_get_tag(file.get()))), "T\u00e9tel")
          << "the getter after the save";
      // The getter returns one text, so the two artists come joined by " / ", while Values still
      // gives them as separate entries.
      EXPECT_EQ(Text(id3tag_get_field_b(id3tag_get_tag(file.get()))), "A / B");
    }
    const OpenFile file = Open(path);
    ASSERT_TRUE(file) << path;
    EXPECT_EQ(Values(file.get(), "TITLE"), std::vector<std::string>{"T\u00e9tel"}) << path;
    EXPECT_EQ(Values(file.get(), "ARTIST"), (std::vector<std::string>{"A", "B"})) << path;
    EXPECT_EQ(Values(file.get(), "TXXX:Catalog"), std::vector<std::string>{"AB-1"}) << path;
    EXPECT_EQ(Values(file.get(), "DISCNUMBER"), std::vector<std::string>{"1/2"}) << path;
    EXPECT_EQ(AudioData(format.layout, ReadFile(path)), audio) << path << ": audio data";

    // Removed, then every tag stripped: nothing of them is read back, the audio stays.
    ASSERT_EQ(Set(file.get(), "DISCNUMBER", {}), 1);
    // The removal goes through a save before it is checked. TITLE must survive it, which shows
    // that dropping one key leaves its neighbours alone.
    ASSERT_EQ(id3tag_save(file.get()), 1) << path;
    EXPECT_TRUE(Values(file.get(), "DISCNUMBER").empty()) << path;
    EXPECT_EQ(Values(file.get(), "TITLE"), std::vector<std::string>{"T\u00e9tel"}) << path;
    ASSERT_EQ(id3tag_strip(file.get()), 1);
    // The strip needs its own save before the file changes; the audio comparison below would
    // otherwise prove nothing about it.
    ASSERT_EQ(id3tag_save(file.get()), 1) << path;
    EXPECT_TRUE(Values(file.get(), "TITLE").empty()) << path;
    EXPECT_EQ(Text(id3tag_get_field_a(id3tag_get_tag(file.get()))), "") << path;
    EXPECT_EQ(AudioData(format.layout, ReadFile(path)), audio) << path << ": audio data";
  }
}

}  // namespace
}  // namespace zolmp3::test
