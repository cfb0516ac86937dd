// The C interface of zol_id3tag over TagLib.
#include "zol_id3tag.h"

#include <sys/stat.h>
#include <taglib/audioproperties.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "confirmed_mpeg.h"
#include "fd_stream.h"
#include "fields/tag_fields.h"
#include "file_kinds.h"
#include "handles.h"
#include "id3v2/frame_strings.h"
#include "id3v2/tag_header.h"
#include "nesting.h"
#include "platform/file_services.h"
#include "taglib_fields.h"
#include "text/codec.h"
#include "text/file_name.h"

namespace {

using zolmp3::platform::AtomicReplace;
using zolmp3::platform::ReadOnlyFile;
using zolmp3::tag_library::FdStream;
using zolmp3::tag_library::Field;
using zolmp3::tag_library::FileKind;
using zolmp3::tag_library::Nesting;
using zolmp3::tag_library::NestingRefusal;

// The one setting of the interface, by its nature process-wide.
std::atomic<bool> g_accurate_properties{false};

TagLib::AudioProperties::ReadStyle ReadStyle() {
  return g_accurate_properties.load(std::memory_order_relaxed) ? TagLib::AudioProperties::Accurate
                                                               : TagLib::AudioProperties::Average;
}

// Runs `body`; an exception (allocation failure, anything out of TagLib) becomes `failure`, so
// that none crosses the C interface.
template <class T, class Body>
T Guarded(T failure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

constexpr std::uint32_t ClampToU32(long long value) {
  if (value <= 0) return 0;
  return value > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(value);
}

std::unique_ptr<id3tag_header> HeaderOf(const TagLib::AudioProperties* properties) {
  if (properties == nullptr || properties->sampleRate() <= 0) return nullptr;
  auto header = std::make_unique<id3tag_header>();
  header->play_time = ClampToU32(properties->lengthInMilliseconds() / 1000);
  header->length_ms = static_cast<std::uint64_t>(std::max(properties->lengthInMilliseconds(), 0));
  // TagLib gives kilobits per second.
  header->bit_rate = ClampToU32(static_cast<long long>(properties->bitrate()) * 1000);
  header->sample_rate = ClampToU32(properties->sampleRate());
  header->channels = ClampToU32(properties->channels());
  return header;
}

// The figures of an MPEG stream that TagLib finds no frame in, from the confirmed one.
std::unique_ptr<id3tag_header> HeaderOf(const zolmp3::tag_library::ConfirmedMpeg& mpeg,
                                        std::uint64_t audio_bytes) {
  auto header = std::make_unique<id3tag_header>();
  header->play_time = zolmp3::tag_library::PlaySeconds(mpeg, audio_bytes);
  header->length_ms = zolmp3::tag_library::PlayMilliseconds(mpeg, audio_bytes);
  header->bit_rate = mpeg.bit_rate;
  header->sample_rate = mpeg.sample_rate;
  header->channels = mpeg.channels;
  return header;
}

// Reads the regular file open at `fd`, named `path` (UTF-8).
id3tag_file_t OpenDescriptor(int fd, std::string path, Nesting* nesting) {
  auto handle = std::make_unique<id3tag_file>();
  handle->path = std::move(path);
  FdStream stream(fd, false, handle->path);
  auto opened =
      zolmp3::tag_library::OpenByPathAndContent(handle->path, &stream, ReadStyle(), nesting);
  if (!opened || stream.failed()) return nullptr;

  handle->kind = opened->kind;
  if (opened->file->tag() != nullptr) {
    handle->tag = std::make_unique<id3tag_tag>();
    handle->tag->ReadFrom(*opened->file);
    handle->tag->pictures = zolmp3::tag_library::HeldPictures(
        opened->kind, zolmp3::tag_library::ReadPictures(*opened->file));
  }
  handle->header = HeaderOf(opened->file->audioProperties());
  if (!handle->header && opened->mpeg) {
    handle->header = HeaderOf(*opened->mpeg, opened->mpeg_audio_bytes);
  }
  return handle.release();
}

id3tag_file_t Open(const wchar_t* wide_path, Nesting* nesting) {
  if (wide_path == nullptr) return nullptr;
  std::string path;
  if (!zolmp3::text::WideToFileName(wide_path, &path)) return nullptr;
  // Only regular files; the open neither blocks on a FIFO nor creates anything.
  const ReadOnlyFile source = ReadOnlyFile::OpenUtf8(path);
  if (!source.is_open()) return nullptr;
  return OpenDescriptor(source.fd(), std::move(path), nesting);
}

id3tag_file_t OpenFd(int fd, const wchar_t* wide_path, Nesting* nesting) {
  if (fd < 0 || wide_path == nullptr) return nullptr;
  std::string path;
  if (!zolmp3::text::WideToFileName(wide_path, &path)) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  return OpenDescriptor(fd, std::move(path), nesting);
}

// A leading tag larger than this is copied as it stands.
constexpr std::uint64_t kMaxMarkedTagBytes = 16u << 20;

// Copies `source` into the file TagLib is to write, with the leading tag in a form TagLib reads
// as its writer meant it:
// - TagLib takes flag 0x10 for a footer in any version; only ID3v2.4 defines one, and with the
//   bit set on an older tag (damage) TagLib would replace 10 bytes of audio with the new tag.
//   The copy carries the bit cleared there.
// - TagLib reads a UTF-16 string without a byte order mark as empty and writes it back so; the
//   copy gives it the little-endian mark its writers meant (as mutagen and eyeD3 read it).
bool CopyForTagLib(const ReadOnlyFile& source, AtomicReplace* replace) {
  namespace id3v2 = zolmp3::id3v2;
  const std::uint64_t size = source.size_bytes();
  std::uint8_t head[id3v2::kHeaderBytes];
  std::optional<id3v2::TagHeader> header;
  if (size >= sizeof head && source.ReadAt(0, head, sizeof head)) {
    header = id3v2::ParseTagHeader(id3v2::ByteView{head, sizeof head});
  }
  if (!header) return replace->CopyRange(source, 0, size);
  std::uint8_t flags = header->flags;
  if ((flags & id3v2::kTagFooter) != 0 && !id3v2::HasFooter(*header)) {
    flags = static_cast<std::uint8_t>(flags & ~id3v2::kTagFooter);
  }
  const std::uint64_t extent = id3v2::TagExtent(*header);
  if (extent <= size && extent <= kMaxMarkedTagBytes) {
    id3v2::Bytes tag(static_cast<std::size_t>(extent));
    if (!source.ReadAt(0, tag.data(), tag.size())) return false;
    if (auto marked = id3v2::MarkTagUtf16Strings(id3v2::View(tag))) {
      (*marked)[id3v2::kFlagsOffset] = flags;
      return replace->Write(marked->data(), marked->size()) &&
             replace->CopyRange(source, extent, size - extent);
    }
  }
  if (flags == header->flags) return replace->CopyRange(source, 0, size);
  constexpr std::size_t kAt = id3v2::kFlagsOffset;
  return replace->CopyRange(source, 0, kAt) && replace->Write(&flags, 1) &&
         replace->CopyRange(source, kAt + 1, size - kAt - 1);
}

// The seven fields changed and the named fields set, after the strip asked for.
bool ApplyEdits(TagLib::File* file, const id3tag_file& handle, const id3tag_edits& edits,
                std::string* problem) {
  namespace tl = zolmp3::tag_library;
  if (edits.choices.strip && !tl::StripTags(file)) return false;
  handle.tag->ApplyChangesTo(file, edits.choices.id3v2_version);
  const bool id3v2_3 = tl::WritesId3v23(*file, edits.choices.id3v2_version);
  for (const auto& [key, values] : edits.changes) {
    if (!tl::WriteProperty(file, key, values, id3v2_3)) {
      *problem = "the format holds no field named " + key.to8Bit();
      return false;
    }
  }
  return true;
}

// Writes the changed fields into a copy of the file next to it and renames the copy over the
// file, so that the file is at every moment either as it was or completely written.
bool Save(id3tag_file* handle) {
  if (handle == nullptr || !handle->tag) return false;
  handle->save_problem.clear();
  AtomicReplace replace;
  if (!replace.BeginUtf8(handle->path)) return false;  // missing, read-only, not regular
  const ReadOnlyFile source = ReadOnlyFile::OpenUtf8(replace.target_path());
  if (!source.is_open() || !CopyForTagLib(source, &replace)) return false;

  FdStream stream(replace.temp_fd(), true, replace.target_path());
  // The same decision as at the open: a file that has meanwhile become another format is not
  // written with the tag layout of the old one, nor one nested too deep to be checked.
  auto opened = zolmp3::tag_library::OpenByPathAndContent(handle->path, &stream,
                                                          TagLib::AudioProperties::Average);
  if (!opened || opened->kind != handle->kind || opened->file->tag() == nullptr) return false;
  // Frames hidden from TagLib go back only into a leading tag of an MPEG file; elsewhere TagLib
  // would write the tag without them, so the file is not written at all.
  const zolmp3::tag_library::FrameGuardView& guard = *opened->guard;
  if (guard.hid_frames_elsewhere() ||
      (opened->kind != FileKind::kMpeg && !guard.kept_frames().empty())) {
    return false;
  }
  std::unique_ptr<TagLib::File> file = std::move(opened->file);
  const id3tag_edits no_edits;
  const id3tag_edits& edits = handle->edits ? *handle->edits : no_edits;
  if (!ApplyEdits(file.get(), *handle, edits, &handle->save_problem)) return false;
  if (!handle->tag->pictures.ApplyTo(file.get())) return false;
  const bool saved = zolmp3::tag_library::SaveFile(file.get(), edits.choices);
  if (saved && edits.changes_file()) handle->tag->ReadFrom(*file);
  file.reset();
  // Frames the load could not show go back into the tag as they were (MPEG: the tag leads);
  // a strip takes them off with the rest.
  if (saved && opened->kind == FileKind::kMpeg && !edits.choices.strip &&
      !zolmp3::tag_library::KeepFramesInLeadingTag(&stream, *opened->guard)) {
    return false;
  }
  // TagLib reports success even when a write came up short; the streams do not.
  if (!saved || stream.failed() || (opened->empty_tag && opened->empty_tag->failed()) ||
      !replace.Commit()) {
    return false;
  }
  handle->tag->MarkSaved();
  handle->tag->pictures.MarkSaved();
  handle->edits.reset();
  return true;
}

// The field of getter or setter `kLetter`, as the field table names it.
template <char kLetter>
std::intptr_t GetField(id3tag_tag_t tag) {
  constexpr Field field = zolmp3::fields::FieldOfLetter(kLetter);
  return tag == nullptr ? 0 : Guarded<std::intptr_t>(0, [&] { return tag->Get(field); });
}

template <char kLetter>
int SetField(id3tag_tag_t tag, id3tag_value_t value) {
  constexpr Field field = zolmp3::fields::FieldOfLetter(kLetter);
  if (tag == nullptr) return 0;
  return Guarded(0, [&] { return tag->Set(field, value) ? 1 : 0; });
}

}  // namespace

extern "C" {

int id3tag_set_option(int option) {
  if (option == 1) g_accurate_properties.store(true, std::memory_order_relaxed);
  return 1;
}

void id3tag_remove_temporaries(void) {
  zolmp3::platform::RemoveSaveTemporaries();
}

id3tag_file_t id3tag_open(const wchar_t* path) {
  return Guarded<id3tag_file_t>(nullptr, [&] { return Open(path, nullptr); });
}

id3tag_file_t id3tag_open_fd(int fd, const wchar_t* path, const char** refusal) {
  if (refusal != nullptr) *refusal = nullptr;
  return Guarded<id3tag_file_t>(nullptr, [&] {
    Nesting nesting = Nesting::kWithinLimits;
    id3tag_file_t file = OpenFd(fd, path, &nesting);
    if (file == nullptr && refusal != nullptr && nesting != Nesting::kWithinLimits) {
      *refusal = NestingRefusal(nesting);
    }
    return file;
  });
}

const char* id3tag_open_refusal(const wchar_t* path) {
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    Nesting nesting = Nesting::kWithinLimits;
    id3tag_file_t file = Open(path, &nesting);
    if (file != nullptr) {
      delete file;
      return nullptr;
    }
    return nesting == Nesting::kWithinLimits ? nullptr : NestingRefusal(nesting);
  });
}

