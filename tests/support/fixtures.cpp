/*
 * Builds MPEG audio frames, ID3v1 and ID3v2 tags and zlib streams as byte vectors for tests, and
 * adds temporary directories, file and text helpers, and measurements taken from child processes.
 * A FrameSpec passes through HeaderBytes, which validates it, and FrameBytes, which sizes it,
 * before Frame and Frames assemble the bytes. ID3v2 data is built inside out: frames first, then
 * the body, then a header that needs the finished body size. The functions share no state between
 * calls; the only lasting resource is the directory a TempDir creates and deletes. Bad specs
 * throw, while PeakGrowthInChild and OpensUnderStrace return nullopt when they cannot measure.
 */
#include "fixtures.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "id3v2/frame_header.h"
#include "id3v2/tag_header.h"

namespace zolmp3::test {
namespace {

// Bit rates in kbit/s by [MPEG-1 ? 0 : 1][layer - 1][index].
constexpr std::array<std::array<std::array<std::uint32_t, 15>, 3>, 2> kBitRates = {{
    {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}},
    {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}},
}};

// The order is that of the header's two-bit rate index. The other versions use these rates divided
// by VersionDivisor, so 22050 with version 2 is 44100 / 2 and gets index 0.
constexpr std::array<std::uint32_t, 3> kMpeg1Rates = {44100, 48000, 32000};

std::uint32_t VersionDivisor(int version) {
  return version == 1 ? 1 : version == 2 ? 2 : 4;
}

// Index 0 marks free format. The table is in kbit/s and the spec in bit/s, hence the factor 1000:
// 128000 for version 1, layer 3 gives index 9. The layer indexes the table unchecked, so
// HeaderBytes must reject values outside 1..3 first.
int BitRateIndex(const FrameSpec& frame_spec) {
  if (frame_spec.bit_rate == 0) return 0;
  const auto& row = kBitRates[frame_spec.version == 1 ? 0 : 1][frame_spec.layer - 1];
  for (int i = 1; i < 15; ++i) {
    if (row[i] * 1000 == frame_spec.bit_rate) return i;
  }
  throw std::invalid_argument("no such bit rate for this version and layer");
}

int SampleRateIndex(const FrameSpec& frame_spec) {
  for (int i = 0; i < 3; ++i) {
    if (kMpeg1Rates[i] / VersionDivisor(frame_spec.version) == frame_spec.sample_rate) return i;
  }
  throw std::invalid_argument("no such sampling frequency for this version");
}

// Version 25 stands for MPEG-2.5. Bit pattern 1 is reserved in the header, so no version maps to
// it.
int VersionBits(int version) {
  switch (version) {
    case 1:
      return 3;
    case 2:
      return 2;
    case 25:
      return 0;
  }
  throw std::invalid_argument("version must be 1, 2 or 25");
}

// Size of the Layer III side information, which depends on the version and on whether mode is 3,
// single channel.
std::size_t SideInfoBytes(const FrameSpec& frame_spec) {
  const bool mono = frame_spec.mode == 3;
  if (frame_spec.version == 1) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

// Processes bits from the highest down with polynomial 0x8005. Taking the running value as a
// parameter lets Frame chain two separate byte ranges into one checksum.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t length, std::uint16_t crc) {
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= static_cast<std::uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x8005)
                           : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

// Writes exactly width bytes: longer text is cut off, shorter text is padded with zeros. The fixed
// offsets in Id3v1Tag depend on this.
void PutField(Bytes& out, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
  }
}

}  // namespace

// Nothing is checked here; unsupported values throw later, in HeaderBytes. Fields not passed in
// keep their FrameSpec defaults.
FrameSpec MakeFrameSpec(int version, int layer, std::uint32_t bit_rate, std::uint32_t sample_rate,
                        int mode) {
  FrameSpec frame_spec;
  frame_spec.version = version;
  frame_spec.layer = layer;
  frame_spec.bit_rate = bit_rate;
  frame_spec.sample_rate = sample_rate;
  frame_spec.mode = mode;
  return frame_spec;
}

