// The extension _zolmp3info: the library's three classes, the tag library's named fields and
// pictures, and the tool's JSON object of a file. Every load and save runs without the GIL, so
// Python threads read files in parallel; an object guards its C++ object with its own mutex,
// taken only once the GIL is released, so that a thread that holds the mutex never waits for
// the GIL.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Mp3Info.h"
#include "Mp3Stream.h"
#include "ZolID3Tag.h"
#include "cli/scripting.h"
#include "cli/stream_names.h"
#include "fields/tag_fields.h"
#include "paths.h"
#include "zol_id3tag.h"

namespace py = pybind11;

namespace zolmp3::python {
namespace {

// Text the library hands out is UTF-8 where it is well-formed; anything else shows as U+FFFD.
py::str Text(const std::string& text) {
  // With "replace" malformed bytes do not fail the call, so a null result means an error such as
  // lack of memory, already set in Python and passed on by the throw.
  PyObject* object =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (object == nullptr) throw py::error_already_set();
  // The decode returned a new reference, so it is stolen; borrowing it would leak the string.
  return py::reinterpret_steal<py::str>(object);
}

py::object OptionalText(const char* text) {
  // Null and empty both become None, so Python sees one value for "not there".
  if (text == nullptr || *text == '\0') return py::none();
  return Text(text);
}

py::object JsonLoads(const std::string& text) {
  return py::module_::import("json").attr("loads")(Text(text));
}

// Runs `work` without the GIL, holding `mutex`.
template <typename Work>
auto Unlocked(std::mutex& mutex, Work&& work) {
  // The order of these two objects matters. They are destroyed in reverse, so the mutex is
  // unlocked before the GIL is asked for again. A thread that holds the GIL and waits for the
  // mutex therefore gets it as soon as the work ends; the other order could deadlock. The work
  // runs without the GIL and must not touch Python objects, but it may throw: both guards unwind.
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(mutex);
  return work();
}

const fields::TagFieldInfo& FieldInfoOf(const std::string& name) {
  // An unknown name ends in Python's KeyError, so callers can use the returned entry without a
  // check.
  if (const std::optional<fields::TagField> field = fields::ParseFieldName(name)) {
    return fields::InfoOf(*field);
  }
  throw py::key_error("no tag field named " + name +
                      " (title, artist, album, year, comment, track, genre)");
}

// id3lib keeps its figures in enum-typed fields that may hold codes outside the enum (a
// free-format bit rate): each is read as the integer it holds.
template <typename Enum>
std::int32_t CodeOf(const Enum& field) {
  // The copy below fills the whole integer only if the enum has the same size, so a different size
  // stops the build.
  static_assert(sizeof(Enum) == sizeof(std::int32_t));
  std::int32_t code = 0;
  // The bytes are copied instead of cast, because the compiler may assume that an enum object
  // holds only values within its enum's range.
  std::memcpy(&code, &field, sizeof code);
  return code;
}

// ---- CMp3Info

class Mp3Info {
 public:
  void Load(const py::handle& path_object) {
    // The path is converted while the GIL is still held, since it comes from a Python object; the
    // work below sees only the C++ copy.
    Path path = PathOf(path_object);
    const bool read = Unlocked(mutex_, [&] { return info_.LoadMp3(path.wide) == 1; });
    if (!read) RaiseReadFailure(path, "could not be read");
    // HeaderSource() takes the mutex itself, so it can run only after Unlocked() has let go of it:
    // std::mutex is not recursive. A file that was read but yields no usable header is reported as
    // not audio.
    if (HeaderSource().is_none()) RaiseReadFailure(path, "not audio: no MPEG audio frame found");
    // Set last, once both checks have passed. path_ is touched only with the GIL held, here and in
    // LoadedPath(), and so does not need the mutex.
    path_ = std::move(path);
  }

  void Save(const py::object& path_object) {
    // None means the file of the last successful load; with no such file LoadedPath() raises
    // before anything is written.
    Path path = path_object.is_none() ? LoadedPath() : PathOf(path_object);
    const bool saved = Unlocked(mutex_, [&] { return info_.SaveMp3(path.wide, 0) == 1; });
    if (!saved) RaiseWriteFailure(path, "could not be written");
  }

