/*
 * Makes small sound files by running shell commands, one per format, and cuts the audio bytes out
 * of a file image so that two states of a file can be compared. MadeAudioFile keeps one temporary
 * directory and one result per format name for the whole process, behind a mutex. AudioData picks
 * a walker by layout; the walkers step over tags, chunks, metadata blocks or pages and give back
 * empty bytes when the structure they follow does not hold.
 */
#include "audio_files.h"

#include "id3v2/tag_header.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace zolmp3::test {
namespace {

constexpr char kSine[] = "synth 3 sine 440";

bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// Reads `count` bytes, most significant first; 4 is the most the result can hold. The callers
// check that the bytes are there. Example: 00 01 02 with count 3 gives 258.
std::uint32_t BigEndian(const Bytes& b, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | b[at + i];
  return value;
}

std::uint32_t LittleEndian32(const Bytes& b, std::size_t at) {
  // Only the top byte needs the cast: as a promoted int, a byte of 0x80 or more shifted by 24
  // would not fit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Size of a leading ID3v2 tag, header and footer included; 0 when there is none.
std::size_t Id3v2Size(const Bytes& b) {
  return static_cast<std::size_t>(
      id3v2::TagBytesAt(id3v2::View(b), b.size(), id3v2::PastEnd::kToEnd));
}

Bytes Slice(const Bytes& b, std::size_t begin, std::size_t end) {
  if (begin > end || end > b.size()) return Bytes();
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(begin),
               b.begin() + static_cast<std::ptrdiff_t>(end));
}

Bytes MpegAudio(const Bytes& b) {
  const std::size_t begin = Id3v2Size(b);
  std::size_t end = b.size();
  // Requiring 128 bytes behind the leading tag keeps the look-back inside the buffer and off the
  // ID3v2 tag.
  if (end >= begin + 128 && b[end - 128] == 'T' && b[end - 127] == 'A' && b[end - 126] == 'G') {
    end -= 128;
  }
  return Slice(b, begin, end);
}

Bytes FlacAudio(const Bytes& b) {
  std::size_t at = Id3v2Size(b);
  if (at + 4 > b.size() || b[at] != 'f' || b[at + 1] != 'L' || b[at + 2] != 'a' ||
      b[at + 3] != 'C') {
    return Bytes();
  }
  at += 4;
  for (bool last = false; !last;) {
    if (at + 4 > b.size()) return Bytes();
    // Each metadata block starts with a byte whose top bit marks the last block, then a 3-byte
    // length. A header 84 00 00 28 ends the walk 44 bytes on. A last length past the end is caught
    // by Slice.
    last = (b[at] & 0x80) != 0;
    at += 4 + BigEndian(b, at + 1, 3);
  }
  return Slice(b, at, b.size());
}

// The payload of the chunk `id` in a RIFF (little-endian sizes) or AIFF (big-endian) file.
Bytes ChunkPayload(const Bytes& b, const char (&id)[5], bool big_endian) {
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = big_endian ? BigEndian(b, at + 4, 4) : LittleEndian32(b, at + 4);
    if (b[at] == id[0] && b[at + 1] == id[1] && b[at + 2] == id[2] && b[at + 3] == id[3]) {
      return Slice(b, at + 8, at + 8 + size);
    }
    // Chunks are padded to an even length that the size field leaves out: a payload of 7 bytes
    // moves on by 8 + 7 + 1 = 16.
    at += 8 + size + (size & 1);
  }
  return Bytes();
}

// The packets of a single-stream Ogg file except the second (the comment header), each behind
// its 4-byte length; empty when the page structure is broken.
Bytes OggAudio(const Bytes& b) {
  Bytes out;
  Bytes packet;
  std::size_t index = 0;
  for (std::size_t at = 0; at < b.size();) {
    if (at + 27 > b.size() || b[at] != 'O' || b[at + 1] != 'g' || b[at + 2] != 'g' ||
        b[at + 3] != 'S') {
      return Bytes();
    }
    // Behind the 27 fixed bytes of a page comes its table of lacing values, one byte each; the
    // packet data follows the table.
    const std::size_t segments = b[at + 26];
    std::size_t data = at + 27 + segments;
    if (data > b.size()) return Bytes();
    for (std::size_t s = 0; s < segments; ++s) {
      const std::size_t lacing = b[at + 27 + s];
      if (data + lacing > b.size()) return Bytes();
      packet.insert(packet.end(), b.begin() + static_cast<std::ptrdiff_t>(data),
                    b.begin() + static_cast<std::ptrdiff_t>(data + lacing));
      data += lacing;
      // A value below 255 ends a packet: 600 bytes are laced as 255, 255, 90. `packet` outlives
      // the page loop, so a packet continued on the next page is joined up.
      if (lacing < 255) {
        if (index++ != 1) {
          // The length in front keeps packet borders part of the comparison: bytes that moved from
          // one packet to its neighbour make a difference.
          for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(packet.size() >> shift));
          }
          out.insert(out.end(), packet.begin(), packet.end());
        }
        packet.clear();
      }
    }
    at = data;
  }
  return out;
}

