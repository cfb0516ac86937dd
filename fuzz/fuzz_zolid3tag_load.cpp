// CZolID3Tag::LoadMp3 on a file holding the input. The first byte picks the path: an .mp3 path
// (the frame scan plus the tag library) or another extension (the tag library alone).
#include <array>

#include "ZolID3Tag.h"
#include "fuzz_support.h"
#include "scan/header_scan.h"

namespace {

using zolmp3::fuzz::Check;

constexpr std::array<const char*, 8> kNames = {"input.mp3", "input.MP3", "input.flac", "input.ogg",
                                               "input.wav", "input.m4a", "input.aiff", "input.tta"};

void CheckRecord(const _music_header_t& record, const char* what) {
  Check(record.valid <= 1, std::string(what) + ": valid is neither 0 nor 1");
  if (record.valid == 0) {
    Check(record.bit_rate == 0 && record.sample_rate == 0 && record.channels == 0 &&
              record.play_time == 0,
          std::string(what) + ": figures in a record that is not valid");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::wstring path = zolmp3::fuzz::WidePath(
      zolmp3::fuzz::WriteScratchFile(kNames[data[0] % kNames.size()], data + 1, size - 1));

  CZolID3Tag object;
  const int loaded = object.LoadMp3(path);
  Check(loaded == 0 || loaded == 1, "LoadMp3 returned neither 0 nor 1");
  const _music_header_t* record = object.GetMusicHeader();
  Check(record != nullptr, "GetMusicHeader returned null");
  CheckRecord(*record, "after load");
  if (data[0] % kNames.size() < 2) {
    // An .mp3 path takes its figures from the frame scan, whatever the tag library says.
    _music_header_t scanned{};
    zolmp3::scan::RunHeaderScan(path, &scanned);
    Check(record->valid == 1, "mp3 path: record not valid");
    Check(record->bit_rate == scanned.bit_rate && record->sample_rate == scanned.sample_rate &&
              record->channels == scanned.channels && record->play_time == scanned.play_time,
          "mp3 path: figures differ from the frame scan");
  }

  // A copy holds the figures only; loading again replaces the held handles.
  CZolID3Tag copy(object);
  Check(copy.GetMusicHeader()->bit_rate == record->bit_rate, "copy: bit rate differs");
  Check(object.LoadMp3(path) == loaded, "second load gave another result");
  CheckRecord(*object.GetMusicHeader(), "after second load");
  return 0;
}