  // Names where the record came from, or gives None when there is nothing to show. Load() relies
  // on that None to reject a file, so a change to these cases also changes which files load.
  py::object HeaderSource() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* header = static_cast<const Mp3_Headerinfo*>(info_.GetMP3Header());
    if (header == nullptr) return py::none();
    switch (info_.GetHeaderSource()) {
      case CMp3Info::kFromId3lib:
        return py::str("id3lib");
      case CMp3Info::kFromScan:
        // A scanned record counts only if its original field is set. Both branches are wrapped as
        // py::object because the conditional operator needs one common type.
        return header->original ? py::object(py::str("scan")) : py::none();
      case CMp3Info::kNoHeader:
        break;
    }
    return py::none();
  }

  // The record's figures, read as integers (see CodeOf).
  py::dict Record() {
    // The figures are copied into the dict under the mutex, because the header pointer leads into
    // info_, which a load in another thread may change.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* header = static_cast<const Mp3_Headerinfo*>(info_.GetMP3Header());
    py::dict record;
    // Without a header the dict is empty, so callers must not expect its keys.
    if (header == nullptr) return record;
    const bool scanned = info_.GetHeaderSource() == CMp3Info::kFromScan;
    const std::int32_t version = CodeOf(header->version);
    // A scanned record reports None whatever its version field holds; a code from id3lib that
    // matches none of the three constants gives None too.
    record["version"] = scanned                      ? py::object(py::none())
                        : version == MPEGVERSION_1   ? py::object(py::str("1"))
                        : version == MPEGVERSION_2   ? py::object(py::str("2"))
                        : version == MPEGVERSION_2_5 ? py::object(py::str("2.5"))
                                                     : py::object(py::none());
    const std::int32_t layer = CodeOf(header->layer);
    // An unknown layer code becomes 0, and an unknown channel mode below becomes an empty string,
    // where an unknown version is None.
    record["layer"] = layer == MPEGLAYER_I     ? 1
                      : layer == MPEGLAYER_II  ? 2
                      : layer == MPEGLAYER_III ? 3
                                               : 0;
    const std::int32_t mode = CodeOf(header->channelmode);
    record["channel_mode"] = mode == MP3CHANNELMODE_STEREO           ? "stereo"
                             : mode == MP3CHANNELMODE_JOINT_STEREO   ? "joint stereo"
                             : mode == MP3CHANNELMODE_DUAL_CHANNEL   ? "dual channel"
                             : mode == MP3CHANNELMODE_SINGLE_CHANNEL ? "single channel"
                                                                     : "";
    record["bit_rate"] = CodeOf(header->bitrate);
    record["frequency"] = header->frequency;
    record["time"] = header->time;
    record["frames"] = header->frames;
    record["vbr_bitrate"] = CodeOf(header->vbr_bitrate);
    record["crc"] = CodeOf(header->crc);
    record["private"] = header->privatebit;
    record["copyrighted"] = header->copyrighted;
    record["original"] = header->original;
    return record;
  }

  py::object TagJson() {
    // The text is built under the mutex but parsed after the inner block has ended. Importing json
    // and calling loads run Python code, which may hand the GIL to another thread; if that thread
    // then waited for a mutex still held here, neither could go on.
    std::string json;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A held tag is read in place: id3lib's copy of a tag frees what it copies wrongly.
      if (const ID3_Tag* tag = info_.GetID3Tag()) {
        json = cli::TagJsonOf(*tag);
      } else {
        // An empty tag stands in when none is held, so the properties that index this result still
        // get an object to index.
        json = cli::TagJsonOf(ID3_Tag());
      }
    }
    return JsonLoads(json);
  }

  // Changes the tag held in memory; the file gets the new value with the next Save(). The value is
  // turned into text before the mutex is taken, because the conversion can run Python code or
  // throw.
  void SetField(const std::string& name, const py::object& value) {
    std::string text;
    // An integer is written in decimal, so 7 and "7" set the same text. None leaves the text
    // empty.
    if (py::isinstance<py::int_>(value)) {
      text = py::str(value).cast<std::string>();
    } else if (!value.is_none()) {
      text = value.cast<std::string>();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ID3_Tag* tag = info_.GetID3Tag();
    if (tag == nullptr) throw py::value_error("no file is loaded");
    // Called only for its KeyError. With unknown names ruled out here, a false result from the
    // next call can be reported as bad UTF-8.
    FieldInfoOf(name);
    if (!cli::SetTagFieldByName(tag, name, text)) throw py::value_error("not valid UTF-8");
  }

 private:
  Path LoadedPath() const {
    if (!path_) throw py::value_error("no file is loaded: name the file to write");
    return *path_;
  }

  // Guards info_. It is not recursive, so a method that holds it must not call another method that
  // locks.
  std::mutex mutex_;
  CMp3Info info_;
  std::optional<Path> path_;
};

// ---- CZolID3Tag

class ZolID3Tag {
 public:
  void Load(const py::handle& path_object) {
    const Path path = PathOf(path_object);
    const bool opened = Unlocked(mutex_, [&] { return object_.LoadMp3(path.wide) == 1; });
    // The rest of the method only works out why the open failed, for the message.
    if (opened) return;
    // Looks for a dot in the last path component. Without a slash rfind() gives npos, and npos + 1
    // wraps to 0, so the search starts at the beginning. In "/a.b/song" the last slash is at 4 and
    // the search from 5 finds no dot, so the note is added; "song.mp3" gets none.
    const std::string extension_note =
        path.bytes.find('.', path.bytes.rfind('/') + 1) == std::string::npos
            ? " (a file name extension is needed)"
            : "";
    std::string reason = "not audio: the tag library does not read it" + extension_note;
    // A refusal named by the tag library is more exact, so it replaces the whole reason, the
    // extension note included.
    if (const char* refusal = id3tag_open_refusal(path.wide.c_str())) {
      reason = std::string("not readable: ") + refusal;
    }
    RaiseReadFailure(path, reason);
  }

