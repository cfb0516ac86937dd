// The zol_id3tag C interface on real audio files: figures, field round trips through a save,
// what a save must never do, and files that are not audio at all.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_files.h"
#include "fixtures.h"
#include "library_test.h"
#include "zol_id3tag.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

// The texts mix characters of one to four UTF-8 bytes: "ü" takes two, "東" three and the note
// symbol four. A step that narrows text to Latin-1 or cuts characters to 16 bits would therefore
// show up in the round trip.
const TagFields kFields{"Grüße aus Köln – 東京 🎵",
                        "Ärger & Söhne",
                        "Ålbum ½",
                        1999,
                        "Kommentar: naïve café",
                        7,
                        "Rock"};

// The argument asks TagLib for UTF-8. Its default is Latin-1, which would damage the Japanese text
// in kFields and make the comparisons fail for the wrong reason.
std::string Utf8(const TagLib::String& text) {
  return text.to8Bit(true);
}

// Returns bare names, without the directory. The iteration order is unspecified, so the tests
// compare against a list of one name; a second entry, such as a leftover temporary file, makes
// that comparison fail.
std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// An empty path stands for "could not be made". The skip itself stays in the test bodies, because
// GTEST_SKIP returns just from the function it is written in and would not end the test from here.
fs::path MadeOrSkip(const AudioFormat& format) {
  const std::optional<fs::path> made = MadeAudioFile(format);
  return made ? *made : fs::path();
}

std::string CannotMake(const AudioFormat& format) {
  return "cannot make a " + format.name + " file (" + format.tools + " missing?)";
}

// Carries no state of its own. The parameter is one entry of AudioFormats(), so a format added to
// that table is tested without a change here.
class FormatTest : public ::testing::TestWithParam<AudioFormat> {};

// GoogleTest builds the test's name from this result, so format names must be unique and consist
// of letters, digits and underscores.
std::string FormatName(const ::testing::TestParamInfo<AudioFormat>& info) {
  return info.param.name;
}

// Checks the figures twice: against the values the format table expects, then against what TagLib
// computes for the same file. The source is opened in place, without a copy, since nothing is
// saved.
TEST_P(FormatTest, OpensWithTagAndFigures) {
  const AudioFormat& format = GetParam();
  const fs::path source = MadeOrSkip(format);
  if (source.empty()) GTEST_SKIP() << CannotMake(format);
  SCOPED_TRACE("file " + source.string());

  id3tag_set_option(1);
  const OpenFile file = Open(source);
  ASSERT_NE(file, nullptr) << "file " << source << ": id3tag_open";
  EXPECT_NE(id3tag_get_tag(file.get()), nullptr) << "file " << source << ": tag";
  const id3tag_header_t header = id3tag_get_header(file.get());
  ASSERT_NE(header, nullptr) << "file " << source << ": header";
  EXPECT_EQ(id3tag_header_sample_rate(header), format.sample_rate) << "sample_rate";
  EXPECT_EQ(id3tag_header_channels(header), format.channels) << "channels";
  EXPECT_EQ(id3tag_header_play_time(header), format.play_time) << "play_time";
  // A bit rate of 0 in the table means there is no fixed figure to expect for that format. The
  // comparison with TagLib further down still covers it.
  if (format.bit_rate != 0) {
    EXPECT_EQ(id3tag_header_bit_rate(header), format.bit_rate) << "bit_rate";
  }
  // TagLib's own figures, in TagLib's units (kilobits per second, milliseconds).
  const TagLib::FileRef ref(source.c_str(), true, TagLib::AudioProperties::Accurate);
  // Must come before the comparisons, which dereference the pointer.
  ASSERT_NE(ref.audioProperties(), nullptr) << "TagLib has no figures";
  // 128 kilobits per second from TagLib have to come out as 128000 here.
  EXPECT_EQ(id3tag_header_bit_rate(header),
            static_cast<std::uint32_t>(ref.audioProperties()->bitrate()) * 1000)
      << "bit_rate against TagLib";
  // The integer division cuts and does not round: 2999 milliseconds must give a playing time of 2
  // seconds, not 3.
  EXPECT_EQ(id3tag_header_play_time(header),
            static_cast<std::uint32_t>(ref.audioProperties()->lengthInMilliseconds()) / 1000)
      << "play_time against TagLib";
  EXPECT_EQ(id3tag_header_length_ms(header),
            static_cast<std::uint64_t>(ref.audioProperties()->lengthInMilliseconds()))
      << "length in milliseconds against TagLib";
  // Ties the library's two lengths to each other, so they cannot drift apart by rounding one of
  // them.
  EXPECT_EQ(id3tag_header_length_ms(header) / 1000, id3tag_header_play_time(header))
      << "the whole seconds are the milliseconds cut";
}

