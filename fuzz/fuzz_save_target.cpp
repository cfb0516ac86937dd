// CMp3Info loads a fuzzer-made source file and saves its tag into a fuzzer-made target: leading
// tags of any version and flags, a valid MPEG stream, then any trailing bytes. The save must
// keep the stream exactly, keep the trailing bytes (an ID3v1 tag at the end aside), and the
// file must load again.
//
// Input: source length S (2 bytes, little endian), the S source bytes, a count of target tags
// (one byte, modulo 4), each tag as major, minor, flags, body length (one byte each) and the
// body, then the trailing bytes.
//
// The stream is found in the result by its own bytes, not by any rule of where tags end, so a
// save that takes audio for part of a tag shows.
#include <id3/globals.h>

#include <algorithm>
#include <cstring>

#include "Mp3Info.h"
#include "fixtures.h"
#include "fuzz_support.h"

namespace {

using zolmp3::fuzz::Check;
using zolmp3::test::Bytes;

constexpr std::uint32_t kBitRate = 128000;
constexpr std::uint32_t kSampleRate = 44100;
constexpr std::size_t kId3v1Bytes = 128;

const Bytes& Audio() {
  static const Bytes audio = [] {
    zolmp3::test::FrameSpec frame_spec;
    frame_spec.bit_rate = kBitRate;
    frame_spec.sample_rate = kSampleRate;
    frame_spec.mode = 0;
    return zolmp3::test::Frames(frame_spec, 24);
  }();
  return audio;
}

// Reads the input front to back; past its end every read gives nothing.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  Bytes Take(std::size_t count) {
    count = std::min(count, size_ - at_);
    Bytes out(data_ + at_, data_ + at_ + count);
    at_ += count;
    return out;
  }
  Bytes Rest() { return Take(size_ - at_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Target {
  Bytes file;
  Bytes trailing;
  bool all_tags = true;  // every leading record makes a tag ("ID3", version bytes below 0xFF)
};

// The leading tags, written byte by byte: sizes are syncsafe, and a footer follows where
// ID3v2.4 defines one (flag 0x10 on other versions is damage and adds nothing).
Target MakeTarget(InputReader& in) {
  Target target;
  const std::size_t count = in.Byte() % 4;
  for (std::size_t i = 0; i < count; ++i) {
    const auto major = static_cast<std::uint8_t>(in.Byte());
    const auto minor = static_cast<std::uint8_t>(in.Byte());
    const auto flags = static_cast<std::uint8_t>(in.Byte());
    const Bytes body = in.Take(in.Byte());
    const auto size = static_cast<std::uint8_t>(body.size());  // below 256: two 7-bit digits
    const Bytes sizes = {0, 0, static_cast<std::uint8_t>(size >> 7),
                         static_cast<std::uint8_t>(size & 0x7F)};
    const Bytes header = {'I', 'D', '3', major, minor, flags};
    target.file.insert(target.file.end(), header.begin(), header.end());
    target.file.insert(target.file.end(), sizes.begin(), sizes.end());
    target.file.insert(target.file.end(), body.begin(), body.end());
    if (major == 4 && (flags & 0x10) != 0) {
      const Bytes footer = {'3', 'D', 'I', major, minor, flags};
      target.file.insert(target.file.end(), footer.begin(), footer.end());
      target.file.insert(target.file.end(), sizes.begin(), sizes.end());
    }
    target.all_tags = target.all_tags && major != 0xFF && minor != 0xFF;
  }
  target.file.insert(target.file.end(), Audio().begin(), Audio().end());
  target.trailing = in.Rest();
  target.file.insert(target.file.end(), target.trailing.begin(), target.trailing.end());
  return target;
}

bool IsId3v1(const Bytes& bytes, std::size_t at) {
  return bytes.size() - at == kId3v1Bytes && std::memcmp(&bytes[at], "TAG", 3) == 0;
}

void CheckSavedFile(const Bytes& saved, const Target& target) {
  const Bytes& audio = Audio();
  const auto found = std::search(saved.begin(), saved.end(), audio.begin(), audio.end());
  Check(found != saved.end(), "the saved file does not hold the audio stream intact");
  const auto audio_end = static_cast<std::size_t>(found - saved.begin()) + audio.size();
  // Behind the audio: the trailing bytes, less an ID3v1 tag that ends the file, and then the
  // new ID3v1 tag if the save wrote one.
  const Bytes& trailing = target.trailing;
  std::size_t kept = trailing.size();
  const Bytes& old = target.file;
  if (old.size() >= kId3v1Bytes && IsId3v1(old, old.size() - kId3v1Bytes)) {
    Check(trailing.size() >= kId3v1Bytes, "an ID3v1 tag that starts inside the audio");
    kept -= kId3v1Bytes;
  }
  Check(saved.size() - audio_end >= kept &&
            std::equal(trailing.begin(), trailing.begin() + static_cast<std::ptrdiff_t>(kept),
                       saved.begin() + static_cast<std::ptrdiff_t>(audio_end)),
        "the bytes behind the audio changed");
  const std::size_t rest = audio_end + kept;
  Check(rest == saved.size() || IsId3v1(saved, rest),
        "the saved file ends in bytes that are not one ID3v1 tag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const std::size_t source_bytes = in.Byte() | (in.Byte() << 8);
  const Bytes source = in.Take(source_bytes);
  const Target target = MakeTarget(in);

  const std::wstring input = zolmp3::fuzz::WidePath(
      zolmp3::fuzz::WriteScratchFile("input.mp3", source.data(), source.size()));
  const auto target_path =
      zolmp3::fuzz::WriteScratchFile("target.mp3", target.file.data(), target.file.size());
  const std::wstring target_wide = zolmp3::fuzz::WidePath(target_path);

  CMp3Info loaded;
  Check(loaded.LoadMp3(input) == 1, "LoadMp3 could not open its input");
  const int saved = loaded.SaveMp3(target_wide, 0);
  const Bytes after = zolmp3::fuzz::ReadWholeFile(target_path);
  if (saved != 1) {
    Check(saved == 0, "SaveMp3 returned neither 0 nor 1");
    Check(after == target.file, "a failed save changed the file");
    return 0;
  }
  CheckSavedFile(after, target);

  CMp3Info reloaded;
  Check(reloaded.LoadMp3(target_wide) == 1, "the saved file does not load");
  // Bytes that start no tag stay in front of the audio and may hold what looks like a frame.
  if (!target.all_tags) return 0;
  const auto* header = static_cast<const Mp3_Headerinfo*>(reloaded.GetMP3Header());
  Check(header != nullptr, "no header record for the saved file");
  Check(header->frequency == kSampleRate, "saved file: sampling frequency lost");
  std::int32_t bit_rate = 0;  // an id3lib enum that may hold any rate: read the int
  std::memcpy(&bit_rate, &header->bitrate, sizeof bit_rate);
  Check(bit_rate == static_cast<std::int32_t>(kBitRate), "saved file: bit rate lost");
  return 0;
}