struct MadeFiles {
  TempDir dir;
  std::map<std::string, std::optional<std::filesystem::path>> files;
};

}  // namespace

const std::vector<AudioFormat>& AudioFormats() {
  // The PCM bit rates are in whole kbit/s: 44100 * 2 * 16 = 1411200 is listed as 1411000, 22050 *
  // 16 = 352800 as 353000.
  static const std::vector<AudioFormat> formats = {
      {"wav", "sox", std::string("sox -q -n -r 44100 -c 2 -b 16 {out} ") + kSine, 44100, 2, 3,
       1411000, AudioLayout::kRiff},
      {"flac", "sox", "sox -q -n -r 48000 -c 1 -b 16 {out} synth 2 sine 440", 48000, 1, 2, 0,
       AudioLayout::kFlac},
      {"ogg", "sox", std::string("sox -q -n -r 44100 -c 2 {out} ") + kSine, 44100, 2, 3, 0,
       AudioLayout::kOgg},
      {"aiff", "sox", "sox -q -n -r 22050 -c 1 -b 16 {out} synth 4 sine 440", 22050, 1, 4, 353000,
       AudioLayout::kAiff},
      {"mp3", "sox lame",
       std::string("sox -q -n -r 44100 -c 2 -b 16 {wav} ") + kSine +
           " && lame --quiet -b 128 {wav} {out}",
       44100, 2, 3, 0, AudioLayout::kMpeg},
      {"mp2", "sox twolame",
       std::string("sox -q -n -r 48000 -c 2 -b 16 {wav} ") + kSine +
           " && twolame --quiet -b 192 {wav} {out}",
       48000, 2, 3, 192000, AudioLayout::kMpeg},
  };
  return formats;
}

const AudioFormat& AudioFormatNamed(const std::string& name) {
  for (const AudioFormat& format : AudioFormats()) {
    if (format.name == name) return format;
  }
  throw std::invalid_argument("no audio format " + name);
}

std::optional<std::filesystem::path> MadeAudioFile(const AudioFormat& format) {
  static std::mutex mutex;
  static std::unique_ptr<MadeFiles> made;
  // Held while the encoders run, so a second thread asking for the same format waits for the file
  // instead of making it again.
  const std::lock_guard<std::mutex> lock(mutex);
  if (!made) made = std::make_unique<MadeFiles>();
  auto found = made->files.find(format.name);
  if (found != made->files.end()) return found->second;

  std::optional<std::filesystem::path> result;
  std::istringstream tools(format.tools);
  bool have_tools = true;
  for (std::string tool; tools >> tool;) have_tools = have_tools && HaveTool(tool);
  if (have_tools) {
    const std::filesystem::path out = made->dir.File("source." + format.name);
    const std::filesystem::path wav = made->dir.File("scratch-" + format.name + ".wav");
    const std::string command =
        "(" + Replace(Replace(format.command, "{out}", Quoted(out)), "{wav}", Quoted(wav)) +
        ") >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0 && std::filesystem::exists(out)) result = out;
  }
  // A failure is recorded as well, so later calls return nothing without running the tools again.
  made->files[format.name] = result;
  return result;
}

std::filesystem::path CopyInto(const TempDir& dir, const std::filesystem::path& source,
                               const std::string& name) {
  const std::filesystem::path target = dir.File(name);
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

Bytes AudioData(AudioLayout layout, const Bytes& bytes) {
  switch (layout) {
    case AudioLayout::kMpeg:
      return MpegAudio(bytes);
    case AudioLayout::kFlac:
      return FlacAudio(bytes);
    case AudioLayout::kRiff:
      return ChunkPayload(bytes, "data", false);
    case AudioLayout::kAiff:
      return ChunkPayload(bytes, "SSND", true);
    case AudioLayout::kOgg:
      return OggAudio(bytes);
  }
  return Bytes();
}

}  // namespace zolmp3::test