// Writes all fields through the library, then reads the file back by two routes: TagLib, which
// shows that the tags are usable by other programs, and a fresh handle. Afterwards the file's
// bytes are compared with those taken before the save.
TEST_P(FormatTest, SavedFieldsReachTheFileAndAudioStaysIntact) {
  const AudioFormat& format = GetParam();
  const fs::path source = MadeOrSkip(format);
  if (source.empty()) GTEST_SKIP() << CannotMake(format);
  TempDir dir;
  const fs::path path = CopyInto(dir, source, "copy." + format.name);
  SCOPED_TRACE("file " + path.string());
  const Bytes before = ReadFile(path);

  {
    // The block drops the handle before anyone else reads the file. What follows therefore sees
    // what reached the disk and not values kept in memory.
    const OpenFile file = Open(path);
    ASSERT_NE(file, nullptr) << "id3tag_open";
    const id3tag_tag_t tag = id3tag_get_tag(file.get());
    ASSERT_NE(tag, nullptr) << "tag";
    WriteFields(tag, kFields);
    ASSERT_EQ(id3tag_save(file.get()), 1) << "id3tag_save";
  }

  // TagLib itself reads what was written.
  {
    const TagLib::FileRef ref(path.c_str());
    ASSERT_FALSE(ref.isNull()) << "TagLib cannot read the saved file";
    const TagLib::Tag* tag = ref.tag();
    EXPECT_EQ(Utf8(tag->title()), kFields.title) << "title";
    EXPECT_EQ(Utf8(tag->artist()), kFields.artist) << "artist";
    EXPECT_EQ(Utf8(tag->album()), kFields.album) << "album";
    EXPECT_EQ(tag->year(), kFields.year) << "year";
    EXPECT_EQ(Utf8(tag->comment()), kFields.comment) << "comment";
    EXPECT_EQ(tag->track(), kFields.track) << "track";
    EXPECT_EQ(Utf8(tag->genre()), kFields.genre) << "genre";
  }
  // And so does the library, with the figures unchanged.
  {
    // A new handle has nothing but the file to read from. The sample rate is checked again because
    // a save that damaged the stream's own header could still leave readable tags.
    const OpenFile file = Open(path);
    ASSERT_NE(file, nullptr) << "reopen";
    const TagFields read = ReadFields(id3tag_get_tag(file.get()));
    EXPECT_EQ(read.title, kFields.title) << "title";
    EXPECT_EQ(read.year, kFields.year) << "year";
    EXPECT_EQ(read.track, kFields.track) << "track";
    EXPECT_EQ(read.genre, kFields.genre) << "genre";
    ASSERT_NE(id3tag_get_header(file.get()), nullptr) << "header";
    EXPECT_EQ(id3tag_header_sample_rate(id3tag_get_header(file.get())), format.sample_rate)
        << "sample_rate";
  }

  const Bytes after = ReadFile(path);
  EXPECT_NE(after, before) << "the file was not rewritten";
  const Bytes audio_before = AudioData(format.layout, before);
  // Two empty ranges would compare as equal, so the comparison below means something just when
  // audio was found in the original.
  ASSERT_FALSE(audio_before.empty()) << "no audio data found in the original";
  EXPECT_TRUE(AudioData(format.layout, after) == audio_before)
      << "audio data differs after the save";
  // The copy is the sole file put into this directory, so its name must be the whole listing.
  EXPECT_EQ(FilesIn(dir.path()), std::vector<fs::path>{path.filename()})
      << "a temporary file was left behind";
}

// FormatTest's cases run once per format from here; without this line they would not run.
INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::ValuesIn(AudioFormats()), FormatName);

TEST(ZolId3Tag, BareMp3ReceivesAnId3v2Tag) {
  const AudioFormat& format = AudioFormatNamed("mp3");
  const fs::path source = MadeOrSkip(format);
  if (source.empty()) GTEST_SKIP() << CannotMake(format);
  TempDir dir;
  const fs::path path = CopyInto(dir, source, "bare.mp3");
  // A tag begins with "ID3", so a first byte other than 'I' confirms that the save has to create
  // the tag and does not just edit one.
  ASSERT_NE(ReadFile(path)[0], 'I') << "file " << path << ": the encoder already wrote a tag";

  {
    const OpenFile file = Open(path);
    ASSERT_NE(file, nullptr) << "file " << path << ": id3tag_open";
    const id3tag_tag_t tag = id3tag_get_tag(file.get());
    ASSERT_NE(tag, nullptr) << "file " << path << ": a bare MP3 must still give a tag";
    EXPECT_EQ(Text(id3tag_get_field_a(tag)), "") << "file " << path << ": title";
    EXPECT_EQ(id3tag_get_field_d(tag), 0) << "file " << path << ": year";
    ASSERT_EQ(id3tag_set_field_a(tag, TextValue("First title")), 1);
    ASSERT_EQ(id3tag_save(file.get()), 1) << "file " << path << ": id3tag_save";
  }
  // TagLib's MPEG class is used in place of FileRef because FileRef shows a merged view: a title
  // kept in an ID3v1 or APE tag would satisfy it too. hasID3v2Tag asks about the tag found in the
  // file.
  TagLib::MPEG::File mpeg(path.c_str());
  ASSERT_TRUE(mpeg.hasID3v2Tag()) << "file " << path << ": no ID3v2 tag after the save";
  EXPECT_EQ(Utf8(mpeg.ID3v2Tag()->title()), "First title") << "file " << path << ": title";
}