  // The path is required here: unlike Mp3Info, this class does not remember the file it loaded.
  void Save(const py::handle& path_object) {
    const Path path = PathOf(path_object);
    const bool saved = Unlocked(mutex_, [&] { return object_.SaveMp3(path.wide, 0) == 1; });
    if (!saved) RaiseWriteFailure(path, "could not be written");
  }

  py::dict Header() {
    std::lock_guard<std::mutex> lock(mutex_);
    const _music_header_t* header = object_.GetMusicHeader();
    py::dict out;
    // The other figures are handed out whether or not this flag is true, so callers should look at
    // it first.
    out["valid"] = header->valid != 0;
    out["bit_rate"] = header->bit_rate;
    out["sample_rate"] = header->sample_rate;
    out["channels"] = header->channels;
    out["play_time"] = header->play_time;
    return out;
  }

  // Reads one field by its table entry. The getter returns a single integer type for both kinds of
  // field: for a number it is the value itself, for a text it is the address of a C string. Only
  // info.kind tells them apart, so it must be tested before the value is used.
  py::object Field(const std::string& name) {
    const fields::TagFieldInfo& info = FieldInfoOf(name);
    std::lock_guard<std::mutex> lock(mutex_);
    const id3tag_tag_t tag = object_.GetTagHandle();
    // None means that there is no tag at all, as opposed to an empty field, which gives 0 or "".
    if (tag == nullptr) return py::none();
    const id3tag_value_t value = info.get(tag);
    if (info.kind == fields::ValueKind::kNumber) return py::int_(static_cast<std::int64_t>(value));
    // The text is copied into a Python string while the mutex is still held, so the pointer is not
    // used after another thread could change the tag.
    return value == 0 ? py::str("") : Text(reinterpret_cast<const char*>(value));
  }

  py::dict Fields() {
    py::dict out;
    for (const fields::TagFieldInfo& info : fields::kTagFields) {
      // Field() locks for each name, so the mutex must not be held around this loop.
      out[py::str(std::string(info.name))] = Field(std::string(info.name));
    }
    return out;
  }

  void SetField(const std::string& name, const py::object& value) {
    const fields::TagFieldInfo& info = FieldInfoOf(name);
    std::string text;
    id3tag_value_t number = 0;
    // None clears the field: it becomes 0 for a number and "" for a text. The conversions come
    // before the lock because they can run Python code or throw.
    if (info.kind == fields::ValueKind::kNumber) {
      number = value.is_none() ? 0 : value.cast<id3tag_value_t>();
    } else if (!value.is_none()) {
      text = value.cast<std::string>();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const id3tag_tag_t tag = object_.GetTagHandle();
    if (tag == nullptr) throw py::value_error("no file with a tag is loaded");
    // Packs the value the way Field() unpacks it: a number as it is, a text as the address of its
    // characters. That address points into the local `text`, which must stay alive and unchanged
    // until the setter has returned.
    const id3tag_value_t given = info.kind == fields::ValueKind::kNumber
                                     ? number
                                     : reinterpret_cast<id3tag_value_t>(text.c_str());
    if (info.set(tag, given) != 1) {
      throw py::value_error("the tag library refused the value of " + name);
    }
  }

 private:
  std::mutex mutex_;
  CZolID3Tag object_;
};

// ---- CMp3Stream

struct StreamTag {
  // The kind is kept as a name, and the figures are copies, so a list taken from a stream stays
  // valid after that object loads another file.
  std::string kind;
  int version = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Copy of one stream problem. The detail keeps its raw bytes here and is decoded only when Python
// reads the property.
struct Problem {
  std::string kind;
  std::uint64_t offset = 0;
  std::string detail;
};

// Wraps one stream and its mutex. Load() replaces the figures without the GIL, and the bound
// properties fetch them one at a time through Read(), so two properties read in a row may belong
// to different files if another thread loads in between.
class Mp3Stream {
 public:
  void Load(const py::handle& path_object, bool fast) {
    const Path path = PathOf(path_object);
    const auto mode = fast ? CMp3Stream::Mode::kFast : CMp3Stream::Mode::kExact;
    // Filled inside the locked work, so that it describes this load; asking the stream afterwards
    // could give the answer for a file that another thread has loaded since.
    bool audio = false;
    const bool read = Unlocked(mutex_, [&] {
      const bool loaded = stream_.LoadMp3(path.wide, mode) == 1;
      audio = stream_.has_audio();
      return loaded;
    });
    // The read failure is tested first, so that an unreadable file is not reported as one without
    // audio.
    if (!read) RaiseReadFailure(path, "could not be read");
    if (!audio) RaiseReadFailure(path, "not audio: no MPEG audio frame found");
  }

