// CMp3Info loads the input and saves its tag into a copy of a valid MP3 file; the copy must keep
// its audio bytes exactly, carry only tags around them, and load again.
#include <id3/globals.h>

#include <algorithm>
#include <cstring>

#include "Mp3Info.h"
#include "fixtures.h"
#include "fuzz_support.h"
#include "scan/header_scan.h"

namespace {

using zolmp3::fuzz::Check;
using zolmp3::test::Bytes;

constexpr std::uint32_t kBitRate = 128000;
constexpr std::uint32_t kSampleRate = 44100;

struct Template {
  Bytes audio;
  Bytes file;
};

const Template& ValidFile() {
  static const Template made = [] {
    zolmp3::test::FrameSpec frame_spec;
    frame_spec.bit_rate = kBitRate;
    frame_spec.sample_rate = kSampleRate;
    frame_spec.mode = 0;
    Template t;
    t.audio = zolmp3::test::Frames(frame_spec, 24);
    t.file = zolmp3::test::Concat(
        {zolmp3::test::Id3v2Tag({{"TIT2", "Old title"}, {"TPE1", "Old artist"}}, 3, 32), t.audio,
         zolmp3::test::Id3v1Tag("Old title", "Old artist")});
    return t;
  }();
  return made;
}

// Offset behind the leading ID3v2 tags.
std::size_t LeadingTagsEnd(const Bytes& bytes) {
  std::size_t end = 0;
  for (;;) {
    const std::uint64_t tag = zolmp3::scan::Id3v2TagSize(bytes.data() + end, bytes.size() - end);
    if (tag == 0 || tag > bytes.size() - end) return end;
    end += static_cast<std::size_t>(tag);
  }
}

void CheckSavedFile(const Bytes& saved, const Bytes& audio) {
  const std::size_t begin = LeadingTagsEnd(saved);
  Check(saved.size() - begin >= audio.size(), "saved file is shorter than its audio");
  Check(std::equal(audio.begin(), audio.end(), saved.begin() + begin),
        "audio bytes changed by the save");
  const std::size_t rest = saved.size() - begin - audio.size();
  Check(rest == 0 || (rest == 128 && std::memcmp(&saved[begin + audio.size()], "TAG", 3) == 0),
        "saved file has bytes behind its audio that are not one ID3v1 tag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Template& valid = ValidFile();
  const std::wstring input =
      zolmp3::fuzz::WidePath(zolmp3::fuzz::WriteScratchFile("input.mp3", data, size));
  const auto target_path =
      zolmp3::fuzz::WriteScratchFile("target.mp3", valid.file.data(), valid.file.size());
  const std::wstring target = zolmp3::fuzz::WidePath(target_path);

  CMp3Info loaded;
  Check(loaded.LoadMp3(input) == 1, "LoadMp3 could not open its input");
  const int saved = loaded.SaveMp3(target, 0);
  const Bytes after = zolmp3::fuzz::ReadWholeFile(target_path);
  if (saved != 1) {
    Check(saved == 0, "SaveMp3 returned neither 0 nor 1");
    Check(after == valid.file, "a failed save changed the file");
    return 0;
  }
  CheckSavedFile(after, valid.audio);

  CMp3Info reloaded;
  Check(reloaded.LoadMp3(target) == 1, "the saved file does not load");
  const auto* header = static_cast<const Mp3_Headerinfo*>(reloaded.GetMP3Header());
  Check(header != nullptr, "no header record for the saved file");
  Check(header->frequency == kSampleRate, "saved file: sampling frequency lost");
  std::int32_t bit_rate = 0;  // an id3lib enum that may hold any rate: read the int
  std::memcpy(&bit_rate, &header->bitrate, sizeof bit_rate);
  Check(bit_rate == static_cast<std::int32_t>(kBitRate), "saved file: bit rate lost");
  return 0;
}