// Long runs of zeros around the audio (a preallocated file whose download never finished): the
// open reads what TagLib reads of the whole file, and a save keeps every byte behind the tag.
TEST(ZolId3Tag, LongZeroRunsAroundTheAudioReadAndSaveAsTheFileIs) {
  TempDir dir;
  const fs::path path = dir.File("zero_runs.mp3");
  const Bytes old_tag = Id3v2Tag({{"TIT2", "Old title"}, {"TPE1", "Artist"}}, 3, 64);
  // The audio is 40 frames between 2.5 and 3 million zero bytes, so a search that gives up after a
  // fixed distance from either end would miss it. The ID3v1 tag is kept out of this range, since
  // its title is not among the bytes that must stay the same.
  const Bytes behind_tag =
      Concat({Bytes(2'500'000, 0), Frames(FrameSpec{}, 40), Bytes(3'000'000, 0)});
  WriteFile(path, Concat({old_tag, behind_tag, Id3v1Tag("Old title", "Artist")}));

  // Read before the save, so this object keeps the old title and artist for the comparisons below.
  // The accurate style makes TagLib scan the file for its length and not estimate it.
  const TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Accurate);
  ASSERT_FALSE(ref.isNull()) << "file " << path << ": TagLib";
  {
    const OpenFile file = Open(path);
    ASSERT_NE(file, nullptr) << "file " << path << ": id3tag_open";
    const id3tag_tag_t tag = id3tag_get_tag(file.get());
    ASSERT_NE(tag, nullptr) << "file " << path << ": tag";
    EXPECT_EQ(Text(id3tag_get_field_a(tag)), Utf8(ref.tag()->title())) << "file " << path;
    EXPECT_EQ(Text(id3tag_get_field_b(tag)), Utf8(ref.tag()->artist())) << "file " << path;
    const id3tag_header_t header = id3tag_get_header(file.get());
    ASSERT_NE(header, nullptr) << "file " << path << ": figures";
    EXPECT_EQ(id3tag_header_play_time(header),
              static_cast<std::uint32_t>(ref.audioProperties()->lengthInMilliseconds() / 1000))
        << "file " << path << ": playing time";
    EXPECT_EQ(id3tag_header_bit_rate(header),
              static_cast<std::uint32_t>(ref.audioProperties()->bitrate()) * 1000)
        << "file " << path << ": bit rate";
    ASSERT_EQ(id3tag_set_field_a(tag, TextValue("New title")), 1);
    ASSERT_EQ(id3tag_save(file.get()), 1) << "file " << path << ": id3tag_save";
  }
  TagLib::MPEG::File mpeg(path.c_str());
  ASSERT_TRUE(mpeg.hasID3v2Tag()) << "file " << path << ": ID3v2 tag after the save";
  EXPECT_EQ(Utf8(mpeg.ID3v2Tag()->title()), "New title") << "file " << path << ": title";
  const Bytes saved = ReadFile(path);
  // tagSize() leaves out the 10-byte header, so the sum is the offset of the first byte behind the
  // tag. A tag size of 1000 puts the former contents at offset 1010.
  const std::size_t tag_end = 10 + mpeg.ID3v2Tag()->header()->tagSize();
  // Also protects the std::equal below, which gets no end for the saved bytes and would run past
  // them in a shorter file. The 128 bytes are the length of an ID3v1 tag at the end.
  ASSERT_GE(saved.size(), tag_end + behind_tag.size() + 128) << "file " << path << ": size";
  EXPECT_TRUE(std::equal(behind_tag.begin(), behind_tag.end(), saved.begin() + tag_end))
      << "file " << path << ": the bytes behind the tag changed";
}

TEST(ZolId3Tag, Id3v23TagKeepsItsVersion) {
  const AudioFormat& format = AudioFormatNamed("mp3");
  const fs::path source = MadeOrSkip(format);
  if (source.empty()) GTEST_SKIP() << CannotMake(format);
  TempDir dir;
  const fs::path path = dir.File("v23.mp3");
  // The version 3 tag is put in front of the unchanged source, giving a file whose version differs
  // from the 4 that TagLib writes by default.
  WriteFile(path, Concat({Id3v2Tag({{"TIT2", "Old"}, {"TPE1", "Someone"}}, 3), ReadFile(source)}));
  {
    const OpenFile file = Open(path);
    ASSERT_NE(file, nullptr) << "file " << path;
    EXPECT_EQ(Text(id3tag_get_field_a(id3tag_get_tag(file.get()))), "Old") << "title";
    id3tag_set_field_a(id3tag_get_tag(file.get()), TextValue("New"));
    ASSERT_EQ(id3tag_save(file.get()), 1) << "file " << path << ": id3tag_save";
  }
  const Bytes after = ReadFile(path);
  // The bytes 0 to 2 hold "ID3" and byte 3 the major version. It is read from the raw file, so no
  // parser can convert it on the way.
  EXPECT_EQ(after[3], 3) << "file " << path << ": ID3v2 major version";
  TagLib::MPEG::File mpeg(path.c_str());
  EXPECT_EQ(Utf8(mpeg.ID3v2Tag()->title()), "New") << "file " << path << ": title";
  // A field that was not set keeps its value.
  EXPECT_EQ(Utf8(mpeg.ID3v2Tag()->artist()), "Someone") << "file " << path << ": artist";
}

