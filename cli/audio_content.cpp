/*
 * Decides whether a file's content is audio that a tag may be written into. Both checks read one
 * window of the file, compare its start with a table of format signatures and, where that does not
 * settle the matter, look for MPEG audio frames. They use a signature match in opposite ways:
 * CheckMpegContent refuses on it, CheckAudioContent accepts. The detail text is set with kNotAudio
 * and left untouched when the window cannot be read.
 */
#include "audio_content.h"

#include <array>
#include <optional>

#include "scan/frame_confirm.h"

namespace zolmp3::cli {
namespace {

struct Signature {
  std::size_t offset;
  std::string_view bytes;
  // "RIFF" and "FORM" are containers for more than audio, so the form name decides: "RIFF" with
  // "AVI " at offset 8 does not match.
  std::string_view second;  // must follow at offset 8 when not empty (RIFF and IFF forms)
  std::string_view format;
};

using namespace std::string_view_literals;

// The signatures that TagLib's content checks look for, as the tag library tries them.
constexpr std::array<Signature, 12> kSignatures{{
    {0, "fLaC"sv, {}, "FLAC"sv},
    {0, "OggS"sv, {}, "Ogg"sv},
    {4, "ftyp"sv, {}, "MP4"sv},
    {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv, {}, "ASF"sv},
    {0, "FORM"sv, "AIFF"sv, "AIFF"sv},
    {0, "FORM"sv, "AIFC"sv, "AIFF"sv},
    {0, "RIFF"sv, "WAVE"sv, "WAV"sv},
    {0, "MAC "sv, {}, "APE"sv},
    {0, "MPCK"sv, {}, "Musepack"sv},
    {0, "MP+"sv, {}, "Musepack"sv},
    {0, "wvpk"sv, {}, "WavPack"sv},
    {0, "TTA1"sv, {}, "TrueAudio"sv},
}};

bool HasAt(id3v2::ByteView bytes, std::size_t offset, std::string_view text) {
  // The offset is compared first because the unsigned subtraction would wrap for a window shorter
  // than the offset.
  if (offset > bytes.size || bytes.size - offset < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (bytes[offset + i] != static_cast<std::uint8_t>(text[i])) return false;
  }
  return true;
}

constexpr const char* kNoFrameRun = "not written: no run of MPEG audio frames found";

}  // namespace

std::string_view OtherAudioSignature(id3v2::ByteView bytes) {
  for (const Signature& signature : kSignatures) {
    if (HasAt(bytes, signature.offset, signature.bytes) &&
        (signature.second.empty() || HasAt(bytes, 8, signature.second))) {
      return signature.format;
    }
  }
  return {};
}

Failure CheckMpegContent(const std::wstring& path, std::string* detail) {
  const std::optional<scan::AudioWindow> window = scan::ReadAudioWindow(path);
  if (!window) return Failure::kNotReadable;
  const std::string_view other = OtherAudioSignature(id3v2::View(window->bytes));
  // The signature goes before the frame search, so a WAV file that holds MPEG frames is still
  // refused, under its own name.
  if (!other.empty()) {
    // An ID3v2 tag in front would make the file unreadable as what it is.
    *detail = "not written: " + std::string(other) + " content, not MPEG audio";
    return Failure::kNotAudio;
  }
  if (!scan::HoldsMpegAudio(*window)) {
    *detail = kNoFrameRun;
    return Failure::kNotAudio;
  }
  return Failure::kNone;
}

Failure CheckAudioContent(const std::wstring& path, std::string* detail) {
  const std::optional<scan::AudioWindow> window = scan::ReadAudioWindow(path);
  if (!window) return Failure::kNotReadable;
  if (!OtherAudioSignature(id3v2::View(window->bytes)).empty() || scan::HoldsMpegAudio(*window)) {
    return Failure::kNone;
  }
  *detail = "not written: no run of MPEG audio frames or other audio signature found";
  return Failure::kNotAudio;
}

}  // namespace zolmp3::cli
