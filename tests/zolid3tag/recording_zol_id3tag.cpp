/*
 * Implements the id3tag_* C functions on top of one process-wide Recorder. An open looks up the
 * script for its path, stores a copy under a new number and returns a handle that encodes this
 * number and a kind. Later calls turn the handle back into the stored file, answer from its script
 * and append a line to the call list. A handle that does not fit is noted as a misuse and answered
 * with zero or null, so the code under test runs on. Tests call Reset(), then Script() before the
 * open it should affect, and read the lists afterwards.
 */
#include "recording_zol_id3tag.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "text/codec.h"

namespace zolmp3::test::recording {
namespace {

// Stored in the low four bits of a handle. Values start at 1, so that no handle is null, and must
// stay below 16 to leave the number's bits alone.
enum class Kind : std::uintptr_t { kFile = 1, kTag = 2, kHeader = 3 };

// The script is a copy made at the open, so a later Script() for the same path does not change the
// answers for this file. A closed file keeps its entry, with `open` false, until Reset().
struct OpenedFile {
  FileScript script;
  bool open = true;
};

// The library's state. A C interface without context has nowhere else to keep it.
struct Recorder {
  // Guards every field below. It is not recursive, so Resolve() expects the caller to hold it and
  // does not lock it again.
  std::mutex mutex;
  std::map<std::wstring, FileScript> scripts;
  std::map<std::uintptr_t, OpenedFile> files;  // by number
  // Starts at 1, which makes the first file F1. An open that fails takes no number.
  std::uintptr_t next_number = 1;
  std::vector<std::string> calls;
  std::vector<std::string> misuses;
};

// The static is built on first use, so the library functions also work when called while other
// globals are still being initialised.
Recorder& TheRecorder() {
  static Recorder recorder;
  return recorder;
}

// Handles are plain numbers dressed as pointers and must not be dereferenced. Number 3 with kTag
// becomes 0x32.
template <typename Handle>
Handle MakeHandle(std::uintptr_t number, Kind kind) {
  return reinterpret_cast<Handle>((number << 4) | static_cast<std::uintptr_t>(kind));
}

// The reverse of MakeHandle() for the logs: 0x32 has 2 in its low bits and 3 above them, which
// gives "T3". It looks nothing up, so a closed or made-up handle gets a name too.
template <typename Handle>
std::string Name(Handle handle) {
  const auto bits = reinterpret_cast<std::uintptr_t>(handle);
  if (bits == 0) return "null";
  const char* prefix = "?";
  switch (static_cast<Kind>(bits & 0xF)) {
    case Kind::kFile:
      prefix = "F";
      break;
    case Kind::kTag:
      prefix = "T";
      break;
    case Kind::kHeader:
      prefix = "H";
      break;
  }
  return prefix + std::to_string(bits >> 4);
}

// The file behind a handle of the given kind, or null (and a misuse noted) when the handle is
// not one the library gave out for a file that is still open.
template <typename Handle>
OpenedFile* Resolve(Recorder& r, const char* call, Handle handle, Kind kind) {
  const auto bits = reinterpret_cast<std::uintptr_t>(handle);
  auto it = r.files.find(bits >> 4);
  // The check against end() has to come before the entry is read.
  bool ok = bits != 0 && (bits & 0xF) == static_cast<std::uintptr_t>(kind) && it != r.files.end() &&
            it->second.open;
  // For a file without a tag, id3tag_get_tag() returns null, so a tag handle with its number
  // cannot have come from the library. The same goes for headers below.
  if (ok && kind == Kind::kTag) ok = it->second.script.has_tag;
  if (ok && kind == Kind::kHeader) ok = it->second.script.has_header;
  if (!ok) {
    r.misuses.push_back(std::string(call) + "(" + Name(handle) + ")");
    return nullptr;
  }
  return &it->second;
}

// Answers with the scripted value at `index`, or 0 for a bad handle; the call is logged either
// way. The lock is held to the end because `file` points into the shared map.
id3tag_value_t GetField(const char* call, std::size_t index, id3tag_tag_t tag) {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  const OpenedFile* file = Resolve(r, call, tag, Kind::kTag);
  const id3tag_value_t value = file != nullptr ? file->script.fields[index] : 0;
  r.calls.push_back(std::string(call) + "(" + Name(tag) + ") -> " + std::to_string(value));
  return value;
}

// Only logs the value. The script stays as it is, so a getter called afterwards still returns the
// scripted value, not the one set here.
int SetField(const char* call, id3tag_tag_t tag, id3tag_value_t value) {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  const OpenedFile* file = Resolve(r, call, tag, Kind::kTag);
  r.calls.push_back(std::string(call) + "(" + Name(tag) + ", " + std::to_string(value) + ")");
  return file != nullptr ? 1 : 0;
}

// The pointer to member selects which figure of the script to return, so the header getters share
// this lookup and log format.
std::uint32_t HeaderFigure(const char* call, std::uint32_t FileScript::*figure,
                           id3tag_header_t header) {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  const OpenedFile* file = Resolve(r, call, header, Kind::kHeader);
  const std::uint32_t value = file != nullptr ? file->script.*figure : 0;
  r.calls.push_back(std::string(call) + "(" + Name(header) + ") -> " + std::to_string(value));
  return value;
}

}  // namespace

// Numbering starts over, so a handle kept from before a reset can equal a new one: the old F1 and
// the next F1 have the same bits. Such a stale handle is not noticed as a misuse once that number
// is open again.
void Reset() {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.scripts.clear();
  r.files.clear();
  r.next_number = 1;
  r.calls.clear();
  r.misuses.clear();
}

// Replaces an earlier script for the path. The path must match the opened one character for
// character, as nothing is normalised.
void Script(const std::wstring& path, const FileScript& script) {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.scripts[path] = script;
}

std::vector<std::string> TakeCalls() {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::string> calls;
  calls.swap(r.calls);
  return calls;
}

// Returns a copy and leaves the list in place, unlike TakeCalls(); only Reset() empties it.
std::vector<std::string> Misuses() {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.misuses;
}

// Counts the flags, as the map also holds the closed files.
std::size_t OpenFileCount() {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::size_t count = 0;
  for (const auto& entry : r.files) count += entry.second.open ? 1 : 0;
  return count;
}

std::string PathText(const std::wstring& path) {
  std::ostringstream text;
  for (const wchar_t c : path) {
    if (c >= 0x20 && c < 0x7F) {
      text << static_cast<char>(c);
    } else {
      text << "\\u{" << std::hex << static_cast<std::uint32_t>(c) << std::dec << "}";
    }
  }
  return text.str();
}

}  // namespace zolmp3::test::recording