// A tag without audio frames still gives a handle and a tag, but no header. Code that uses the
// library must therefore test the header on its own and not take it for granted once the open
// succeeded.
TEST(ZolId3Tag, TagOnlyMp3OpensWithoutFigures) {
  TempDir dir;
  const fs::path path = dir.File("tag-only.mp3");
  WriteFile(path, Id3v2Tag({{"TIT2", "Only a tag"}}, 3, 64));
  const OpenFile file = Open(path);
  ASSERT_NE(file, nullptr) << "file " << path << ": id3tag_open";
  EXPECT_EQ(id3tag_get_header(file.get()), nullptr) << "file " << path << ": header";
  ASSERT_NE(id3tag_get_tag(file.get()), nullptr) << "file " << path << ": tag";
  EXPECT_EQ(Text(id3tag_get_field_a(id3tag_get_tag(file.get()))), "Only a tag")
      << "file " << path << ": title";
}

TEST(ZolId3Tag, ReadOnlyFileOpensButIsNotWritten) {
  const AudioFormat& format = AudioFormatNamed("wav");
  const fs::path source = MadeOrSkip(format);
  if (source.empty()) GTEST_SKIP() << CannotMake(format);
  TempDir dir;
  const fs::path path = CopyInto(dir, source, "readonly.wav");
  // The directory stays writable, so replacing the file by a rename would still be possible. The
  // refusal has to come from the file's own mode.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const Bytes before = ReadFile(path);

  const OpenFile file = Open(path);
  ASSERT_NE(file, nullptr) << "file " << path << ": a read-only file opens for reading";
  ASSERT_NE(id3tag_get_header(file.get()), nullptr) << "file " << path << ": header";
  WriteFields(id3tag_get_tag(file.get()), kFields);
  EXPECT_EQ(id3tag_save(file.get()), 0) << "file " << path << ": id3tag_save";
  EXPECT_TRUE(ReadFile(path) == before) << "file " << path << ": changed";
  // The mode is checked as well as the bytes, because a save could have lifted the write
  // protection to get its work done and then failed.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read)
      << "file " << path << ": mode";
  EXPECT_EQ(FilesIn(dir.path()), std::vector<fs::path>{path.filename()})
      << "a temporary file was left behind";
}

// Lowers the process's file size limit for its lifetime; writes beyond it fail with EFBIG (the
// signal that would come with them is ignored meanwhile).
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
  // process. Just the soft limit is lowered: an unprivileged process may raise it again up to the
  // hard limit, while a lowered hard limit could not be undone. The limit holds for the whole
  // process, so keep the object's scope short.
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    // A refused limit is recorded and not reported. Callers have to ask active() first, or they
    // would test an ordinary save by mistake.
    active_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  // Undoes the constructor in reverse order. With the handler restored first, a write in between
  // could still exceed the limit and end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the limit and the handler a second time, perhaps while another instance
  // still relies on them.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool active() const { return active_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool active_ = false;
};

TEST(ZolId3Tag, SaveThatCannotWriteLeavesTheFileAsItWas) {
  const AudioFormat& format = AudioFormatNamed("mp3");
  const fs::path source = MadeOrSkip(format);
  if (source.empty()) GTEST_SKIP() << CannotMake(format);
  // The title has to outgrow the 2 percent of room in the second case, which holds for source
  // files below 1,000,000 bytes.
  const std::string long_title(20000, 'T');
  struct Case {
    const char* what;
    double limit_of_size;  // the file size limit as a share of the file's size
  };
  // Half: the copy into the temporary file fails. A little more than the file: the copy
  // succeeds, TagLib's insert of a 20 kB tag comes up short.
  const Case cases[] = {{"copy fails", 0.5}, {"tag write fails", 1.02}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path path = CopyInto(dir, source, "limited.mp3");
    const Bytes before = ReadFile(path);
    // Opened before the limit is set, so the save is the part that runs short.
    const OpenFile file = Open(path);
    ASSERT_NE(file, nullptr) << "file " << path;
    id3tag_set_field_a(id3tag_get_tag(file.get()), TextValue(long_title));
    // Declared outside the block so that the result can be checked after the limit is lifted. The
    // start value -1 is neither of the two results a save gives.
    int saved = -1;
    {
      // For a file of 100,000 bytes the limits are 50,000 and 102,000. The first stops the copy
      // halfway; the second lets the copy through but has no room for 20,000 more bytes of title.
      // The block holds little besides the save, so the checks after it can write their output
      // without a limit.
      const FileSizeLimit limit(static_cast<rlim_t>(static_cast<double>(before.size()) * c.limit_of_size));
      if (!limit.active()) GTEST_SKIP() << "cannot lower the file size limit";
      saved = id3tag_save(file.get());
    }
    EXPECT_EQ(saved, 0) << "file " << path << ": id3tag_save";
    EXPECT_TRUE(ReadFile(path) == before) << "file " << path << ": changed by a failed save";
    EXPECT_EQ(FilesIn(dir.path()), std::vector<fs::path>{path.filename()})
        << "a temporary file was left behind";
    // Without the limit the same handle saves.
    EXPECT_EQ(id3tag_save(file.get()), 1) << "file " << path << ": id3tag_save, no limit";
  }
}