Bytes HeaderBytes(const FrameSpec& frame_spec) {
  if (frame_spec.layer < 1 || frame_spec.layer > 3)
    throw std::invalid_argument("layer must be 1, 2 or 3");
  if (frame_spec.mode < 0 || frame_spec.mode > 3) throw std::invalid_argument("mode must be 0..3");
  // The header counts layers backwards: layer 1 is 3, layer 3 is 1.
  const int layer_bits = 4 - frame_spec.layer;
  Bytes header(4);
  header[0] = 0xFF;
  // 0xE0 completes the eleven sync bits. The lowest bit is inverted, 0 meaning a CRC follows, so
  // version 1, layer 3 without CRC gives 0xFB.
  header[1] = static_cast<std::uint8_t>(0xE0 | (VersionBits(frame_spec.version) << 3) |
                                        (layer_bits << 1) | (frame_spec.crc ? 0 : 1));
  header[2] = static_cast<std::uint8_t>(
      (BitRateIndex(frame_spec) << 4) | (SampleRateIndex(frame_spec) << 2) |
      (frame_spec.padding ? 2 : 0) | (frame_spec.private_bit ? 1 : 0));
  header[3] = static_cast<std::uint8_t>((frame_spec.mode << 6) | (frame_spec.copyright ? 8 : 0) |
                                        (frame_spec.original ? 4 : 0));
  return header;
}

// Length of the whole frame, header included. Version 1, layer 3 at 128000 bit/s and 44100 Hz
// gives 144 * 128000 / 44100 = 417, or 418 with padding. Unless the format is free, sample_rate
// must not be zero.
std::size_t FrameBytes(const FrameSpec& frame_spec) {
  // A free-format frame has no bit rate to compute from, so the spec supplies the total length and
  // the padding flag adds nothing to it.
  if (frame_spec.bit_rate == 0) return frame_spec.free_format_bytes;
  const std::size_t pad = frame_spec.padding ? 1 : 0;
  // Layer 1 counts in four-byte slots, so rounding down and padding happen before the
  // multiplication by 4.
  if (frame_spec.layer == 1) return (12 * frame_spec.bit_rate / frame_spec.sample_rate + pad) * 4;
  const std::uint32_t factor = (frame_spec.layer == 3 && frame_spec.version != 1) ? 72 : 144;
  return factor * frame_spec.bit_rate / frame_spec.sample_rate + pad;
}

Bytes Frame(const FrameSpec& frame_spec) {
  // Must come before FrameBytes: a sample rate of zero throws here instead of reaching the
  // division there.
  Bytes frame = HeaderBytes(frame_spec);
  const std::size_t length = FrameBytes(frame_spec);
  if (length < 4 + (frame_spec.crc ? 2 : 0)) throw std::invalid_argument("frame too short");
  frame.resize(length, 0);
  if (frame_spec.crc) {
    // CRC-16 over the last two header bytes and the side information, here all zero.
    std::uint16_t crc = Crc16(frame.data() + 2, 2, 0xFFFF);
    const std::size_t side = frame_spec.layer == 3 ? SideInfoBytes(frame_spec) : 0;
    // Bytes 4 and 5 hold the CRC itself and are skipped. When the frame is too short for its side
    // information, the checksum covers only the two header bytes.
    if (6 + side <= frame.size()) crc = Crc16(frame.data() + 6, side, crc);
    frame[4] = static_cast<std::uint8_t>(crc >> 8);
    frame[5] = static_cast<std::uint8_t>(crc & 0xFF);
  }
  return frame;
}