  // Reads one figure under the object's mutex.
  template <typename Get>
  auto Read(Get&& get) {
    // The plain `auto` return type makes the result a copy, even if the getter returns a
    // reference, so nothing handed out points into the stream once the mutex is released. The
    // getter must not call Read() again, which would lock the same mutex twice.
    std::lock_guard<std::mutex> lock(mutex_);
    return get(static_cast<const CMp3Stream&>(stream_));
  }

  std::vector<StreamTag> Tags() {
    return Read([](const CMp3Stream& stream) {
      std::vector<StreamTag> tags;
      for (const CMp3Stream::Tag& tag : stream.tags()) {
        // The kind is turned into its name here, so Python code compares strings and not enum
        // numbers.
        tags.push_back(
            {zolmp3::cli::TagKindName(tag.kind), tag.version, tag.offset_bytes, tag.size_bytes});
      }
      return tags;
    });
  }

  std::vector<Problem> Problems() {
    return Read([](const CMp3Stream& stream) {
      std::vector<Problem> problems;
      for (const CMp3Stream::Problem& problem : stream.problems()) {
        problems.push_back(
            {CMp3Stream::ProblemName(problem.kind), problem.offset_bytes, problem.detail});
      }
      return problems;
    });
  }

 private:
  std::mutex mutex_;
  CMp3Stream stream_;
};

// ---- The tag library's files

class TagFile {
 public:
  // Opens the file at once, so an object that exists in Python started with an open handle. If the
  // open fails the constructor throws and the destructor does not run, which leaks nothing because
  // file_ is still null.
  explicit TagFile(const py::handle& path_object) : path_(PathOf(path_object)) {
    file_ = Unlocked(mutex_, [&] { return id3tag_open(path_.wide.c_str()); });
    if (file_ != nullptr) return;
    std::string reason = "not audio: the tag library does not read it";
    if (const char* refusal = id3tag_open_refusal(path_.wide.c_str())) {
      reason = std::string("not readable: ") + refusal;
    }
    RaiseReadFailure(path_, reason);
  }
  // Close() does nothing the second time, so an explicit close or the end of a `with` block can
  // come before this.
  ~TagFile() { Close(); }
  TagFile(const TagFile&) = delete;
  TagFile& operator=(const TagFile&) = delete;

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ != nullptr) id3tag_close(file_);
    // The null marks the object as closed: a later Close() skips the library call and Open()
    // raises.
    file_ = nullptr;
  }

  std::vector<py::str> GetProperty(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const id3tag_file_t file = Open();
    // The first call, without a buffer, only asks for the number of values; the second fills a
    // buffer of that size. Both run under one lock, so the count cannot change between them.
    const std::size_t count = id3tag_get_property(file, key.c_str(), nullptr, 0);
    std::vector<const char*> values(count);
    id3tag_get_property(file, key.c_str(), values.data(), values.size());
    std::vector<py::str> out;
    // The strings are copied to Python before the mutex is released, since the pointers come from
    // the library.
    for (const char* value : values) out.push_back(Text(value));
    return out;
  }

