#include "file_kinds.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apefooter.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/itfile.h>
#include <taglib/modfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/s3mfile.h>
#include <taglib/speexfile.h>
#include <taglib/tag.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xmfile.h>

#include <array>
#include <cctype>
#include <string>

#include "id3v1/id3v1_tag.h"
#include "nesting.h"
#include "zero_run_view.h"

namespace zolmp3::tag_library {
namespace {

using Style = TagLib::AudioProperties::ReadStyle;
using Maker = std::unique_ptr<TagLib::File> (*)(TagLib::IOStream*, bool, Style);
using Checker = bool (*)(TagLib::IOStream*);

template <class F>
std::unique_ptr<TagLib::File> Make(TagLib::IOStream* stream, bool properties, Style style) {
  return std::make_unique<F>(stream, properties, style);
}

// The formats that may carry ID3v2 frames take TagLib's frame factory.
template <class F>
std::unique_ptr<TagLib::File> MakeWithFrames(TagLib::IOStream* stream, bool properties,
                                             Style style) {
  return std::make_unique<F>(stream, TagLib::ID3v2::FrameFactory::instance(), properties, style);
}

struct KindInfo {
  FileKind kind;
  Maker make;
  Checker check;  // null: the format has no content check and is found by extension only
};

// In the order of the content search: formats with a distinctive signature first, MPEG frame
// sync (easily mimicked by other binary data) last.
constexpr std::array<KindInfo, 18> kKinds{{
    {FileKind::kFlac, &MakeWithFrames<TagLib::FLAC::File>, &TagLib::FLAC::File::isSupported},
    {FileKind::kOggVorbis, &Make<TagLib::Ogg::Vorbis::File>,
     &TagLib::Ogg::Vorbis::File::isSupported},
    {FileKind::kOggFlac, &Make<TagLib::Ogg::FLAC::File>, &TagLib::Ogg::FLAC::File::isSupported},
    {FileKind::kOggOpus, &Make<TagLib::Ogg::Opus::File>, &TagLib::Ogg::Opus::File::isSupported},
    {FileKind::kOggSpeex, &Make<TagLib::Ogg::Speex::File>, &TagLib::Ogg::Speex::File::isSupported},
    {FileKind::kMp4, &Make<TagLib::MP4::File>, &TagLib::MP4::File::isSupported},
    {FileKind::kAsf, &Make<TagLib::ASF::File>, &TagLib::ASF::File::isSupported},
    {FileKind::kAiff, &Make<TagLib::RIFF::AIFF::File>, &TagLib::RIFF::AIFF::File::isSupported},
    {FileKind::kWav, &Make<TagLib::RIFF::WAV::File>, &TagLib::RIFF::WAV::File::isSupported},
    {FileKind::kApe, &Make<TagLib::APE::File>, &TagLib::APE::File::isSupported},
    {FileKind::kMpc, &Make<TagLib::MPC::File>, &TagLib::MPC::File::isSupported},
    {FileKind::kWavPack, &Make<TagLib::WavPack::File>, &TagLib::WavPack::File::isSupported},
    {FileKind::kTrueAudio, &MakeWithFrames<TagLib::TrueAudio::File>,
     &TagLib::TrueAudio::File::isSupported},
    {FileKind::kMpeg, &MakeWithFrames<TagLib::MPEG::File>, &TagLib::MPEG::File::isSupported},
    {FileKind::kMod, &Make<TagLib::Mod::File>, nullptr},
    {FileKind::kS3m, &Make<TagLib::S3M::File>, nullptr},
    {FileKind::kIt, &Make<TagLib::IT::File>, nullptr},
    {FileKind::kXm, &Make<TagLib::XM::File>, nullptr},
}};

const KindInfo* Info(FileKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return &info;
  }
  return nullptr;
}

struct Extension {
  std::string_view text;  // lower case
  std::basic_string_view<FileKind> kinds;
};

constexpr FileKind kMpegKinds[] = {FileKind::kMpeg};
constexpr FileKind kVorbisKinds[] = {FileKind::kOggVorbis};
constexpr FileKind kOgaKinds[] = {FileKind::kOggFlac, FileKind::kOggVorbis};
constexpr FileKind kFlacKinds[] = {FileKind::kFlac};
constexpr FileKind kMpcKinds[] = {FileKind::kMpc};
constexpr FileKind kWavPackKinds[] = {FileKind::kWavPack};
constexpr FileKind kSpeexKinds[] = {FileKind::kOggSpeex};
constexpr FileKind kOpusKinds[] = {FileKind::kOggOpus};
constexpr FileKind kTrueAudioKinds[] = {FileKind::kTrueAudio};
constexpr FileKind kMp4Kinds[] = {FileKind::kMp4};
constexpr FileKind kAsfKinds[] = {FileKind::kAsf};
constexpr FileKind kAiffKinds[] = {FileKind::kAiff};
constexpr FileKind kWavKinds[] = {FileKind::kWav};
constexpr FileKind kApeKinds[] = {FileKind::kApe};
constexpr FileKind kModKinds[] = {FileKind::kMod};
constexpr FileKind kS3mKinds[] = {FileKind::kS3m};
constexpr FileKind kItKinds[] = {FileKind::kIt};
constexpr FileKind kXmKinds[] = {FileKind::kXm};

template <std::size_t N>
constexpr std::basic_string_view<FileKind> Kinds(const FileKind (&kinds)[N]) {
  return {kinds, N};
}

// The extensions TagLib's own file type resolution knows, plus MPEG Layer I/II names.
constexpr std::array<Extension, 35> kExtensions{{
    {"mp3", Kinds(kMpegKinds)},      {"mp2", Kinds(kMpegKinds)},  {"mp1", Kinds(kMpegKinds)},
    {"mpga", Kinds(kMpegKinds)},     {"aac", Kinds(kMpegKinds)},  {"ogg", Kinds(kVorbisKinds)},
    {"oga", Kinds(kOgaKinds)},       {"flac", Kinds(kFlacKinds)}, {"mpc", Kinds(kMpcKinds)},
    {"wv", Kinds(kWavPackKinds)},    {"spx", Kinds(kSpeexKinds)}, {"opus", Kinds(kOpusKinds)},
    {"tta", Kinds(kTrueAudioKinds)}, {"m4a", Kinds(kMp4Kinds)},   {"m4r", Kinds(kMp4Kinds)},
    {"m4b", Kinds(kMp4Kinds)},       {"m4p", Kinds(kMp4Kinds)},   {"mp4", Kinds(kMp4Kinds)},
    {"3g2", Kinds(kMp4Kinds)},       {"m4v", Kinds(kMp4Kinds)},   {"wma", Kinds(kAsfKinds)},
    {"asf", Kinds(kAsfKinds)},       {"aif", Kinds(kAiffKinds)},  {"aiff", Kinds(kAiffKinds)},
    {"afc", Kinds(kAiffKinds)},      {"aifc", Kinds(kAiffKinds)}, {"wav", Kinds(kWavKinds)},
    {"ape", Kinds(kApeKinds)},       {"mod", Kinds(kModKinds)},   {"module", Kinds(kModKinds)},
    {"nst", Kinds(kModKinds)},       {"wow", Kinds(kModKinds)},   {"s3m", Kinds(kS3mKinds)},
    {"it", Kinds(kItKinds)},         {"xm", Kinds(kXmKinds)},
}};

// The lower-cased text behind the last "." of the file name, or empty when there is none.
std::string ExtensionOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string();
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

bool ContentMatches(const KindInfo& info, TagLib::IOStream* stream) {
  if (info.check == nullptr) return false;
  stream->seek(0);
  const bool matches = info.check(stream);
  stream->seek(0);
  return matches;
}

bool HasFigures(TagLib::File& file) {
  const TagLib::AudioProperties* properties = file.audioProperties();
  return properties != nullptr && properties->sampleRate() > 0;
}

bool Recognised(TagLib::File& file) {
  const TagLib::Tag* tag = file.tag();
  return HasFigures(file) || (tag != nullptr && !tag->isEmpty());
}

// The bytes of the tags TagLib found behind an MPEG file's audio.
std::uint64_t TrailingTagBytes(TagLib::MPEG::File& file) {
  std::uint64_t bytes = 0;
  if (file.hasID3v1Tag()) bytes += id3v1::kTagBytes;
  if (file.hasAPETag()) bytes += file.APETag()->footer()->completeTagSize();
  return bytes;
}

// The kinds that the text behind the last "." of the file name names, most likely first.
std::basic_string_view<FileKind> KindsForPath(std::string_view path) {
  const std::string extension = ExtensionOf(path);
  for (const Extension& entry : kExtensions) {
    if (entry.text == extension) return entry.kinds;
  }
  return {};
}

// `stream` opened as a TagLib file of `kind` through the views, with an empty tag in front
// where `empty_tag` says so; the file is null where MP4 atoms nest too deep (`*nesting` says
// so).
OpenedFile Layered(const KindInfo& info, TagLib::IOStream* stream, Style style, bool empty_tag,
                   Nesting* nesting) {
  OpenedFile opened{info.kind, nullptr, nullptr, nullptr, nullptr, std::nullopt, 0};
  // Only for reading: TagLib writes at positions of the stream it reads.
  if (info.kind == FileKind::kMpeg && stream->readOnly()) opened.view = ZeroRunView::Over(stream);
  TagLib::IOStream* read_from = opened.view ? opened.view.get() : stream;
  if (empty_tag) {
    opened.empty_tag = std::make_unique<EmptyTagView>(read_from);
    read_from = opened.empty_tag.get();
  }
  // ID3v2 tags are checked by the guard as TagLib reads them; MP4 atoms before.
  if (info.kind == FileKind::kMp4) {
    *nesting = AtomNesting(read_from);
    if (*nesting != Nesting::kWithinLimits) return opened;
  }
  opened.guard = std::make_unique<FrameGuardView>(read_from);
  opened.guard->seek(0);
  // Where the confirmation gives the figures, TagLib's search for a frame (through the whole
  // file, as it finds none) is left out.
  opened.file = info.make(opened.guard.get(), !empty_tag, style);
  return opened;
}

// `stream` opened as a valid TagLib file of `kind`, or nothing; nothing too, with `*nesting`
// set, when the file nests structures deeper than TagLib may be given. An MPEG file in which
// TagLib finds no frame gets the confirmation's (`mpeg`), where it finds one.
std::optional<OpenedFile> MakeFile(FileKind kind, TagLib::IOStream* stream, Style style,
                                   Nesting* nesting) {
  const KindInfo* info = Info(kind);
  if (info == nullptr) return std::nullopt;
  OpenedFile opened = Layered(*info, stream, style, false, nesting);
  if (!opened.file) return std::nullopt;
  auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(opened.file.get());
  if (mpeg != nullptr && !HasFigures(*mpeg)) {
    std::optional<ConfirmedMpeg> confirmed = FindConfirmedMpeg(stream);
    // TagLib took an "ID3" of the audio (or behind it) for the file's tag.
    if (confirmed && !confirmed->id3_in_front && mpeg->hasID3v2Tag()) {
      opened.file.reset();
      opened = Layered(*info, stream, style, true, nesting);
      mpeg = dynamic_cast<TagLib::MPEG::File*>(opened.file.get());
      if (mpeg == nullptr) return std::nullopt;
    }
    opened.mpeg = confirmed;
  }
  *nesting = opened.guard->refusal();
  if (!opened.file->isValid() || opened.guard->refused()) return std::nullopt;
  if (opened.mpeg) {
    const long length = stream->length();
    const std::uint64_t end = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    const std::uint64_t behind = opened.mpeg->offset + TrailingTagBytes(*mpeg);
    opened.mpeg_audio_bytes = end > behind ? end - behind : 0;
  }
  return opened;
}

}  // namespace