int id3tag_close(id3tag_file_t file) {
  if (file == nullptr) return 0;
  delete file;
  return 1;
}

id3tag_tag_t id3tag_get_tag(id3tag_file_t file) {
  return file == nullptr ? nullptr : file->tag.get();
}

id3tag_header_t id3tag_get_header(id3tag_file_t file) {
  return file == nullptr ? nullptr : file->header.get();
}

int id3tag_save(id3tag_file_t file) {
  return Guarded(0, [&] { return Save(file) ? 1 : 0; });
}

id3tag_value_t id3tag_get_field_a(id3tag_tag_t tag) {
  return GetField<'a'>(tag);
}
id3tag_value_t id3tag_get_field_b(id3tag_tag_t tag) {
  return GetField<'b'>(tag);
}
id3tag_value_t id3tag_get_field_c(id3tag_tag_t tag) {
  return GetField<'c'>(tag);
}
id3tag_value_t id3tag_get_field_d(id3tag_tag_t tag) {
  return GetField<'d'>(tag);
}
id3tag_value_t id3tag_get_field_e(id3tag_tag_t tag) {
  return GetField<'e'>(tag);
}
id3tag_value_t id3tag_get_field_f(id3tag_tag_t tag) {
  return GetField<'f'>(tag);
}
id3tag_value_t id3tag_get_field_g(id3tag_tag_t tag) {
  return GetField<'g'>(tag);
}

