#include "scan/frame_confirm.h"

#include "audio_start.h"
#include "platform/file_services.h"

namespace zolmp3::scan {

std::uint64_t AudioStart(const platform::ReadOnlyFile& file) {
  return id3v2::LeadingTagsEnd(file.size_bytes(), id3v2::PastEnd::kNotATag,
                               [&file](std::uint64_t offset, std::uint8_t* header) {
                                 return file.ReadAt(offset, header, id3v2::kHeaderBytes);
                               });
}

std::optional<AudioWindow> ReadAudioWindow(const std::wstring& path) {
  const platform::ReadOnlyFile file = platform::ReadOnlyFile::Open(path);
  if (!file.is_open()) return std::nullopt;
  AudioWindow window;
  window.start = AudioStart(file);
  const std::uint64_t rest = file.size_bytes() - window.start;
  constexpr std::uint64_t kWindowBytes = kFirstFrameSearchBytes + kRunRoomBytes;
  window.ends_file = rest <= kWindowBytes;
  window.bytes.resize(static_cast<std::size_t>(window.ends_file ? rest : kWindowBytes));
  if (!file.ReadAt(window.start, window.bytes.data(), window.bytes.size())) return std::nullopt;
  return window;
}

}  // namespace zolmp3::scan
