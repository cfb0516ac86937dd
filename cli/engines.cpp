#include "engines.h"

#include <cstdint>
#include <cstring>

#include "Mp3Info.h"
#include "ZolID3Tag.h"
#include "fields.h"
#include "file_checks.h"
#include "id3_frames.h"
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
  if (const ID3_Tag* tag = info.GetID3Tag()) {
    ReadTagFrames(*tag, &record.fields, &record.other_frames);
  } else {
    ReadTagFrames(ID3_Tag(), &record.fields, &record.other_frames);
  }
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
  record.fields = ReadTagLibraryFields(object.GetTagHandle());
  return record;
}

}  // namespace zolmp3::cli
