#include "scan/header_scan.h"

#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "audio_start.h"
#include "header_codes.h"
#include "header_skip.h"
#include "platform/file_services.h"
#include "scan/header_confirm.h"

namespace zolmp3::scan {
namespace {

// State of one run, handed to the decoder as its callback data.
struct ScanContext {
  platform::ReadOnlyFile* hFile;
  std::uint64_t dwFileSize;  // 64-bit, so that files of 4 GiB and more neither wrap nor stop early
  unsigned char* pBuffer;
  std::uint32_t dwBufferSize;
  std::uint32_t dwValidBytes;  // how much of pBuffer the decoder was last given
  void* pRecord;
  std::uint64_t qwBufferOffset = 0;      // file offset of pBuffer[0]
  struct mad_stream* pStream = nullptr;  // the decoder's stream, as the refill step last saw it
  std::vector<std::uint8_t>* pWindow = nullptr;  // room for a confirmation that needs the file
  bool bSkipped = false;  // the header step skipped the last header it was given
};

ScanContext& Context(void* data) {
  return *static_cast<ScanContext*>(data);
}

// Whether the header that the decoder reports at its stream's this_frame counts
// (header_confirm.h). The buffer holds the frame and the 8 bytes behind it; when they do not
// decide (the buffer ends, zeros follow), the file does.
bool Confirmed(ScanContext& context, const struct mad_header& header) {
  const struct mad_stream& stream = *context.pStream;
  const auto at = static_cast<std::size_t>(stream.this_frame - context.pBuffer);
  const std::uint32_t free_rate =
      (header.flags & MAD_FLAG_FREEFORMAT) ? static_cast<std::uint32_t>(header.bitrate) : 0;
  const std::uint64_t buffer_end = context.qwBufferOffset + context.dwValidBytes;
  const ByteView buffered{context.pBuffer + at, context.dwValidBytes - at};
  const Confirmation answer =
      ConfirmHeader(buffered, 0, buffer_end >= context.dwFileSize, free_rate).answer;
  if (answer != Confirmation::kNeedsMoreBytes) return answer == Confirmation::kConfirmed;
  const platform::ReadOnlyFile& file = *context.hFile;
  return ConfirmHeaderIn([&file](std::uint64_t offset, std::uint8_t* out,
                                 std::size_t count) { return file.ReadAt(offset, out, count); },
                         context.qwBufferOffset + at, context.dwFileSize, free_rate,
                         context.pWindow);
}

// Has the decoder go on as if it had not met the header it reported: it looks for a sync again
// one byte behind the header's start, as libmad itself does behind a header it refuses, rather
// than behind the frame this header would make (which could hide the real first frame).
enum mad_flow Skip(ScanContext& context) {
  struct mad_stream& stream = *context.pStream;
  stream.next_frame = stream.this_frame + 1;
  stream.sync = 0;
  context.bSkipped = true;
  return MAD_FLOW_IGNORE;
}

// Has the decoder go on behind the frames that follow the one it reported and repeat its
// header (all but the padding bit, the mode extension, copyright and original bits), each
// followed by another such frame: the decoder would report each of them, a frame would confirm
// each, and the step would write the same figures and go on, so they are left out. The decoder
// goes on at the first frame behind them, as it would have; only the bytes in its buffer are
// looked at.
void SkipRepeatedFrames(ScanContext& context) {
  struct mad_stream& stream = *context.pStream;
  const ByteView bytes{stream.this_frame,
                       static_cast<std::size_t>(stream.bufend - stream.this_frame)};
  const std::optional<FrameHeader> header = ParseFrameHeader(bytes, 0);
  const std::size_t next = static_cast<std::size_t>(stream.next_frame - stream.this_frame);
  if (!header || FrameBytes(*header) != next) return;
  constexpr std::uint8_t kPaddingBit = 0x02;
  constexpr std::uint8_t kModeAndEmphasis = 0xC3;
  auto repeats = [&bytes](std::size_t at) {
    return bytes.size - at >= kFrameHeaderBytes && bytes[at] == 0xFF && bytes[at + 1] == bytes[1] &&
           ((bytes[at + 2] ^ bytes[2]) & ~kPaddingBit) == 0 &&
           ((bytes[at + 3] ^ bytes[3]) & kModeAndEmphasis) == 0;
  };
  std::size_t at = next;
  while (at < bytes.size && repeats(at)) {
    FrameHeader repeated = *header;
    repeated.padding = (bytes[at + 2] & kPaddingBit) != 0;
    const std::size_t length = FrameBytes(repeated);
    if (length > bytes.size - at || !repeats(at + length)) break;
    at += length;
  }
  stream.next_frame = stream.this_frame + at;
}

// id3lib's record stores these figures in enum-typed fields; write the integer representation
// so that values without an enumerator (free-format bit rates) stay well defined.
template <typename Enum>
void StoreCode(Enum* field, std::int32_t value) {
  static_assert(sizeof(Enum) == sizeof(std::int32_t));
  std::memcpy(field, &value, sizeof value);
}

}  // namespace

std::uint32_t ChannelsForMode(int mad_mode) {
  switch (mad_mode) {
    case MAD_MODE_SINGLE_CHANNEL:
      return 1;
    case MAD_MODE_DUAL_CHANNEL:
    case MAD_MODE_JOINT_STEREO:
    case MAD_MODE_STEREO:
      return 2;
    default:
      return 0;
  }
}

int LayerCodeForLayer(int mad_layer) {
  switch (mad_layer) {
    case MAD_LAYER_I:
      return MPEGLAYER_I;
    case MAD_LAYER_II:
      return MPEGLAYER_II;
    case MAD_LAYER_III:
      return MPEGLAYER_III;
    default:
      return MPEGLAYER_FALSE;
  }
}

int ChannelModeCodeForMode(int mad_mode) {
  switch (mad_mode) {
    case MAD_MODE_SINGLE_CHANNEL:
      return MP3CHANNELMODE_SINGLE_CHANNEL;
    case MAD_MODE_DUAL_CHANNEL:
      return MP3CHANNELMODE_DUAL_CHANNEL;
    case MAD_MODE_JOINT_STEREO:
      return MP3CHANNELMODE_JOINT_STEREO;
    case MAD_MODE_STEREO:
      return MP3CHANNELMODE_STEREO;
    default:
      return MP3CHANNELMODE_FALSE;
  }
}

std::uint32_t PlayTimeSeconds(std::uint64_t file_size_bytes, std::uint32_t bit_rate) {
  const std::uint32_t byte_rate = bit_rate / 8;
  if (byte_rate == 0) return 0;
  const std::uint64_t seconds = file_size_bytes / byte_rate;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(seconds < kMax ? seconds : kMax);
}

namespace {

enum mad_flow ScanInput(void* data, struct mad_stream* stream) {
  auto& context = Context(data);
  context.pStream = stream;
  std::uint64_t offset = 0;
  if (!context.hFile->CurrentOffset(&offset) || offset >= context.dwFileSize) {
    return MAD_FLOW_STOP;
  }
  std::uint32_t tail = 0;
  if (stream->next_frame != nullptr) {
    tail = static_cast<std::uint32_t>(context.pBuffer + context.dwValidBytes - stream->next_frame);
    std::memmove(context.pBuffer, stream->next_frame, tail);
  }
  const std::size_t count =
      context.hFile->Read(context.pBuffer + tail, context.dwBufferSize - tail);
  // No new bytes means no progress: a full buffer that the decoder did not consume, or a read
  // that fails before the end. Handing the same bytes over again would loop forever.
  if (count == 0) return MAD_FLOW_STOP;
  context.dwValidBytes = tail + static_cast<std::uint32_t>(count);
  context.qwBufferOffset = offset - tail;
  mad_stream_buffer(stream, context.pBuffer, context.dwValidBytes);
  return MAD_FLOW_CONTINUE;
}

}  // namespace

bool SkippedLastHeader(const void* context) {
  return static_cast<const ScanContext*>(context)->bSkipped;
}

namespace {

enum mad_flow MusicHeaderStep(void* data, struct mad_header const* header, bool skip_repeated) {
  ScanContext& context = Context(data);
  context.bSkipped = false;
  if (!Confirmed(context, *header)) return Skip(context);
  auto* record = static_cast<_music_header_t*>(context.pRecord);
  record->channels = ChannelsForMode(header->mode);
  record->bit_rate = static_cast<std::uint32_t>(header->bitrate);
  record->sample_rate = header->samplerate;
  record->play_time = PlayTimeSeconds(context.dwFileSize, record->bit_rate);
  // Going on means the next header, not this frame's audio: MAD_FLOW_IGNORE has libmad skip
  // decoding and synthesis, which would be nearly all of the scan's cost.
  if (header->flags & MAD_FLAG_FREEFORMAT) return MAD_FLOW_IGNORE;
  if (header->private_bits & MAD_PRIVATE_HEADER) return MAD_FLOW_STOP;
  if (header->flags & MAD_FLAG_PROTECTION) {
    if (skip_repeated) SkipRepeatedFrames(context);
    return MAD_FLOW_IGNORE;
  }
  return MAD_FLOW_STOP;
}

}  // namespace

enum mad_flow ScanMusicHeader(void* data, struct mad_header const* header) {
  return MusicHeaderStep(data, header, true);
}

enum mad_flow ScanMusicHeaderEveryFrame(void* data, struct mad_header const* header) {
  return MusicHeaderStep(data, header, false);
}

enum mad_flow ScanHeaderInfo(void* data, struct mad_header const* header) {
  ScanContext& context = Context(data);
  context.bSkipped = false;
  if (!Confirmed(context, *header)) return Skip(context);
  auto* record = static_cast<Mp3_Headerinfo*>(context.pRecord);
  StoreCode(&record->layer, LayerCodeForLayer(header->layer));
  StoreCode(&record->channelmode, ChannelModeCodeForMode(header->mode));
  StoreCode(&record->bitrate, static_cast<std::int32_t>(header->bitrate));
  record->frequency = header->samplerate;
  record->original = true;
  record->time = PlayTimeSeconds(context.dwFileSize, static_cast<std::uint32_t>(header->bitrate));
  return MAD_FLOW_STOP;
}

bool RunHeaderScan(const std::wstring& path, HeaderStep step, void* record) {
  platform::ReadOnlyFile file = platform::ReadOnlyFile::Open(path);
  if (!file.is_open()) return false;
  RunHeaderScan(file, step, record);
  return true;
}

void RunHeaderScan(platform::ReadOnlyFile& file, HeaderStep step, void* record) {
  // The decoder starts behind leading ID3v2 tags: its sync search would otherwise lock onto
  // false frame headers inside embedded pictures.
  const std::uint64_t start = AudioStart(file);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kScanBufferSize]);
  std::vector<std::uint8_t> window;
  ScanContext context{&file, file.size_bytes(), buffer.get(), kScanBufferSize, 0, record};
  context.pWindow = &window;
  if (!file.Seek(start)) return;

  struct mad_decoder decoder;
  mad_decoder_init(&decoder, &context, &ScanInput, step, nullptr, nullptr, nullptr, nullptr);
  mad_decoder_run(&decoder, MAD_DECODER_MODE_SYNC);
  mad_decoder_finish(&decoder);
}

}  // namespace zolmp3::scan
