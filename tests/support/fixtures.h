// Test fixtures made in code: MPEG audio frames, ID3 tags and temporary files.
#ifndef ZOLMP3INFO_TESTS_SUPPORT_FIXTURES_H
#define ZOLMP3INFO_TESTS_SUPPORT_FIXTURES_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolmp3::test {

using Bytes = std::vector<std::uint8_t>;

// MPEG audio frame header fields. `mode` uses the header's own codes: 0 stereo, 1 joint
// stereo, 2 dual channel, 3 single channel. `version` is 1, 2 or 25 (MPEG 2.5).
struct FrameSpec {
  int version = 1;
  int layer = 3;
  std::uint32_t bit_rate = 128000;  // 0 for free format
  std::uint32_t sample_rate = 44100;
  int mode = 3;
  bool crc = false;
  bool private_bit = false;
  bool padding = false;
  bool copyright = false;
  bool original = false;
  std::size_t free_format_bytes = 0;  // frame length of a free-format frame
};

// A frame layout from its main fields, the rest as FrameSpec's defaults.
FrameSpec MakeFrameSpec(int version, int layer, std::uint32_t bit_rate, std::uint32_t sample_rate,
                        int mode);

// The four header bytes; throws std::invalid_argument for a combination the tables lack.
Bytes HeaderBytes(const FrameSpec& frame_spec);
// Frame length in bytes, padding included.
std::size_t FrameBytes(const FrameSpec& frame_spec);
// One frame: header, CRC word when protected (correct for Layer III) and a silent payload.
Bytes Frame(const FrameSpec& frame_spec);
// `count` consecutive frames.
Bytes Frames(const FrameSpec& frame_spec, std::size_t count);

// An ID3v2 tag (version 3 or 4) of Latin-1 text frames, e.g. {{"TIT2", "Title"}}, followed by
// `padding` zero bytes.
Bytes Id3v2Tag(const std::vector<std::pair<std::string, std::string>>& text_frames,
               int major_version = 3, std::size_t padding = 0);
// An ID3v2.3 tag whose body is `body` as given (raw frames, random bytes, ...).
Bytes Id3v2TagWithBody(const Bytes& body, int major_version = 3);
// One ID3v2 frame: `id`, the data's size in the layout of `major` (three bytes in 2.2, syncsafe
// in 2.4), the two flag bytes where the layout has them, then `data`.
Bytes Id3v2Frame(int major, const std::string& id, const Bytes& data, std::uint8_t flag0 = 0,
                 std::uint8_t flag1 = 0);
// A 128-byte ID3v1.1 tag.
Bytes Id3v1Tag(const std::string& title, const std::string& artist = "",
               const std::string& album = "", const std::string& year = "",
               const std::string& comment = "", int track = 0, int genre = 255);

Bytes Concat(std::initializer_list<Bytes> parts);

// The zlib data of `raw`.
Bytes ZlibDeflate(const Bytes& raw);
// zlib data that inflates to `prefix` and then `count` bytes `fill` (a decompression bomb), made
// a megabyte at a time.
Bytes ZlibOfRun(const Bytes& prefix, std::size_t count, std::uint8_t fill);
// Whether AddressSanitizer is built in: it keeps freed memory in quarantine, so peak memory
// says nothing of what a program keeps.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// How far the peak memory (maximum resident set) of a child process grows while it runs `body`:
// the bound on what a load takes, measured without timing. nullopt when the child failed.
std::optional<std::size_t> PeakGrowthInChild(const std::function<void()>& body);

// An ID3v2.3 frame stored compressed: the inflated size it declares, then `zlib`.
Bytes CompressedFrameV23(const std::string& id, std::uint32_t declared, const Bytes& zlib);
// Deterministic pseudo-random bytes.
Bytes RandomBytes(std::size_t count, std::uint32_t seed);

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path File(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A copy of a file in a fresh temporary directory, removed with it (save-and-reopen tests).
class ScopedFileCopy {
 public:
  ScopedFileCopy(const std::filesystem::path& source, const std::string& name);
  const std::filesystem::path& path() const { return path_; }
  std::wstring wide() const;

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);
// UTF-8 to wide, for paths given to the library.
std::wstring Wide(const std::string& utf8);
std::wstring Wide(const std::filesystem::path& path);

// The folder of committed sample files.
std::filesystem::path SamplesDir();

// Other programs run by the tests (mutagen, ffprobe, lame, sox) as oracles and makers of files.
struct CommandResult {
  std::string output;  // what the command wrote to standard output
  bool succeeded;      // it could be run and exited with status 0
};
// Runs `command` through the shell.
CommandResult RunCommand(const std::string& command);
// `text` as one shell word.
std::string ShellQuoted(const std::string& text);
// Bytes as two lowercase hex digits each ("ff41"), and code points as "U+0041 U+DCFF" ("(empty)"
// for none): text a failing test can print whatever the bytes are.
std::string HexBytes(std::string_view bytes);
std::string HexCodePoints(std::u32string_view code_points);
// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// How often the processes of `command` (shell words, each quoted already) open `file`, as
// strace records their open calls: what a read costs in opens, whatever code made them (with
// LeakSanitizer off: it cannot run under ptrace). Nothing when strace cannot trace here.
std::optional<int> OpensUnderStrace(const std::string& command, const std::filesystem::path& file);

}  // namespace zolmp3::test

#endif
