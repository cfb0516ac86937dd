#include "engines.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Mp3Info.h"
#include "Mp3Stream.h"
#include "ZolID3Tag.h"
#include "cli/stream_names.h"
#include "fields.h"
#include "file_checks.h"
#include "id3_frames.h"
#include "pictures.h"
#include "text/codec.h"
#include "zol_id3tag.h"

namespace zolmp3::cli {
namespace {

constexpr int LayerNumber(int code) {
  switch (code) {
    case MPEGLAYER_I:
      return 1;
    case MPEGLAYER_II:
      return 2;
    case MPEGLAYER_III:
      return 3;
    default:
      return 0;
  }
}

constexpr const char* VersionName(int code) {
  switch (code) {
    case MPEGVERSION_1:
      return "1";
    case MPEGVERSION_2:
      return "2";
    case MPEGVERSION_2_5:
      return "2.5";
    default:
      return "";
  }
}

constexpr const char* ChannelModeName(int code) {
  switch (code) {
    case MP3CHANNELMODE_STEREO:
      return "stereo";
    case MP3CHANNELMODE_JOINT_STEREO:
      return "joint stereo";
    case MP3CHANNELMODE_DUAL_CHANNEL:
      return "dual channel";
    case MP3CHANNELMODE_SINGLE_CHANNEL:
      return "single channel";
    default:
      return "";
  }
}

// id3lib's record keeps its figures in enum-typed fields, and the scan stores codes that have
// no enumerator there (a free-format bit rate such as 532000 lies outside MP3_BitRates' range):
// loading such a field as its enum is undefined, so each is read as the integer it holds.
template <typename Enum>
std::int32_t CodeOf(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(std::int32_t));
  std::int32_t code = 0;
  std::memcpy(&code, &field, sizeof code);
  return code;
}

std::string TextValue(id3tag_value_t value) {
  if (value == 0) return {};
  return text::SanitizeUtf8(reinterpret_cast<const char*>(value));
}

std::uint32_t NumberValue(id3tag_value_t value) {
  if (value < 0 || static_cast<std::uintmax_t>(value) > UINT32_MAX) return 0;
  return static_cast<std::uint32_t>(value);
}

// The seven fields of the tag that CZolID3Tag's load holds, through the tag library's C
// interface; empty when the file has no tag.
std::vector<Field> ReadTagLibraryFields(id3tag_tag_t tag) {
  std::vector<Field> fields;
  for (TagField name : kPrintOrder) {
    const fields::TagFieldInfo& info = fields::InfoOf(name);
    Field field{std::string(info.name), {}, {}, std::nullopt};
    const id3tag_value_t value = tag != nullptr ? info.get(tag) : 0;
    if (info.kind == fields::ValueKind::kNumber) {
      const std::uint32_t number = NumberValue(value);
      field.number = number;
      if (number != 0) field.text = std::to_string(number);
    } else {
      field.text = TextValue(value);
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

// The tag's frames as the mp3 engine shows them, from the tag that `info`'s load holds.
void ReadMp3Tag(CMp3Info& info, Record* record) {
  if (const ID3_Tag* tag = info.GetID3Tag()) {
    ReadTagFrames(*tag, &record->fields, &record->other_frames);
  } else {
    ReadTagFrames(ID3_Tag(), &record->fields, &record->other_frames);
  }
}

// Milliseconds, rounded, of a duration in seconds that is never negative.
std::uint64_t Milliseconds(double seconds) {
  return seconds > 0 ? static_cast<std::uint64_t>(seconds * 1000.0 + 0.5) : 0;
}

StreamFigures FiguresOf(const CMp3Stream& stream) {
  StreamFigures figures;
  figures.fast = stream.mode() == CMp3Stream::Mode::kFast;
  figures.frames_counted = stream.frames_counted();
  figures.frames = stream.frame_count();
  figures.bit_rate_mode = BitRateModeName(stream.bit_rate_mode());
  figures.vbr_header = VbrHeaderName(stream.vbr_header());
  figures.encoder = text::SanitizeUtf8(stream.encoder());
  figures.encoder_delay = stream.encoder_delay_samples();
  figures.encoder_padding = stream.encoder_padding_samples();
  figures.has_lame_tag = stream.has_lame_tag();
  figures.lame_tag_crc_ok = stream.lame_tag_crc_ok();
  figures.samples = stream.sample_count();
  figures.gapless = stream.gapless();
  figures.duration_ms = Milliseconds(stream.duration_seconds());
  figures.audio_offset = stream.audio_offset_bytes();
  figures.audio_length = stream.audio_length_bytes();
  for (const CMp3Stream::Tag& tag : stream.tags()) {
    figures.tags.push_back(
        StreamTag{TagKindName(tag.kind), tag.version, tag.offset_bytes, tag.size_bytes});
  }
  for (const CMp3Stream::Problem& problem : stream.problems()) {
    figures.problems.push_back(StreamProblem{CMp3Stream::ProblemName(problem.kind),
                                             problem.offset_bytes,
                                             text::SanitizeUtf8(problem.detail)});
  }
  return figures;
}

// CMp3Stream's record of `path`; false when the file could not be read.
bool LoadStream(const std::wstring& wide, bool fast, CMp3Stream* stream) {
  return stream->LoadMp3(wide, fast ? CMp3Stream::Mode::kFast : CMp3Stream::Mode::kExact) != 0;
}

Record StreamRecord(const std::string& path, const CMp3Stream& stream) {
  Record record;
  record.path = path;
  record.engine = Engine::kStream;
  record.layer = stream.layer();
  record.channel_mode = StreamChannelModeName(stream.channel_mode());
  record.mpeg_version = StreamVersionName(stream.mpeg_version());
  record.channels = static_cast<std::uint32_t>(std::max(stream.channels(), 0));
  record.sample_rate = static_cast<std::uint32_t>(std::max(stream.sample_rate_hz(), 0));
  record.bit_rate = static_cast<std::uint32_t>(std::max(stream.average_bit_rate_bps(), 0));
  record.stream = FiguresOf(stream);
  record.duration_ms = record.stream.duration_ms;
  return record;
}

// The records hold whole seconds from the first header; the measured duration goes beside
// them. None where the file holds no MPEG audio the stream walk finds.
std::optional<std::uint64_t> MeasuredMilliseconds(const std::wstring& wide) {
  CMp3Stream stream;
  if (!LoadStream(wide, false, &stream) || !stream.has_audio()) return std::nullopt;
  return Milliseconds(stream.duration_seconds());
}

// The tag library's length to the millisecond, from an open of its own (the class's record
// keeps whole seconds); none where it has no length.
std::optional<std::uint64_t> TagLibraryMilliseconds(const std::wstring& wide) {
  const id3tag_file_t file = id3tag_open(wide.c_str());
  if (file == nullptr) return std::nullopt;
  const std::uint64_t milliseconds = id3tag_header_length_ms(id3tag_get_header(file));
  id3tag_close(file);
  if (milliseconds == 0) return std::nullopt;
  return milliseconds;
}

constexpr std::uint32_t ChannelsOfMode(std::string_view mode) {
  if (mode.empty()) return 0;
  return mode == "single channel" ? 1 : 2;
}

}  // namespace

std::string_view FiguresSource(CMp3Info::HeaderSource source, const Mp3_Headerinfo& header) {
  switch (source) {
    case CMp3Info::kFromId3lib:
      return "id3lib";
    case CMp3Info::kFromScan:
      return header.original ? "scan" : "";
    case CMp3Info::kNoHeader:
      break;
  }
  return {};
}

Record ReadWithMp3Engine(const std::string& path, const std::wstring& wide) {
  Record record;
  record.path = path;
  record.engine = Engine::kMp3;
  CMp3Info info;
  if (info.LoadMp3(wide) == 0) {
    record.failure = Failure::kNotReadable;
    return record;
  }
  const auto* header = static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
  const std::string_view source =
      header ? FiguresSource(info.GetHeaderSource(), *header) : std::string_view();
  if (source.empty()) {
    record.failure = Failure::kNotAudio;
    record.detail = "no MPEG audio frame found";
    return record;
  }
  record.source = std::string(source);
  if (source == "id3lib") record.mpeg_version = VersionName(CodeOf(header->version));
  record.layer = LayerNumber(CodeOf(header->layer));
  record.channel_mode = ChannelModeName(CodeOf(header->channelmode));
  const std::int32_t bit_rate = CodeOf(header->bitrate);
  record.bit_rate = bit_rate > 0 ? static_cast<std::uint32_t>(bit_rate) : 0;
  record.sample_rate = header->frequency;
  record.play_time = header->time;
  // Only a Xing frame's count makes id3lib's time a count of frames; else it, as the scan's,
  // is the file's size over the first header's byte rate.
  record.play_time_estimated = source == "scan" || header->vbr_bitrate == 0;
  record.channels = ChannelsOfMode(record.channel_mode);
  record.duration_ms = MeasuredMilliseconds(wide);
  ReadMp3Tag(info, &record);
  AddMpegPictures(info, false, wide, &record);
  return record;
}

std::string TagLibraryRefusal(const std::wstring& wide) {
  const char* reason = id3tag_open_refusal(wide.c_str());
  return reason == nullptr ? std::string()
                           : std::string("the tag library cannot open it: ") + reason;
}

Record ReadWithTagEngine(const std::string& path, const std::wstring& wide) {
  Record record;
  record.path = path;
  record.engine = Engine::kTag;
  CZolID3Tag object;
  const int opened = object.LoadMp3(wide);
  const _music_header_t* header = object.GetMusicHeader();
  if (opened == 0 || header == nullptr || header->valid == 0 ||
      (header->bit_rate == 0 && header->sample_rate == 0)) {
    record.failure = Failure::kNotAudio;
    if (Extension(path).empty()) {
      record.detail = "the tag engine needs a file name extension";
    } else if (opened == 0) {
      const std::string refusal = TagLibraryRefusal(wide);
      if (!refusal.empty()) {
        record.failure = Failure::kNotReadable;
        record.detail = refusal;
      }
    }
    return record;
  }
  record.bit_rate = header->bit_rate;
  record.sample_rate = header->sample_rate;
  record.channels = header->channels;
  record.play_time = header->play_time;
  // The tag library's MPEG playing time is the file's size over the first header's byte rate.
  record.play_time_estimated = IsMpegAudioExtension(Extension(path));
  record.duration_ms =
      record.play_time_estimated ? MeasuredMilliseconds(wide) : TagLibraryMilliseconds(wide);
  record.fields = ReadTagLibraryFields(object.GetTagHandle());
  record.pictures = PictureSummaries(object.GetTagHandle());
  return record;
}

Record ReadWithStreamEngine(const std::string& path, const std::wstring& wide, bool fast) {
  CMp3Stream stream;
  if (!LoadStream(wide, fast, &stream)) {
    return FailedRecord(path, Engine::kStream, Failure::kNotReadable);
  }
  if (!stream.has_audio()) {
    return FailedRecord(path, Engine::kStream, Failure::kNotAudio, "no MPEG audio frame found");
  }
  return StreamRecord(path, stream);
}

Record ReadWithAutoEngine(const std::string& path, const std::wstring& wide, bool fast) {
  // Names of other formats go to the tag library, which picks the format by the name too.
  const std::string extension = Extension(path);
  if (IsTagEngineExtension(extension) && !IsMpegAudioExtension(extension)) {
    return ReadWithTagEngine(path, wide);
  }
  CMp3Stream stream;
  if (!LoadStream(wide, fast, &stream)) {
    return FailedRecord(path, Engine::kStream, Failure::kNotReadable);
  }
  if (!stream.has_audio()) {
    if (IsTagEngineExtension(extension)) return ReadWithTagEngine(path, wide);
    return FailedRecord(path, Engine::kStream, Failure::kNotAudio, "no MPEG audio frame found");
  }
  Record record = StreamRecord(path, stream);
  record.with_tag = true;
  CMp3Info info;
  if (info.LoadMp3(wide) == 0) return FailedRecord(path, Engine::kStream, Failure::kNotReadable);
  ReadMp3Tag(info, &record);
  const bool has_ape_tag = std::any_of(record.stream.tags.begin(), record.stream.tags.end(),
                                       [](const StreamTag& tag) { return tag.kind == "ape"; });
  AddMpegPictures(info, has_ape_tag, wide, &record);
  return record;
}

Record ReadWithEngine(const std::string& path, const std::wstring& wide, Engine engine, bool fast) {
  switch (engine) {
    case Engine::kMp3:
      return ReadWithMp3Engine(path, wide);
    case Engine::kTag:
      return ReadWithTagEngine(path, wide);
    case Engine::kStream:
      return ReadWithStreamEngine(path, wide, fast);
    case Engine::kAuto:
      break;
  }
  return ReadWithAutoEngine(path, wide, fast);
}

}  // namespace zolmp3::cli
