// The frame-header scan, both header steps, on a file holding the input.
#include <id3/globals.h>

#include <cstring>

#include "fuzz_support.h"
#include "header_codes.h"
#include "scan/frame_confirm.h"
#include "scan/header_scan.h"

namespace {

bool IsMpegSampleRate(std::uint32_t hertz) {
  switch (hertz) {
    case 8000:
    case 11025:
    case 12000:
    case 16000:
    case 22050:
    case 24000:
    case 32000:
    case 44100:
    case 48000:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zolmp3::fuzz::Check;
  const std::wstring path =
      zolmp3::fuzz::WidePath(zolmp3::fuzz::WriteScratchFile("input.mp3", data, size));

  _music_header_t music{};
  Check(zolmp3::scan::RunHeaderScan(path, &music), "scan could not open its input");
  Check(music.valid == 0, "the scan wrote the valid byte");
  Check(music.channels <= 2, "music header: channels above 2");
  if (music.bit_rate != 0 || music.sample_rate != 0) {
    Check(IsMpegSampleRate(music.sample_rate), "music header: sample rate not an MPEG rate");
  }
  Check(music.play_time == zolmp3::scan::PlayTimeSeconds(size, music.bit_rate),
        "music header: play time does not follow from size and bit rate");

  Mp3_Headerinfo info;
  std::memset(&info, 0, sizeof info);
  Check(zolmp3::scan::RunHeaderScan(path, &info), "scan could not open its input");
  if (info.frequency != 0) {
    // The bit rate field has id3lib's enum type but holds any rate (free format): read the int.
    std::int32_t bit_rate = 0;
    std::memcpy(&bit_rate, &info.bitrate, sizeof bit_rate);
    Check(IsMpegSampleRate(info.frequency), "header info: frequency not an MPEG rate");
    Check(info.time == zolmp3::scan::PlayTimeSeconds(size, static_cast<std::uint32_t>(bit_rate)),
          "header info: time does not follow from size and bit rate");
  }

  // The content check reads the bytes behind the leading tags, and a run it finds starts with
  // a header of a fixed bit rate within its search window.
  const std::optional<zolmp3::scan::AudioWindow> window = zolmp3::scan::ReadAudioWindow(path);
  Check(window.has_value(), "content check could not read its input");
  Check(window->start <= size && window->bytes.size() <= size - window->start &&
            (window->bytes.empty() ||
             std::memcmp(window->bytes.data(), data + window->start, window->bytes.size()) == 0),
        "content check: window is not the input's bytes behind its tags");
  Check(window->ends_file == (window->start + window->bytes.size() == size),
        "content check: end of file misreported");
  const zolmp3::scan::ByteView bytes{window->bytes.data(), window->bytes.size()};
  if (const auto first = zolmp3::scan::FirstConfirmedFrame(bytes, window->ends_file)) {
    const auto header = zolmp3::scan::ParseFrameHeader(bytes, *first);
    Check(*first < zolmp3::scan::kFirstFrameSearchBytes && header && header->bit_rate != 0 &&
              IsMpegSampleRate(header->sample_rate),
          "content check: run starts without a valid header");
  }
  return 0;
}