int id3tag_set_field_a(id3tag_tag_t tag, id3tag_value_t v) {
  return SetField<'a'>(tag, v);
}
int id3tag_set_field_b(id3tag_tag_t tag, id3tag_value_t v) {
  return SetField<'b'>(tag, v);
}
int id3tag_set_field_c(id3tag_tag_t tag, id3tag_value_t v) {
  return SetField<'c'>(tag, v);
}
int id3tag_set_field_d(id3tag_tag_t tag, id3tag_value_t v) {
  return SetField<'d'>(tag, v);
}
int id3tag_set_field_e(id3tag_tag_t tag, id3tag_value_t v) {
  return SetField<'e'>(tag, v);
}
int id3tag_set_field_f(id3tag_tag_t tag, id3tag_value_t v) {
  return SetField<'f'>(tag, v);
}
int id3tag_set_field_g(id3tag_tag_t tag, id3tag_value_t v) {
  return SetField<'g'>(tag, v);
}

// Handles keep no descriptor open and the library keeps nothing outside its handles, so there is
// nothing to free here; every open handle stays usable.
int id3tag_cleanup(void) {
  return 1;
}

uint32_t id3tag_header_play_time(id3tag_header_t h) {
  return h == nullptr ? 0 : h->play_time;
}
uint32_t id3tag_header_bit_rate(id3tag_header_t h) {
  return h == nullptr ? 0 : h->bit_rate;
}
uint32_t id3tag_header_sample_rate(id3tag_header_t h) {
  return h == nullptr ? 0 : h->sample_rate;
}
uint32_t id3tag_header_channels(id3tag_header_t h) {
  return h == nullptr ? 0 : h->channels;
}
uint64_t id3tag_header_length_ms(id3tag_header_t h) {
  return h == nullptr ? 0 : h->length_ms;
}

}  // extern "C"