// A save that renames its temporary file onto the given path would replace the link with a regular
// file and leave the target untouched. The save has to work on the file behind the link.
TEST(ZolId3Tag, SaveThroughSymlinkKeepsLinkAndMode) {
  const AudioFormat& format = AudioFormatNamed("flac");
  const fs::path source = MadeOrSkip(format);
  if (source.empty()) GTEST_SKIP() << CannotMake(format);
  TempDir dir;
  const fs::path target = CopyInto(dir, source, "target.flac");
  // Mode 0640 is neither the 0600 of a file from mkstemp nor the 0644 usual for new files, so
  // finding it after the save means it was carried over.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path link = dir.File("link.flac");
  fs::create_symlink(target, link);

  const OpenFile file = Open(link);
  ASSERT_NE(file, nullptr) << "file " << link;
  id3tag_set_field_b(id3tag_get_tag(file.get()), TextValue("Through the link"));
  ASSERT_EQ(id3tag_save(file.get()), 1) << "file " << link << ": id3tag_save";

  // is_symlink looks at the link itself, while status follows links; the next check therefore goes
  // to the target by its own path.
  EXPECT_TRUE(fs::is_symlink(link)) << "file " << link << ": the link was replaced";
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "file " << target << ": mode";
  const TagLib::FileRef ref(target.c_str());
  ASSERT_FALSE(ref.isNull()) << "file " << target;
  EXPECT_EQ(Utf8(ref.tag()->artist()), "Through the link") << "file " << target << ": artist";
}

TEST(ZolId3Tag, FileThatChangedFormatSinceTheOpenIsNotWritten) {
  const AudioFormat& mp3 = AudioFormatNamed("mp3");
  const AudioFormat& flac = AudioFormatNamed("flac");
  const fs::path mp3_source = MadeOrSkip(mp3);
  const fs::path flac_source = MadeOrSkip(flac);
  if (mp3_source.empty()) GTEST_SKIP() << CannotMake(mp3);
  if (flac_source.empty()) GTEST_SKIP() << CannotMake(flac);
  TempDir dir;
  const fs::path path = CopyInto(dir, mp3_source, "changing.mp3");
  const OpenFile file = Open(path);
  ASSERT_NE(file, nullptr) << "file " << path;
  // Puts FLAC data under the same name while the handle still takes the file for an MP3. The
  // extension stays, so nothing but the contents gives the change away.
  CopyInto(dir, flac_source, "changing.mp3");
  // Taken after the swap: the FLAC bytes are what the refused save must leave alone, not the MP3
  // first opened.
  const Bytes flac_bytes = ReadFile(path);
  id3tag_set_field_a(id3tag_get_tag(file.get()), TextValue("MPEG tag"));
  EXPECT_EQ(id3tag_save(file.get()), 0) << "file " << path << ": saved as MPEG into FLAC data";
  EXPECT_TRUE(ReadFile(path) == flac_bytes) << "file " << path << ": changed";
}

TEST(ZolId3Tag, ContentDecidesWhenTheExtensionIsWrongOrUnknown) {
  struct Case {
    std::string format;
    std::string name;
  };
  // The names cover an extension that belongs to another format, two that say nothing about the
  // format, and none at all.
  const Case cases[] = {{"flac", "flac-named.mp3"},
                        {"wav", "wave.dat"},
                        {"ogg", "vorbis-without-extension"},
                        {"mp3", "mpeg.bin"}};
  TempDir dir;
  for (const Case& c : cases) {
    const AudioFormat& format = AudioFormatNamed(c.format);
    const fs::path source = MadeOrSkip(format);
    if (source.empty()) continue;
    const fs::path path = CopyInto(dir, source, c.name);
    SCOPED_TRACE("file " + path.string());
    const OpenFile file = Open(path);
    ASSERT_NE(file, nullptr) << "id3tag_open";
    const id3tag_header_t header = id3tag_get_header(file.get());
    ASSERT_NE(header, nullptr) << "header";
    EXPECT_EQ(id3tag_header_sample_rate(header), format.sample_rate) << "sample_rate";
    EXPECT_EQ(id3tag_header_channels(header), format.channels) << "channels";
    // The save writes the format's own tag kind, so TagLib reads it back by content.
    id3tag_set_field_a(id3tag_get_tag(file.get()), TextValue("By content"));
    ASSERT_EQ(id3tag_save(file.get()), 1) << "id3tag_save";
    // Opened while the first handle still exists; the title has to come from the file, and its
    // format has to be recognised by content once more after the save.
    const OpenFile reopened = Open(path);
    ASSERT_NE(reopened, nullptr) << "reopen";
    EXPECT_EQ(Text(id3tag_get_field_a(id3tag_get_tag(reopened.get()))), "By content") << "title";
  }
}

