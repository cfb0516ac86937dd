// The C interface of named fields, tag removal and tag versions (zol_id3tag.h).
#include <memory>
#include <optional>
#include <string>

#include "fd_stream.h"
#include "file_kinds.h"
#include "handles.h"
#include "platform/file_services.h"
#include "properties.h"
#include "text_codec.h"
#include "zol_id3tag.h"

namespace {

using zolmp3::tag_library::FromUtf8;
using zolmp3::tag_library::Id3v1Mode;

// The handle's edits, made at the first use.
id3tag_edits& EditsOf(id3tag_file* file) {
  // The allocation can throw, so the C functions call this inside their try blocks.
  if (!file->edits) file->edits = std::make_unique<id3tag_edits>();
  return *file->edits;
}

// Does not touch the file handle, so callers may run it before their null check of the handle.
std::optional<TagLib::String> KeyOf(const char* key) {
  if (key == nullptr || !zolmp3::tag_library::ValidPropertyKey(key)) return std::nullopt;
  return TagLib::String(key, TagLib::String::Latin1);
}

// The whole list is converted before the edits are touched: one null or unconvertible value
// refuses the call and leaves earlier edits as they were. A count of 0 is accepted, with `values`
// null or not, and sets an empty list.
bool SetProperty(id3tag_file* file, const char* key, const char* const* values, size_t count) {
  const std::optional<TagLib::String> name = KeyOf(key);
  if (file == nullptr || !name || (count > 0 && values == nullptr)) return false;
  TagLib::StringList list;
  for (size_t i = 0; i < count; ++i) {
    if (values[i] == nullptr) return false;
    const std::optional<TagLib::String> value = FromUtf8(values[i]);
    if (!value) return false;
    list.append(*value);
  }
  EditsOf(file).Set(*name, list);
  return true;
}

// The file's own values of `key`, read afresh from the file.
std::optional<TagLib::StringList> ReadFromFile(const id3tag_file& file, const TagLib::String& key) {
  // Declared before the stream, which borrows its descriptor, and so closed after the stream and
  // the opened file are gone.
  const auto source = zolmp3::platform::ReadOnlyFile::OpenUtf8(file.path);
  if (!source.is_open()) return std::nullopt;
  zolmp3::tag_library::FdStream stream(source.fd(), false, file.path);
  auto opened =
      zolmp3::tag_library::OpenByPathAndContent(file.path, &stream, TagLib::AudioProperties::Fast);
  // A file that opened is still refused after a read error, since its values could come from
  // incomplete data.
  if (!opened || stream.failed()) return std::nullopt;
  return zolmp3::tag_library::ReadProperty(*opened->file, key);
}

// A pending edit hides the file's values, and the file is then not opened. The result is the full
// number of values, not the number stored: three values with capacity 2 fill two slots and return
// 3, so a call with capacity 0 asks for the size.
size_t GetProperty(id3tag_file* file, const char* key, const char** values, size_t capacity) {
  const std::optional<TagLib::String> name = KeyOf(key);
  if (file == nullptr || !name) return 0;
  id3tag_edits& edits = EditsOf(file);
  std::optional<TagLib::StringList> list;
  if (const TagLib::StringList* pending = edits.Pending(*name)) list = *pending;
  if (!list) list = ReadFromFile(*file, *name);
  if (!list) return 0;
  size_t i = 0;
  for (const TagLib::String& value : *list) {
    if (i < capacity && values != nullptr) {
      // Each string has its own allocation, so growth of `handed_out` does not move it and
      // pointers given out earlier stay valid as long as their entries are kept.
      edits.handed_out.push_back(
          std::make_unique<const std::string>(zolmp3::tag_library::ToUtf8(value)));
      values[i] = edits.handed_out.back()->c_str();
    }
    ++i;
  }
  return list->size();
}

}  // namespace

extern "C" {

int id3tag_set_property(id3tag_file_t file, const char* key, const char* const* values,
                        size_t count) {
  // No exception may cross into C callers; a failed allocation is reported like a refused
  // argument.
  try {
    return SetProperty(file, key, values, count) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// A result of 0 can mean no values, a bad argument or a failed read; the caller cannot tell them
// apart.
size_t id3tag_get_property(id3tag_file_t file, const char* key, const char** values,
                           size_t capacity) {
  try {
    return GetProperty(file, key, values, capacity);
  } catch (...) {
    return 0;
  }
}

// Only records the choice on the handle; the file is not changed here.
int id3tag_strip(id3tag_file_t file) {
  if (file == nullptr) return 0;
  try {
    EditsOf(file).choices.strip = true;
    return 1;
  } catch (...) {
    return 0;
  }
}

// Other versions are refused before any edits are created.
int id3tag_set_id3v2_version(id3tag_file_t file, int version) {
  if (file == nullptr || (version != 0 && version != 3 && version != 4)) return 0;
  try {
    EditsOf(file).choices.id3v2_version = version;
    return 1;
  } catch (...) {
    return 0;
  }
}

int id3tag_set_id3v1_mode(id3tag_file_t file, int mode) {
  if (file == nullptr) return 0;
  Id3v1Mode chosen = Id3v1Mode::kKeep;
  // An unknown mode returns before the handle is touched, so the earlier choice stands.
  switch (mode) {
    case ID3TAG_ID3V1_KEEP:
      break;
    case ID3TAG_ID3V1_WRITE:
      chosen = Id3v1Mode::kWrite;
      break;
    case ID3TAG_ID3V1_REMOVE:
      chosen = Id3v1Mode::kRemove;
      break;
    default:
      return 0;
  }
  try {
    EditsOf(file).choices.id3v1 = chosen;
    return 1;
  } catch (...) {
    return 0;
  }
}

// The text belongs to the handle: the pointer must not be freed, and it holds only until the
// handle's message changes or the handle goes away.
const char* id3tag_save_problem(id3tag_file_t file) {
  if (file == nullptr || file->save_problem.empty()) return nullptr;
  return file->save_problem.c_str();
}

}  // extern "C"