std::optional<OpenedFile> OpenByPathAndContent(std::string_view path, TagLib::IOStream* stream,
                                               Style style, Nesting* nesting) {
  const std::basic_string_view<FileKind> by_extension = KindsForPath(path);
  Nesting found = Nesting::kWithinLimits;
  if (nesting == nullptr) nesting = &found;
  *nesting = Nesting::kWithinLimits;
  auto try_kind = [&](FileKind kind) { return MakeFile(kind, stream, style, nesting); };
  // A file too deep for one kind is not tried as another: it is refused.
  auto refused = [&] { return *nesting != Nesting::kWithinLimits; };

  for (FileKind kind : by_extension) {
    if (ContentMatches(*Info(kind), stream)) {
      if (auto opened = try_kind(kind)) return opened;
      if (refused()) return std::nullopt;
    }
  }
  for (const KindInfo& info : kKinds) {
    if (ContentMatches(info, stream)) {
      if (auto opened = try_kind(info.kind)) return opened;
      if (refused()) return std::nullopt;
    }
  }
  // The extension alone: a tracker module (no content check; TagLib checks its signature), an
  // MP3 whose first frame lies far behind junk or that holds only a tag, an MPEG stream of frames
  // TagLib does not take. Unlike TagLib, which takes an empty or random file for MPEG by its
  // name, something must have been recognised then: audio figures, tag fields or a confirmed
  // frame.
  for (FileKind kind : by_extension) {
    auto opened = try_kind(kind);
    if (opened && (Info(kind)->check == nullptr || Recognised(*opened->file) || opened->mpeg)) {
      return opened;
    }
    if (refused()) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zolmp3::tag_library