// The frame is built once and copied, so a bad spec throws even when count is 0.
Bytes Frames(const FrameSpec& frame_spec, std::size_t count) {
  const Bytes one = Frame(frame_spec);
  Bytes out;
  out.reserve(one.size() * count);
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

// Each text is stored after its encoding byte as given, with no conversion and no terminator.
// Padding joins the body before the tag header is made, so the size in the header includes it.
Bytes Id3v2Tag(const std::vector<std::pair<std::string, std::string>>& text_frames,
               int major_version, std::size_t padding) {
  Bytes body;
  for (const auto& [id, text] : text_frames) {
    Bytes data = {0};  // ISO-8859-1
    data.insert(data.end(), text.begin(), text.end());
    const Bytes frame = Id3v2Frame(major_version, id, data);
    body.insert(body.end(), frame.begin(), frame.end());
  }
  body.resize(body.size() + padding, 0);
  return Id3v2TagWithBody(body, major_version);
}

Bytes ZlibDeflate(const Bytes& raw) {
  // size is the capacity on the way into compress2 and the actual compressed length on the way
  // out, which the final resize relies on.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

// Compresses prefix followed by count copies of fill as one zlib stream. The run is fed from a
// single 1 MiB buffer, so a huge count never needs the uncompressed data in memory. A count of 3
// MiB takes four rounds: the prefix, then three full runs.
Bytes ZlibOfRun(const Bytes& prefix, std::size_t count, std::uint8_t fill) {
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
  const Bytes run(std::size_t{1} << 20, fill);
  Bytes out;
  std::uint8_t chunk[16384];
  std::size_t left = count;
  bool first = true;
  int flush = Z_NO_FLUSH;
  do {
    const Bytes& piece = first ? prefix : run;
    const std::size_t step = first ? prefix.size() : std::min(left, run.size());
    stream.next_in = const_cast<Bytef*>(piece.data());
    stream.avail_in = static_cast<uInt>(step);
    if (!first) left -= step;
    first = false;
    // Z_FINISH may go only with the last piece, since it ends the stream. With count 0 that is
    // already the prefix.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = chunk;
      stream.avail_out = sizeof chunk;
      deflate(&stream, flush);
      out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// Returns by how many bytes body raises the peak resident memory of a forked child. The peak never
// falls, so only use beyond what the child had already reached counts. Changes body makes to
// memory stay in the child.
std::optional<std::size_t> PeakGrowthInChild(const std::function<void()>& body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(pipe_ends[0]);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    body();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const long growth_kb = after.ru_maxrss - before.ru_maxrss;
    const ssize_t written = write(pipe_ends[1], &growth_kb, sizeof growth_kb);
    // _exit skips exit handlers and stdio flushing, which would otherwise repeat work inherited
    // from the parent.
    _exit(written == sizeof growth_kb ? 0 : 1);
  }
  // Without this close the parent would itself keep the pipe open for writing, and read would
  // block forever if the child died before reporting.
  close(pipe_ends[1]);
  long growth_kb = -1;
  const ssize_t got = read(pipe_ends[0], &growth_kb, sizeof growth_kb);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != sizeof growth_kb || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  // Linux reports ru_maxrss in kilobytes.
  return static_cast<std::size_t>(growth_kb) * 1024;
}

// The declared uncompressed size is written as given and never compared with the zlib data, so a
// test can make the two disagree. The frame size counts these four bytes too: 100 bytes of zlib
// data give 104.
Bytes CompressedFrameV23(const std::string& id, std::uint32_t declared, const Bytes& zlib) {
  Bytes data;
  id3v2::AppendBigEndian(&data, declared, 4);
  data.insert(data.end(), zlib.begin(), zlib.end());
  Bytes frame;
  id3v2::AppendFrameHeader(
      &frame, id3v2::ByteView{reinterpret_cast<const std::uint8_t*>(id.data()), id.size()},
      static_cast<std::uint32_t>(data.size()), id3v2::kFrameLayoutV3, 0, id3v2::kV3FrameCompressed);
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

Bytes Id3v2Frame(int major, const std::string& id, const Bytes& data, std::uint8_t flag0,
                 std::uint8_t flag1) {
  Bytes frame;
  id3v2::AppendFrameHeader(
      &frame, id3v2::ByteView{reinterpret_cast<const std::uint8_t*>(id.data()), id.size()},
      static_cast<std::uint32_t>(data.size()), id3v2::FrameLayoutFor(major), flag0, flag1);
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

// The body is taken as it is, so it may hold malformed frames. The size passed to the header
// excludes the header itself.
Bytes Id3v2TagWithBody(const Bytes& body, int major_version) {
  const auto header = id3v2::TagHeaderBytes(id3v2::TagHeader{
      static_cast<std::uint8_t>(major_version), 0, 0, static_cast<std::uint32_t>(body.size())});
  Bytes tag;
  tag.reserve(header.size() + body.size());
  tag.insert(tag.end(), header.begin(), header.end());
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

// Always 128 bytes: 3 + 30 + 30 + 30 + 4 + 28, then a zero, the track and the genre. The zero
// before the track is what marks ID3v1.1. Track and genre keep their low eight bits, so genre -1
// becomes 255.
Bytes Id3v1Tag(const std::string& title, const std::string& artist, const std::string& album,
               const std::string& year, const std::string& comment, int track, int genre) {
  Bytes tag = {'T', 'A', 'G'};
  PutField(tag, title, 30);
  PutField(tag, artist, 30);
  PutField(tag, album, 30);
  PutField(tag, year, 4);
  PutField(tag, comment, 28);
  tag.push_back(0);
  tag.push_back(static_cast<std::uint8_t>(track));
  tag.push_back(static_cast<std::uint8_t>(genre));
  return tag;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The standard fixes the output of mt19937, so a seed yields the same bytes on every platform.
Bytes RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes out(count);
  for (auto& byte : out) byte = static_cast<std::uint8_t>(generator() & 0xFF);
  return out;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zolmp3test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path only after this
  // call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Every call takes an error_code so that failed cleanup does not throw out of the destructor. Each
// directory gets its permissions before the iterator advances into it, which lets the walk enter
// directories that were locked.
TempDir::~TempDir() {
  std::error_code ignored;
  // Make read-only leftovers removable before deleting them.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// dir_ must be declared before path_ in the class, because path_ is initialised from it. copy_file
// throws if the source is missing.
ScopedFileCopy::ScopedFileCopy(const std::filesystem::path& source, const std::string& name)
    : path_(dir_.File(name)) {
  std::filesystem::copy_file(source, path_);
}

std::wstring ScopedFileCopy::wide() const {
  return Wide(path_);
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers both opening
  // and writing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes UTF-8 into one wchar_t per code point, which needs a 32-bit wchar_t for code points
// above U+FFFF. The input is assumed to be valid.
std::wstring Wide(const std::string& utf8) {
  std::wstring out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // The mask strips the length marker from the lead byte. For C3 A9, extra is 1 and the mask
    // 0x1F, leaving 3; the loop then yields (3 << 6) | 0x29 = 0xE9.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += 1 + extra;
  }
  return out;
}

std::wstring Wide(const std::filesystem::path& path) {
  return Wide(path.string());
}

std::filesystem::path SamplesDir() {
  return ZOLMP3INFO_SAMPLES_DIR;
}

// Runs the command through the shell and captures standard output only. succeeded is true just for
// exit status 0.
CommandResult RunCommand(const std::string& command) {
  CommandResult result{std::string(), false};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    result.output.append(buffer, n);
  }
  // release keeps the deleter from closing the pipe a second time; the deleter is there for
  // exceptions thrown while reading.
  result.succeeded = ::pclose(pipe.release()) == 0;
  return result;
}

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string HexBytes(std::string_view bytes) {
  std::string out;
  char digits[3];
  for (char c : bytes) {
    // Without the cast, a negative char would be sign-extended and no longer fit two digits.
    std::snprintf(digits, sizeof digits, "%02x", static_cast<std::uint8_t>(c));
    out += digits;
  }
  return out;
}

std::string HexCodePoints(std::u32string_view code_points) {
  std::string out;
  // Sized for the longest case: a space, U+, eight hex digits and the terminator.
  char digits[12];
  for (char32_t cp : code_points) {
    std::snprintf(digits, sizeof digits, "%s%04X", out.empty() ? "U+" : " U+",
                  static_cast<unsigned>(cp));
    out += digits;
  }
  return out.empty() ? "(empty)" : out;
}

// Empty lines in the middle are kept, but a final newline adds none: "a\n\nb\n" gives a, an empty
// line and b.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts the logged open calls that name file, failed ones included. The command is inserted as
// shell text, so its arguments must already be quoted, and it should be one simple command for
// strace to cover it all.
std::optional<int> OpensUnderStrace(const std::string& command, const std::filesystem::path& file) {
  // LeakSanitizer cannot run under ptrace.
  const std::string strace =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
      "strace -f -qq -e trace=?open,openat,?openat2 -o ";
  // A trial run on a trivial program tells an unusable strace, reported as nullopt, from a count
  // of zero.
  if (!RunCommand(strace + "/dev/null true").succeeded) return std::nullopt;
  const TempDir dir;
  const std::filesystem::path log = dir.File("strace.log");
  RunCommand(strace + ShellQuoted(log.string()) + " " + command + " >/dev/null 2>&1");
  std::ifstream in(log);
  if (!in) return std::nullopt;
  // The quotes make the whole path match, so /tmp/a does not count /tmp/a.bak. The command must
  // open the file by this same spelling.
  const std::string quoted = "\"" + file.string() + "\"";
  int opens = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(quoted) != std::string::npos) ++opens;
  }
  return opens;
}

}  // namespace zolmp3::test