// Two groups of refusals: paths that cannot be used as text, and paths that lead to something
// other than a readable audio file. The names ending in .mp3 make sure that an extension alone
// does not earn a handle.
TEST(ZolId3Tag, NoHandleForWhatIsNotARegularAudioFile) {
  TempDir dir;
  const fs::path fifo = dir.File("pipe.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path directory = dir.File("folder.mp3");
  fs::create_directory(directory);
  const fs::path text = dir.File("notes.txt");
  WriteFile(text, Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  const fs::path empty = dir.File("empty.mp3");
  WriteFile(empty, Bytes());

  EXPECT_EQ(id3tag_open(nullptr), nullptr) << "null path";
  EXPECT_EQ(id3tag_open(L""), nullptr) << "empty path";
  for (const fs::path& path : {dir.File("missing.mp3"), fifo, directory, text, empty}) {
    // A FIFO without a writer would block an ordinary open; ctest's timeout catches that.
    EXPECT_EQ(Open(path), nullptr) << "file " << path << ": id3tag_open";
  }
  const wchar_t lone_surrogate[] = {L'/', L't', L'm', L'p', L'/', 0xD800,
                                    L'.', L'm', L'p', L'3', 0};
  EXPECT_EQ(id3tag_open(lone_surrogate), nullptr) << "path that is not valid Unicode";
}

// Null passes through the whole chain without a check by the caller: a failed open gives a null
// handle, that gives a null tag and header, and their getters give 0. Setters, the save and the
// close report 0 as failure.
TEST(ZolId3Tag, NullHandlesGiveZero) {
  EXPECT_EQ(id3tag_get_tag(nullptr), nullptr);
  EXPECT_EQ(id3tag_get_header(nullptr), nullptr);
  EXPECT_EQ(id3tag_save(nullptr), 0);
  EXPECT_EQ(id3tag_close(nullptr), 0);
  EXPECT_EQ(id3tag_get_field_a(nullptr), 0);
  EXPECT_EQ(id3tag_get_field_d(nullptr), 0);
  EXPECT_EQ(id3tag_set_field_g(nullptr, TextValue("x")), 0);
  EXPECT_EQ(id3tag_header_bit_rate(nullptr), 0u);
  EXPECT_EQ(id3tag_header_play_time(nullptr), 0u);
  EXPECT_EQ(id3tag_header_length_ms(nullptr), 0u);
}

TEST(ZolId3Tag, SettersCopyAndCheckTheirValues) {
  const AudioFormat& format = AudioFormatNamed("mp3");
  const fs::path source = MadeOrSkip(format);
  if (source.empty()) GTEST_SKIP() << CannotMake(format);
  // Opened in place. The test changes fields in memory but does not save, so the made file stays
  // as it is for other tests.
  const OpenFile file = Open(source);
  ASSERT_NE(file, nullptr) << "file " << source;
  const id3tag_tag_t tag = id3tag_get_tag(file.get());

  std::string value = "Copied";
  // id3tag_value_t is an integer that carries either a text's address or a number, depending on
  // the field. The setter sees an address here, and changing the string afterwards shows whether
  // it kept that address.
  ASSERT_EQ(id3tag_set_field_c(tag, TextValue(value)), 1);
  value.assign("Changed afterwards");
  EXPECT_EQ(Text(id3tag_get_field_c(tag)), "Copied") << "album: the setter did not copy";

  // A pointer handed out stays valid after its field is set again, and may be set back.
  const id3tag_value_t first = id3tag_get_field_c(tag);
  ASSERT_EQ(id3tag_set_field_c(tag, TextValue("Second")), 1);
  EXPECT_EQ(Text(first), "Copied") << "album: earlier value";
  // The value passed in is the library's own current text. A setter that dropped the old text
  // before copying the new one would read freed memory here.
  ASSERT_EQ(id3tag_set_field_c(tag, id3tag_get_field_c(tag)), 1);
  EXPECT_EQ(Text(id3tag_get_field_c(tag)), "Second") << "album set to itself";

  // Four ways to be malformed: an overlong form of '/', an encoded surrogate (D800), a code point
  // of 110000, just past the last valid 10FFFF, and a three-byte character cut after two. The
  // third starts with valid letters, so checking the beginning of a text is not enough.
  const std::string malformed[] = {"\xC0\xAF", "\xED\xA0\x80", "abc\xF4\x90\x80\x80", "\xE2\x82"};
  for (const std::string& bad : malformed) {
    EXPECT_EQ(id3tag_set_field_a(tag, TextValue(bad)), 0) << "malformed UTF-8 accepted";
  }
  EXPECT_EQ(Text(id3tag_get_field_a(tag)), "") << "title changed by rejected values";

  EXPECT_EQ(id3tag_set_field_d(tag, -1), 0) << "negative year accepted";
  // The lower 32 bits of 2^40 are all zero. Cut down to 32 bits, the value would pass as track 0
  // and the error would go unnoticed.
  EXPECT_EQ(id3tag_set_field_f(tag, static_cast<id3tag_value_t>(1) << 40), 0)
      << "track beyond 32 bits accepted";
  ASSERT_EQ(id3tag_set_field_f(tag, 12), 1);
  EXPECT_EQ(id3tag_get_field_f(tag), 12) << "track";
  // Returns 1, unlike the rejected values above: 0 is a valid argument for a text field.
  ASSERT_EQ(id3tag_set_field_e(tag, 0), 1) << "a null text clears the field";
  EXPECT_EQ(Text(id3tag_get_field_e(tag)), "") << "comment";
}

TEST(ZolId3Tag, CleanupKeepsOpenHandlesUsable) {
  const AudioFormat& format = AudioFormatNamed("mp3");
  const fs::path source = MadeOrSkip(format);
  if (source.empty()) GTEST_SKIP() << CannotMake(format);
  TempDir dir;
  const fs::path path = CopyInto(dir, source, "kept.mp3");
  const OpenFile file = Open(path);
  // A second handle on another file, with no edits, so the cleanup is tried with more than one
  // handle open.
  const OpenFile other = Open(source);
  ASSERT_NE(file, nullptr) << "file " << path;
  ASSERT_NE(other, nullptr) << "file " << source;
  const id3tag_tag_t tag = id3tag_get_tag(file.get());
  const id3tag_header_t header = id3tag_get_header(file.get());
  id3tag_set_field_a(tag, TextValue("Before cleanup"));
  // Fetched before the cleanup and read after it, because a text handed out earlier must outlive
  // that call as long as its handle is open.
  const id3tag_value_t title = id3tag_get_field_a(tag);

  id3tag_cleanup();
  // A close followed by a cleanup, as CZolID3Tag's release does it.
  id3tag_close(Open(source).release());
  id3tag_cleanup();

  EXPECT_EQ(Text(title), "Before cleanup") << "file " << path << ": handed-out title";
  EXPECT_EQ(id3tag_header_sample_rate(header), format.sample_rate) << "file " << path;
  EXPECT_EQ(id3tag_header_channels(id3tag_get_header(other.get())), format.channels)
      << "file " << source << ": other handle";
  // The title set before the two cleanups has not been written yet. The save must still know it,
  // and the reopened file below shows that it does.
  EXPECT_EQ(id3tag_save(file.get()), 1) << "file " << path << ": save after cleanup";
  const OpenFile reopened = Open(path);
  EXPECT_EQ(Text(id3tag_get_field_a(id3tag_get_tag(reopened.get()))), "Before cleanup");
}

TEST(ZolId3Tag, OptionCallsChangeNothingObservable) {
  const AudioFormat& format = AudioFormatNamed("wav");
  const fs::path source = MadeOrSkip(format);
  if (source.empty()) GTEST_SKIP() << CannotMake(format);
  // Opened before the options change, so the last check can tell whether an option call disturbs a
  // handle that already exists.
  const OpenFile before = Open(source);
  ASSERT_NE(before, nullptr) << "file " << source;
  // Zero, a negative and a large value are included, since the call returns nothing that could
  // signal a refusal.
  for (int option : {0, 2, -1, 1, 1000}) {
    id3tag_set_option(option);
    const OpenFile file = Open(source);
    ASSERT_NE(file, nullptr) << "file " << source << " after option " << option;
    EXPECT_EQ(id3tag_header_play_time(id3tag_get_header(file.get())), format.play_time)
        << "file " << source << ": play_time after option " << option;
  }
  EXPECT_EQ(id3tag_header_channels(id3tag_get_header(before.get())), format.channels)
      << "file " << source << ": handle opened before the option calls";
}

// Files that are damaged or not audio: a handle or none, a save of 1 or 0, never a crash, and a
// failed save leaves the bytes as they were.
void ExerciseWithoutCrash(const fs::path& path) {
  SCOPED_TRACE("file " + path.string());
  const Bytes before = ReadFile(path);
  const OpenFile file = Open(path);
  // No handle is a proper answer for a damaged file, and there is nothing more to try on it.
  if (!file) return;
  if (const id3tag_header_t header = id3tag_get_header(file.get())) {
    // The results are ignored because a damaged file has no right figures to compare with. The
    // calls are made to run the code behind them.
    id3tag_header_play_time(header);
    id3tag_header_bit_rate(header);
  }
  const id3tag_tag_t tag = id3tag_get_tag(file.get());
  if (tag == nullptr) return;
  const TagFields read = ReadFields(tag);
  EXPECT_NE(read.title, "<null>") << "title";
  id3tag_set_field_a(tag, TextValue("Probe"));
  // Both results are accepted, but each has a duty: 0 means the bytes are unchanged, 1 means the
  // file can still be opened.
  if (id3tag_save(file.get()) == 0) {
    EXPECT_TRUE(ReadFile(path) == before) << "a failed save changed the file";
  } else {
    EXPECT_NE(Open(path), nullptr) << "a saved file no longer opens";
  }
}

// Builds tiny files whose declared sizes reach far beyond their end. Code that reserves memory or
// moves its read position by such a size without comparing it with the file's length fails on
// them. A kind other than the three tested by name gets the mp4 bytes.
Bytes WithHugeDeclaredSizes(const std::string& kind) {
  // A syncsafe size uses seven bits of each of its four bytes, 28 in total, so four bytes of 7F
  // give 268,435,455.
  if (kind == "id3v2") {
    // Tag size 0x0FFFFFFF (syncsafe maximum) in a file of a few hundred bytes.
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    // The frame inside the tag exaggerates its size as well, so a reader that cuts the tag to the
    // file's length still meets a second false size.
    const Bytes frame = {'T', 'I', 'T', '2', 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 'x'};
    return Concat({tag, frame, Frames(FrameSpec{}, 2)});
  }
  if (kind == "riff") {
    return Bytes{'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'W', 'A', 'V', 'E',
                 'f', 'm', 't', ' ', 0xFF, 0xFF, 0xFF, 0xFF, 1,   0,   2,   0,
                 'd', 'a', 't', 'a', 0xF0, 0xFF, 0xFF, 0xFF, 1,   2,   3,   4};
  }
  if (kind == "flac") {
    return Bytes{'f', 'L', 'a', 'C', 0x04, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0x80, 0, 0, 0x22};
  }
  // mp4: an ftyp atom, then a moov atom declaring 2^64-1 bytes.
  return Bytes{0,    0,    0,    0x14, 'f',  't',  'y',  'p',  'M', '4', 'A', ' ', 0,   0,
               0,    0,    'M',  '4',  'A',  ' ',  0,    0,    0,   1,   'm', 'o', 'o', 'v',
               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'u', 'd', 't', 'a'};
}

TEST(ZolId3Tag, DamagedAndForeignFilesNeverCrash) {
  TempDir dir;
  const std::string extensions[] = {"mp3", "mp2", "flac", "ogg", "wav",  "aiff", "m4a",
                                    "wma", "ape", "mpc",  "wv",  "opus", "it",   "xyz"};
  // Seeds start at 1 and go up by one per file, so each run uses the same bytes and a failure can
  // be repeated. The 14 extensions with 4 sizes use seeds 1 to 56; the noise further down goes on
  // from 57.
  std::uint32_t seed = 1;
  for (const std::string& extension : extensions) {
    for (std::size_t size : {1u, 17u, 300u, 5000u}) {
      const fs::path path =
          dir.File("random-" + std::to_string(size) + "-" + std::to_string(seed) + "." + extension);
      // The name above already holds this seed, which is raised just afterwards: the first two
      // files are random-1-1.mp3 and random-17-2.mp3. A failure message thus names the size and
      // the seed needed to rebuild the file.
      WriteFile(path, RandomBytes(size, seed++));
      ExerciseWithoutCrash(path);
    }
  }
  const std::pair<std::string, std::string> huge[] = {
      {"id3v2", "mp3"}, {"riff", "wav"}, {"flac", "flac"}, {"mp4", "m4a"}};
  for (const auto& [kind, extension] : huge) {
    const fs::path path = dir.File("huge-" + kind + "." + extension);
    WriteFile(path, WithHugeDeclaredSizes(kind));
    ExerciseWithoutCrash(path);
  }
  // Every format cut short at a few places, and with its middle overwritten by noise.
  for (const AudioFormat& format : AudioFormats()) {
    const std::optional<fs::path> source = MadeAudioFile(format);
    if (!source) continue;
    const Bytes whole = ReadFile(*source);
    // The fixed cuts end the file within its first 200 bytes, where headers are found. The
    // relative ones leave a third of it, or everything but the last byte.
    for (std::size_t cut : {std::size_t{4}, std::size_t{12}, std::size_t{45}, std::size_t{200},
                            whole.size() / 3, whole.size() - 1}) {
      // A fixed cut may lie at or past the end of a small file, where it would shorten nothing and
      // the copy below would read too far.
      if (cut >= whole.size()) continue;
      const fs::path path = dir.File("cut-" + std::to_string(cut) + "." + format.name);
      WriteFile(path, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
      ExerciseWithoutCrash(path);
    }
    Bytes noisy = whole;
    const Bytes noise = RandomBytes(256, seed++);
    // Overwrites the bytes 36 to 291 and keeps the length. The first 36 stay, so the format can
    // still be recognised and its parser gets to see the noise. std::copy checks no bounds, so a
    // made file must have at least 292 bytes.
    std::copy(noise.begin(), noise.end(), noisy.begin() + 36);
    const fs::path path = dir.File("noisy." + format.name);
    WriteFile(path, noisy);
    ExerciseWithoutCrash(path);
  }
}

}  // namespace
}  // namespace zolmp3::test