using zolmp3::test::recording::FileScript;
using zolmp3::test::recording::Kind;
using zolmp3::test::recording::OpenedFile;
using zolmp3::test::recording::TheRecorder;

extern "C" {

int id3tag_set_option(int option) {
  auto& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.calls.push_back("set_option(" + std::to_string(option) + ")");
  return 1;
}

namespace {

// An open as the path's script says, recorded as "`call`(path) -> F<n>".
id3tag_file_t OpenScripted(const char* call, const wchar_t* path) {
  auto& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Must come before the key is built, since a wstring cannot be made from a null pointer.
  if (path == nullptr) {
    r.misuses.push_back(std::string(call) + "(null)");
    r.calls.push_back(std::string(call) + "(null) -> null");
    return nullptr;
  }
  const std::wstring key(path);
  const auto script = r.scripts.find(key);
  // A path without a script opens successfully, with a tag and a header, as those are the defaults
  // of FileScript.
  const FileScript answer = script != r.scripts.end() ? script->second : FileScript{};
  id3tag_file_t file = nullptr;
  if (!answer.open_fails) {
    // Taken on success only: if the first open fails and the second succeeds, the second gives F1.
    const std::uintptr_t number = r.next_number++;
    r.files[number] = OpenedFile{answer, true};
    file = zolmp3::test::recording::MakeHandle<id3tag_file_t>(number, Kind::kFile);
  }
  r.calls.push_back(std::string(call) + "(" + zolmp3::test::recording::PathText(key) + ") -> " +
                    zolmp3::test::recording::Name(file));
  return file;
}

}  // namespace

id3tag_file_t id3tag_open(const wchar_t* path) {
  return OpenScripted("open", path);
}

// The descriptor must be one of the file at `path`, open for reading.
id3tag_file_t id3tag_open_fd(int fd, const wchar_t* path, const char** refusal) {
  // Cleared and not set again, so an open that fails by script gives the caller no refusal text.
  if (refusal != nullptr) *refusal = nullptr;
  struct stat of_fd {};
  struct stat of_path {};
  std::string utf8;
  const int mode = ::fcntl(fd, F_GETFL);
  // The null test guards the conversion after it. Comparing device and inode accepts a path that
  // reaches the file through a link.
  const bool same_file = path != nullptr && zolmp3::text::WideToUtf8(path, &utf8) &&
                         ::fstat(fd, &of_fd) == 0 && ::stat(utf8.c_str(), &of_path) == 0 &&
                         of_fd.st_dev == of_path.st_dev && of_fd.st_ino == of_path.st_ino;
  // fcntl() returns -1 for a descriptor that is not open. Read-only and read-write both pass;
  // write-only does not.
  if (mode == -1 || (mode & O_ACCMODE) == O_WRONLY || !same_file) {
    auto& r = TheRecorder();
    // The lock ends with this block, because OpenScripted() takes the same mutex and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> lock(r.mutex);
    r.misuses.push_back(
        "open_fd(" + std::to_string(fd) + ") of no readable descriptor of " +
        (path == nullptr ? std::string("null") : zolmp3::test::recording::PathText(path)));
  }
  // Opens even after a misuse, so the test sees the rest of the calls. The descriptor is neither
  // kept nor closed here.
  return OpenScripted("open_fd", path);
}

// Closing also ends the use of the file's tag and header handles, because they carry the same
// number. A second close returns 0 and is noted as a misuse.
int id3tag_close(id3tag_file_t file) {
  auto& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  OpenedFile* opened = zolmp3::test::recording::Resolve(r, "close", file, Kind::kFile);
  if (opened != nullptr) opened->open = false;
  r.calls.push_back("close(" + zolmp3::test::recording::Name(file) + ")");
  return opened != nullptr ? 1 : 0;
}

// The tag handle reuses the file's number, so asking twice gives the same handle. A file scripted
// without a tag yields null, which is an answer and not a misuse.
id3tag_tag_t id3tag_get_tag(id3tag_file_t file) {
  auto& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  const OpenedFile* opened = zolmp3::test::recording::Resolve(r, "get_tag", file, Kind::kFile);
  id3tag_tag_t tag = nullptr;
  if (opened != nullptr && opened->script.has_tag) {
    tag = zolmp3::test::recording::MakeHandle<id3tag_tag_t>(
        reinterpret_cast<std::uintptr_t>(file) >> 4, Kind::kTag);
  }
  r.calls.push_back("get_tag(" + zolmp3::test::recording::Name(file) + ") -> " +
                    zolmp3::test::recording::Name(tag));
  return tag;
}

id3tag_header_t id3tag_get_header(id3tag_file_t file) {
  auto& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  const OpenedFile* opened = zolmp3::test::recording::Resolve(r, "get_header", file, Kind::kFile);
  id3tag_header_t header = nullptr;
  if (opened != nullptr && opened->script.has_header) {
    header = zolmp3::test::recording::MakeHandle<id3tag_header_t>(
        reinterpret_cast<std::uintptr_t>(file) >> 4, Kind::kHeader);
  }
  r.calls.push_back("get_header(" + zolmp3::test::recording::Name(file) + ") -> " +
                    zolmp3::test::recording::Name(header));
  return header;
}

// Writes nothing; the script decides the result, and a bad handle gives 0.
int id3tag_save(id3tag_file_t file) {
  auto& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  const OpenedFile* opened = zolmp3::test::recording::Resolve(r, "save", file, Kind::kFile);
  const int result = opened != nullptr ? opened->script.save_result : 0;
  r.calls.push_back("save(" + zolmp3::test::recording::Name(file) + ") -> " +
                    std::to_string(result));
  return result;
}

// Only logged. Files still open stay open, so OpenFileCount() goes on reporting the ones that were
// never closed.
int id3tag_cleanup(void) {
  auto& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.calls.push_back("cleanup()");
  return 1;
}

void id3tag_remove_temporaries(void) {
  auto& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.calls.push_back("remove_temporaries()");
}

// The index passed by each getter is the field's place in FileScript::fields, from 0 for a to 6
// for g.
id3tag_value_t id3tag_get_field_a(id3tag_tag_t tag) {
  return zolmp3::test::recording::GetField("get_field_a", 0, tag);
}
int id3tag_set_field_a(id3tag_tag_t tag, id3tag_value_t value) {
  return zolmp3::test::recording::SetField("set_field_a", tag, value);
}
id3tag_value_t id3tag_get_field_b(id3tag_tag_t tag) {
  return zolmp3::test::recording::GetField("get_field_b", 1, tag);
}
int id3tag_set_field_b(id3tag_tag_t tag, id3tag_value_t value) {
  return zolmp3::test::recording::SetField("set_field_b", tag, value);
}
id3tag_value_t id3tag_get_field_c(id3tag_tag_t tag) {
  return zolmp3::test::recording::GetField("get_field_c", 2, tag);
}
int id3tag_set_field_c(id3tag_tag_t tag, id3tag_value_t value) {
  return zolmp3::test::recording::SetField("set_field_c", tag, value);
}
id3tag_value_t id3tag_get_field_d(id3tag_tag_t tag) {
  return zolmp3::test::recording::GetField("get_field_d", 3, tag);
}
int id3tag_set_field_d(id3tag_tag_t tag, id3tag_value_t value) {
  return zolmp3::test::recording::SetField("set_field_d", tag, value);
}
id3tag_value_t id3tag_get_field_e(id3tag_tag_t tag) {
  return zolmp3::test::recording::GetField("get_field_e", 4, tag);
}
int id3tag_set_field_e(id3tag_tag_t tag, id3tag_value_t value) {
  return zolmp3::test::recording::SetField("set_field_e", tag, value);
}
id3tag_value_t id3tag_get_field_f(id3tag_tag_t tag) {
  return zolmp3::test::recording::GetField("get_field_f", 5, tag);
}
int id3tag_set_field_f(id3tag_tag_t tag, id3tag_value_t value) {
  return zolmp3::test::recording::SetField("set_field_f", tag, value);
}
id3tag_value_t id3tag_get_field_g(id3tag_tag_t tag) {
  return zolmp3::test::recording::GetField("get_field_g", 6, tag);
}
int id3tag_set_field_g(id3tag_tag_t tag, id3tag_value_t value) {
  return zolmp3::test::recording::SetField("set_field_g", tag, value);
}

uint32_t id3tag_header_play_time(id3tag_header_t h) {
  return zolmp3::test::recording::HeaderFigure("header_play_time", &FileScript::play_time, h);
}
uint32_t id3tag_header_bit_rate(id3tag_header_t h) {
  return zolmp3::test::recording::HeaderFigure("header_bit_rate", &FileScript::bit_rate, h);
}
uint32_t id3tag_header_sample_rate(id3tag_header_t h) {
  return zolmp3::test::recording::HeaderFigure("header_sample_rate", &FileScript::sample_rate, h);
}
uint32_t id3tag_header_channels(id3tag_header_t h) {
  return zolmp3::test::recording::HeaderFigure("header_channels", &FileScript::channels, h);
}

}  // extern "C"