  void SetProperty(const std::string& key, const py::object& value) {
    std::vector<std::string> values;
    // A str must be tested before the loop, because it is iterable itself: "AB" would otherwise
    // become the two values "A" and "B". None leaves the list empty, which is how remove_property
    // clears a key.
    if (py::isinstance<py::str>(value)) {
      values.push_back(value.cast<std::string>());
    } else if (!value.is_none()) {
      for (const py::handle item : value) values.push_back(item.cast<std::string>());
    }
    // The pointers are collected only once `values` is complete. Taken while it was still growing,
    // they could dangle, as a reallocation moves the strings and short ones keep their characters
    // inside the object.
    std::vector<const char*> pointers;
    for (const std::string& text : values) pointers.push_back(text.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    if (id3tag_set_property(Open(), key.c_str(), pointers.data(), pointers.size()) != 1) {
      throw py::value_error("the tag library refused the field " + key +
                            " (a key is 1 to 255 printable ASCII bytes without '=')");
    }
  }

  void Strip() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Open() may throw while the lock is held; the guard releases it on the way out.
    id3tag_strip(Open());
  }

  void SetId3v2Version(int version) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id3tag_set_id3v2_version(Open(), version) != 1) {
      throw py::value_error("the ID3v2 version is 3, 4 or 0 (the file's own)");
    }
  }

  void SetId3v1Mode(const std::string& mode) {
    // -1 marks an unknown word, which works as long as the three library constants are not
    // negative. The word is checked before the handle, so a bad one is reported even on a closed
    // file.
    const int code = mode == "keep"     ? ID3TAG_ID3V1_KEEP
                     : mode == "write"  ? ID3TAG_ID3V1_WRITE
                     : mode == "remove" ? ID3TAG_ID3V1_REMOVE
                                        : -1;
    if (code < 0) throw py::value_error("the ID3v1 mode is keep, write or remove");
    std::lock_guard<std::mutex> lock(mutex_);
    id3tag_set_id3v1_mode(Open(), code);
  }

  void Save() {
    std::string problem;
    const bool saved = Unlocked(mutex_, [&] {
      // Open() may throw here without the GIL. That is allowed because py::value_error is a plain
      // C++ exception that sets the Python error only when it is translated, after unwinding has
      // taken the GIL back.
      const id3tag_file_t file = Open();
      const bool done = id3tag_save(file) == 1;
      if (!done) {
        // The problem text is copied inside the locked work, before another thread can use the
        // same handle; the failure itself is raised later, with the GIL held.
        if (const char* text = id3tag_save_problem(file)) problem = text;
      }
      return done;
    });
    if (!saved) {
      RaiseWriteFailure(
          path_, problem.empty() ? "could not be written" : "could not be written: " + problem);
    }
  }

  py::list Pictures() {
    std::lock_guard<std::mutex> lock(mutex_);
    const id3tag_tag_t tag = id3tag_get_tag(Open());
    py::list out;
    const std::size_t count = id3tag_picture_count(tag);
    // The count and the indexes are used under one lock, so no picture can be added or removed
    // while the list is built.
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t size = 0;
      const std::uint8_t* data = id3tag_picture_data(tag, i, &size);
      py::dict picture;
      picture["type"] = id3tag_picture_type(tag, i);
      const char* mime = id3tag_picture_mime_type(tag, i);
      // A null text from the library becomes "", so the keys of each picture are present and hold
      // strings.
      picture["mime_type"] = Text(mime != nullptr ? mime : "");
      const char* description = id3tag_picture_description(tag, i);
      picture["description"] = Text(description != nullptr ? description : "");
      // The size is forced to 0 when there is no data: Python given a null pointer and a size of n
      // would return n uninitialized bytes. Otherwise the picture is copied and outlives the
      // handle.
      picture["data"] = py::bytes(reinterpret_cast<const char*>(data), data != nullptr ? size : 0);
      out.append(picture);
    }
    return out;
  }

  void AddPicture(const py::bytes& data, const std::string& mime_type, int type,
                  const std::string& description) {
    // Copies the picture out of the Python object before the lock. The size is passed on
    // separately, so zero bytes inside the image do not cut it short.
    const std::string bytes = data;
    std::lock_guard<std::mutex> lock(mutex_);
    const id3tag_tag_t tag = id3tag_get_tag(Open());
    if (id3tag_add_picture(tag, type, mime_type.c_str(), description.c_str(),
                           reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           bytes.size()) != 1) {
      throw py::value_error(
          "the tag library refused the picture (the format holds none, or "
          "not of this type or MIME type)");
    }
  }

  void RemovePictures() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id3tag_remove_pictures(id3tag_get_tag(Open())) != 1) {
      throw py::value_error("the format holds no pictures");
    }
  }

  py::dict Header() {
    std::lock_guard<std::mutex> lock(mutex_);
    const id3tag_header_t header = id3tag_get_header(Open());
    py::dict out;
    // Without a header the dict is empty, unlike ZolID3Tag::Header(), which fills its keys in
    // every case.
    if (header == nullptr) return out;
    out["bit_rate"] = id3tag_header_bit_rate(header);
    out["sample_rate"] = id3tag_header_sample_rate(header);
    out["channels"] = id3tag_header_channels(header);
    out["play_time"] = id3tag_header_play_time(header);
    out["length_ms"] = id3tag_header_length_ms(header);
    return out;
  }

 private:
  // Opens nothing: it returns the handle or raises if the object was closed. It does not lock, so
  // the caller must hold mutex_ and keep it for as long as it uses the handle.
  id3tag_file_t Open() const {
    if (file_ == nullptr) throw py::value_error("the file is closed");
    return file_;
  }

  // Guards file_ and what the library keeps behind it. path_ does not change after construction
  // and is read without it.
  std::mutex mutex_;
  Path path_;
  id3tag_file_t file_ = nullptr;
};

// Needs no mutex, since the call shares no object: it works on its own copy of the path and on C++
// arguments, so several threads can read files at the same time.
py::object ReadRecord(const py::handle& path_object, const std::string& engine, bool fast) {
  const Path path = PathOf(path_object);
  std::optional<std::string> line;
  {
    // Only the work on the file runs without the GIL; the inner block ends before Python objects
    // are built or errors raised.
    py::gil_scoped_release release;
    line = cli::JsonLineOfFile(path.bytes, engine, fast);
  }
  // No line means that the engine and mode were not accepted; a file that fails still gives a
  // line, with its error in it. With fast set, the message speaks of fast even if the engine name
  // is the unknown part.
  if (!line) {
    throw py::value_error(fast ? "fast is a mode of the stream: engine auto or stream"
                               : "engine is one of auto, stream, mp3, tag");
  }
  return py::module_::import("json").attr("loads")(py::str(*line));
}

}  // namespace
}  // namespace zolmp3::python

// Binds the wrappers above, not the library's own classes, so that Python reaches the C++ objects
// only through methods that lock.
PYBIND11_MODULE(_zolmp3info, module) {
  using namespace zolmp3::python;
  module.doc() = "MP3 stream figures and ID3 tags: the classes of libzolmp3info";

  // Files that are not audio, or that could not be read or written for a reason that is no
  // errno; the OSError subclasses carry the others.
  module.attr("Error") = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "zolmp3info.Error", "A file that is not audio, or could not be read or written",
      PyExc_Exception, nullptr));

  module.def("read_record", &ReadRecord, py::arg("path"), py::arg("engine") = "auto",
             py::arg("fast") = false,
             "The zolmp3info tool's JSON object of the file (--json, --engine ENGINE, --fast) "
             "as a dict; a file that fails gives {'path', 'error', 'detail'}");

  // The tag and text_frames properties each build and parse the JSON anew, so a program that needs
  // them often should keep the result. What they return is a copy: editing it does not change the
  // tag, set_field does.
  py::class_<Mp3Info>(module, "Mp3Info", "CMp3Info: the MP3 record and the ID3 tag (id3lib)")
      .def(py::init([](const py::object& path) {
             // The wrapper is created in place behind a pointer, since its mutex can be neither
             // copied nor moved. If Load() raises, the pointer frees it and no half-loaded object
             // reaches Python.
             auto info = std::make_unique<Mp3Info>();
             if (!path.is_none()) info->Load(path);
             return info;
           }),
           py::arg("path") = py::none())
      .def("load", &Mp3Info::Load, py::arg("path"))
      .def("save", &Mp3Info::Save, py::arg("path") = py::none())
      .def_property_readonly("header_source", &Mp3Info::HeaderSource)
      .def_property_readonly("record", &Mp3Info::Record)
      .def_property_readonly("tag", [](Mp3Info& self) { return py::object(self.TagJson()["tag"]); })
      .def_property_readonly(
          "text_frames", [](Mp3Info& self) { return py::object(self.TagJson()["text_frames"]); })
      .def("set_field", &Mp3Info::SetField, py::arg("name"), py::arg("value"));

  py::class_<ZolID3Tag>(module, "ZolID3Tag", "CZolID3Tag: the music header and seven fields")
      .def(py::init([](const py::object& path) {
             // Without a path the object starts empty; get_field then depends on whether the
             // library object already has a tag handle.
             auto tag = std::make_unique<ZolID3Tag>();
             if (!path.is_none()) tag->Load(path);
             return tag;
           }),
           py::arg("path") = py::none())
      .def("load", &ZolID3Tag::Load, py::arg("path"))
      .def("save", &ZolID3Tag::Save, py::arg("path"))
      .def_property_readonly("header", &ZolID3Tag::Header)
      .def_property_readonly("fields", &ZolID3Tag::Fields)
      .def("get_field", &ZolID3Tag::Field, py::arg("name"))
      .def("set_field", &ZolID3Tag::SetField, py::arg("name"), py::arg("value"));

  // No constructor is bound, so Python code gets these objects from Mp3Stream.tags and cannot make
  // its own; the fields are read-only.
  py::class_<StreamTag>(module, "StreamTag", "A tag found around the frames")
      .def_readonly("kind", &StreamTag::kind)
      .def_readonly("version", &StreamTag::version)
      .def_readonly("offset", &StreamTag::offset)
      .def_readonly("size", &StreamTag::size)
      .def("__repr__", [](const StreamTag& tag) {
        return "StreamTag(kind=" + tag.kind + ", version=" + std::to_string(tag.version) +
               ", offset=" + std::to_string(tag.offset) + ", size=" + std::to_string(tag.size) +
               ")";
      });
  // The detail goes through Text() and not def_readonly, whose strict decoding would raise on
  // bytes that are not valid UTF-8.
  py::class_<Problem>(module, "Problem", "A problem of the stream at a byte offset")
      .def_readonly("kind", &Problem::kind)
      .def_readonly("offset", &Problem::offset)
      .def_property_readonly("detail", [](const Problem& problem) { return Text(problem.detail); })
      .def("__repr__", [](const Problem& problem) {
        // Formatted by Python's own str.format, so that !r quotes and escapes the texts as Python
        // does.
        return py::str("Problem(kind={!r}, offset={}, detail={!r})")
            .format(problem.kind, problem.offset, Text(problem.detail));
      });

  using S = const CMp3Stream&;
  // The getters below run with both the GIL and the mutex held, so they may build Python objects
  // directly. Names go through OptionalText(), which gives None for a null or empty one. `fast` is
  // keyword-only, so a call must spell out fast=True.
  py::class_<Mp3Stream>(module, "Mp3Stream", "CMp3Stream: the measured MPEG stream")
      .def(py::init([](const py::object& path, bool fast) {
             auto stream = std::make_unique<Mp3Stream>();
             if (!path.is_none()) stream->Load(path, fast);
             return stream;
           }),
           py::arg("path") = py::none(), py::kw_only(), py::arg("fast") = false)
      .def("load", &Mp3Stream::Load, py::arg("path"), py::kw_only(), py::arg("fast") = false)
      .def_property_readonly("has_audio",
                             [](Mp3Stream& s) { return s.Read([](S m) { return m.has_audio(); }); })
      .def_property_readonly("mode",
                             [](Mp3Stream& s) {
                               return s.Read([](S m) {
                                 return m.mode() == CMp3Stream::Mode::kFast ? "fast" : "exact";
                               });
                             })
      .def_property_readonly(
          "frames_counted",
          [](Mp3Stream& s) { return s.Read([](S m) { return m.frames_counted(); }); })
      .def_property_readonly(
          "mpeg_version",
          [](Mp3Stream& s) {
            return s.Read(
                [](S m) { return OptionalText(zolmp3::cli::StreamVersionName(m.mpeg_version())); });
          })
      .def_property_readonly("layer",
                             [](Mp3Stream& s) { return s.Read([](S m) { return m.layer(); }); })
      .def_property_readonly(
          "channel_mode",
          [](Mp3Stream& s) {
            return s.Read([](S m) {
              return OptionalText(zolmp3::cli::StreamChannelModeName(m.channel_mode()));
            });
          })
      .def_property_readonly("channels",
                             [](Mp3Stream& s) { return s.Read([](S m) { return m.channels(); }); })
      .def_property_readonly(
          "sample_rate",
          [](Mp3Stream& s) { return s.Read([](S m) { return m.sample_rate_hz(); }); })
      .def_property_readonly(
          "samples_per_frame",
          [](Mp3Stream& s) { return s.Read([](S m) { return m.samples_per_frame(); }); })
      .def_property_readonly(
          "frames", [](Mp3Stream& s) { return s.Read([](S m) { return m.frame_count(); }); })
      .def_property_readonly(
          "bit_rate",
          [](Mp3Stream& s) { return s.Read([](S m) { return m.average_bit_rate_bps(); }); })
      .def_property_readonly(
          "bit_rate_mode",
          [](Mp3Stream& s) {
            return s.Read(
                [](S m) { return OptionalText(zolmp3::cli::BitRateModeName(m.bit_rate_mode())); });
          })
      .def_property_readonly("vbr_header",
                             [](Mp3Stream& s) {
                               return s.Read([](S m) {
                                 return OptionalText(zolmp3::cli::VbrHeaderName(m.vbr_header()));
                               });
                             })
      .def_property_readonly(
          "vbr_header_frames",
          [](Mp3Stream& s) { return s.Read([](S m) { return m.vbr_header_frame_count(); }); })
      .def_property_readonly(
          "vbr_header_bytes",
          [](Mp3Stream& s) { return s.Read([](S m) { return m.vbr_header_byte_count(); }); })
      .def_property_readonly(
          "has_lame_tag", [](Mp3Stream& s) { return s.Read([](S m) { return m.has_lame_tag(); }); })
      .def_property_readonly("encoder",
                             [](Mp3Stream& s) {
                               // OptionalText() copies the characters within this expression, so
                               // the pointer is not needed after the lock ends.
                               return s.Read([](S m) { return OptionalText(m.encoder().c_str()); });
                             })
      .def_property_readonly("encoder_delay",
                             [](Mp3Stream& s) {
                               // A negative count means that the delay is not known and becomes
                               // None; 0 is a real value and stays 0, so Python code should
                               // compare with None and not test for truth.
                               return s.Read([](S m) {
                                 return m.encoder_delay_samples() < 0
                                            ? py::object(py::none())
                                            : py::object(py::int_(m.encoder_delay_samples()));
                               });
                             })
      .def_property_readonly("encoder_padding",
                             [](Mp3Stream& s) {
                               // Same rule as for the delay: -1 gives None, 0 gives 0.
                               return s.Read([](S m) {
                                 return m.encoder_padding_samples() < 0
                                            ? py::object(py::none())
                                            : py::object(py::int_(m.encoder_padding_samples()));
                               });
                             })
      .def_property_readonly(
          "lame_tag_crc_ok",
          [](Mp3Stream& s) { return s.Read([](S m) { return m.lame_tag_crc_ok(); }); })
      .def_property_readonly(
          "samples", [](Mp3Stream& s) { return s.Read([](S m) { return m.sample_count(); }); })
      .def_property_readonly(
          "duration", [](Mp3Stream& s) { return s.Read([](S m) { return m.duration_seconds(); }); })
      .def_property_readonly("gapless",
                             [](Mp3Stream& s) { return s.Read([](S m) { return m.gapless(); }); })
      .def_property_readonly(
          "audio_offset",
          [](Mp3Stream& s) { return s.Read([](S m) { return m.audio_offset_bytes(); }); })
      .def_property_readonly(
          "audio_length",
          [](Mp3Stream& s) { return s.Read([](S m) { return m.audio_length_bytes(); }); })
      .def_property_readonly("tags", &Mp3Stream::Tags)
      .def_property_readonly("problems", &Mp3Stream::Problems);

  // The path is required, as there is no empty state to load into later. As a context manager the
  // object returns itself and closes at the end of the block; it does not save, so changes need a
  // save() before that. __exit__ returns None, which lets an exception from the block pass on.
  py::class_<TagFile>(module, "TagFile",
                      "A file opened by the tag library: named fields, pictures, strip, save")
      .def(py::init<const py::handle&>(), py::arg("path"))
      .def("close", &TagFile::Close)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](TagFile& self, const py::args&) { self.Close(); })
      .def("get_property", &TagFile::GetProperty, py::arg("key"))
      .def("set_property", &TagFile::SetProperty, py::arg("key"), py::arg("values"))
      .def(
          "remove_property",
          [](TagFile& self, const std::string& key) { self.SetProperty(key, py::none()); },
          py::arg("key"))
      .def("strip", &TagFile::Strip)
      .def("set_id3v2_version", &TagFile::SetId3v2Version, py::arg("version"))
      .def("set_id3v1_mode", &TagFile::SetId3v1Mode, py::arg("mode"))
      .def("save", &TagFile::Save)
      .def_property_readonly("header", &TagFile::Header)
      .def_property_readonly("pictures", &TagFile::Pictures)
      .def("add_picture", &TagFile::AddPicture, py::arg("data"), py::arg("mime_type"),
           py::arg("type") = 3, py::arg("description") = "")
      .def("remove_pictures", &TagFile::RemovePictures);
}
