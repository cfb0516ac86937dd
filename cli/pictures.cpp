/*
 * Lists, changes and extracts the pictures in audio files through the tag library's handles, which
 * an OpenFile closes on every way out. PictureSummaries turns a tag into the summaries that
 * PictureText and PicturesJson print. WritePictures works from a PictureOptions whose picture
 * LoadPictureFile has filled in; it makes its checks before it opens the file and edits the tag
 * ahead of a single save. ExtractPictures names pictures with ExtractedName and stores them with
 * WriteNewFile, in a directory it does not make itself: PrepareExtractDirectory must have run.
 * Failures are returned as a Failure or false, with the reason in a string the caller passes.
 */
#include "pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "audio_content.h"
#include "engines.h"
#include "file_checks.h"
#include "image/picture_types.h"
#include "platform/file_services.h"

namespace zolmp3::cli {
namespace {

using Json = nlohmann::ordered_json;

// A FLAC picture block's payload, the most any format the tag library writes takes.
constexpr std::uint64_t kMaxPictureBytes = (std::uint64_t{1} << 24) - 1 - 32 - 255;

struct FileCloser {
  void operator()(id3tag_file* file) const { id3tag_close(file); }
};
using OpenFile = std::unique_ptr<id3tag_file, FileCloser>;

// A null pointer gives an empty view whatever `size` says, so the image functions are not handed a
// length without data.
image::ByteView View(const std::uint8_t* data, std::size_t size) {
  return image::ByteView{data, data == nullptr ? 0 : size};
}

struct MimeExtension {
  std::string_view mime_type;
  std::string_view extension;
};

constexpr MimeExtension kExtensions[] = {
    {"image/jpeg", "jpg"}, {"image/jpg", "jpg"},      {"image/pjpeg", "jpg"},
    {"image/png", "png"},  {"image/gif", "gif"},      {"image/webp", "webp"},
    {"image/bmp", "bmp"},  {"image/x-ms-bmp", "bmp"}, {"image/tiff", "tif"},
    {"-->", "url"},  // ID3v2: the data is a link to the picture
};

// Bytes of a file name that stay as they are: letters, digits, a few marks, and every byte of
// a multi-byte character (the name's own bytes, whatever they encode).
constexpr bool KeptInName(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
         c == '-' || c == '_' || c == '.' || c == ' ' || c == '(' || c == ')' || c == ',' ||
         c == '+' || c == '&' || c == '\'';
}

// The file's name without its folder and extension, as a safe name: other bytes as "_", no
// leading "." (no hidden file, no ".."), at most 200 bytes, cut before a character's
// continuation byte.
std::string SafeStem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot in first place starts the name, not an extension: "a/b.c.mp3" gives "b.c", but "a/.mp3"
  // stays ".mp3" and becomes "_.mp3" below.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  std::string stem;
  for (char c : name) stem += KeptInName(static_cast<unsigned char>(c)) ? c : '_';
  constexpr std::size_t kMaxStem = 200;
  if (stem.size() > kMaxStem) {
    // stem[cut] is the first byte to be dropped. If it continues a character, the cut moves back
    // to that character's lead byte: with a three-byte character at 198 to 200 the stem ends up
    // 198 bytes long, without half a character at its end.
    std::size_t cut = kMaxStem;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  // Comes after the cut, which can itself empty the stem when a long run of continuation bytes
  // takes it back to 0.
  if (stem.empty() || stem[0] == '.') stem.insert(stem.begin(), '_');
  return stem;
}

// Writes all of `data` into a new file `name` in the directory `dir_fd`; the name taken (with
// "-2", "-3", ... before the extension when it is in use) in `*taken`. 0, or an errno value.
int WriteNewFile(int dir_fd, const std::string& stem, const std::string& extension,
                 const std::uint8_t* data, std::size_t size, std::string* taken) {
  // The first attempt uses the plain name and attempt N adds "-N", so the last name tried ends in
  // "-1000"; if that is in use too, the result is EEXIST.
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::string name =
        stem + (attempt == 1 ? std::string() : "-" + std::to_string(attempt)) + "." + extension;
    // O_EXCL: never an existing file, nor through a symbolic link of that name.
    const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Only a name in use is worth another attempt; an error such as a full disk or missing
      // permission would come back for each name.
      if (errno == EEXIST) continue;
      return errno;
    }
    std::size_t done = 0;
    int error = 0;
    // write may take fewer bytes than asked, so the loop goes on from `done`. A call interrupted
    // by a signal is repeated. With a size of 0 the loop is skipped and the new file stays empty.
    while (done < size) {
      const ssize_t written = ::write(fd, data + done, size - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // A write that returns 0 sets no errno, so EIO stands in; otherwise `error` could stay 0
        // and a short file would pass as complete.
        error = written < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(written);
    }
    // Some file systems report a failed write only at close, so its result counts as well, but an
    // earlier write error is kept as the first cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    // The file was created by this call, so removing it leaves no partial picture behind and
    // touches nothing that was there before.
    if (error != 0) {
      ::unlinkat(dir_fd, name.c_str(), 0);
      return error;
    }
    *taken = name;
    return 0;
  }
  return EEXIST;
}

// Gives the specific reason when TagLibraryRefusal finds one and a general text otherwise, so
// `detail` is not left empty.
Failure OpenFailure(const std::wstring& wide, std::string* detail) {
  *detail = TagLibraryRefusal(wide);
  if (detail->empty()) *detail = "the tag library cannot open it";
  return Failure::kNotReadable;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::string_view ExtensionOfMimeType(std::string_view mime_type) {
  for (const MimeExtension& entry : kExtensions) {
    // The comparison ignores ASCII case, so "IMAGE/JPEG" also gives "jpg". An empty type matches
    // no entry and ends as "bin".
    if (image::EqualsIgnoringAsciiCase(entry.mime_type, mime_type)) return entry.extension;
  }
  return "bin";
}

std::string ExtractedName(std::string_view path, std::size_t index, int type,
                          std::string_view extension) {
  // A type number outside the known picture types is named "other" instead of being looked up,
  // since PictureTypeOf is called only for numbers that IsPictureType accepts.
  const std::string_view type_name =
      image::IsPictureType(type) ? image::PictureTypeOf(type).name : "other";
  return SafeStem(path) + "." + std::to_string(index + 1) + "." + std::string(type_name) + "." +
         std::string(extension);
}

// `options` is changed only after the last check, so a failed load leaves it as it was.
bool LoadPictureFile(const std::string& path, int type, PictureOptions* options,
                     std::string* error) {
  platform::ReadOnlyFile file = platform::ReadOnlyFile::OpenUtf8(path);
  if (!file.is_open()) {
    *error = "--picture " + path + ": cannot be read (missing, not a regular file or no access)";
    return false;
  }
  // Checked before the buffer is allocated, so a huge file costs no memory. The limit is 16777215
  // - 32 - 255 = 16776928 bytes, so a file of exactly 16 MiB is already too large.
  if (file.size_bytes() == 0 || file.size_bytes() > kMaxPictureBytes) {
    *error = "--picture " + path + ": " +
             (file.size_bytes() == 0 ? "empty" : "larger than a tag takes (16 MiB)");
    return false;
  }
  id3v2::Bytes bytes(static_cast<std::size_t>(file.size_bytes()));
  if (!file.ReadAt(0, bytes.data(), bytes.size())) {
    *error = "--picture " + path + ": read error";
    return false;
  }
  // The type comes from the bytes alone; a PNG file named "x.jpg" is added as a PNG.
  const std::string_view mime = image::SniffMimeType(id3v2::View(bytes));
  if (mime.empty()) {
    *error = "--picture " + path + ": not a JPEG, PNG, GIF, WebP, BMP or TIFF image";
    return false;
  }
  options->add = std::move(bytes);
  options->add_mime_type = std::string(mime);
  options->add_type = type;
  return true;
}

bool PrepareExtractDirectory(const std::string& dir, std::string* error) {
  // EEXIST is no failure yet, because the existing entry may be a directory; the stat below
  // decides. It follows symbolic links, so a link to a directory is accepted.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    *error = "--extract-pictures " + dir + ": cannot be made (" + ErrorText(errno) + ")";
    return false;
  }
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    *error = "--extract-pictures " + dir + ": not a directory";
    return false;
  }
  return true;
}

std::vector<PictureSummary> PictureSummaries(id3tag_tag_t tag) {
  std::vector<PictureSummary> pictures;
  const std::size_t count = id3tag_picture_count(tag);
  for (std::size_t i = 0; i < count; ++i) {
    PictureSummary picture;
    picture.type = id3tag_picture_type(tag, i);
    const char* mime = id3tag_picture_mime_type(tag, i);
    const char* description = id3tag_picture_description(tag, i);
    // The library may return null for a text; it becomes an empty string, which PictureText shows
    // as a missing MIME type or leaves out as a description.
    picture.mime_type = mime == nullptr ? "" : mime;
    picture.description = description == nullptr ? "" : description;
    std::size_t size = 0;
    const std::uint8_t* data = id3tag_picture_data(tag, i, &size);
    picture.size = size;
    // Width and height are set only when the image's size can be found; PictureText and
    // PicturesJson take a width of 0 as unknown.
    if (const auto dimensions = image::SizeOfImage(View(data, size))) {
      picture.width = dimensions->width;
      picture.height = dimensions->height;
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

std::vector<PictureSummary> ReadPictures(const std::wstring& wide) {
  const OpenFile file(id3tag_open(wide.c_str()));
  // A file that does not open looks the same to the caller as one without pictures.
  if (!file) return {};
  return PictureSummaries(id3tag_get_tag(file.get()));
}

void AddMpegPictures(CMp3Info& info, bool has_ape_tag, const std::wstring& wide, Record* record) {
  const ID3_Tag* tag = info.GetID3Tag();
  // The frame lookup covers only the ID3v2 tag, so an APE tag is reason enough to open the file.
  // The tag pointer may be null when there is no ID3v2 tag. If neither condition holds,
  // record->pictures is left untouched.
  if (has_ape_tag || (tag != nullptr && tag->Find(ID3FID_PICTURE) != nullptr)) {
    record->pictures = ReadPictures(wide);
  }
}

Failure WritePictures(const std::string& path, const std::wstring& wide,
                      const PictureOptions& options, std::string* detail) {
  // Both checks run before the file is opened for editing, and the first failure is returned with
  // its own detail.
  if (const Failure failure = CheckWritable(path, detail); failure != Failure::kNone) {
    return failure;
  }
  if (const Failure failure = CheckAudioContent(wide, detail); failure != Failure::kNone) {
    return failure;
  }
  const OpenFile file(id3tag_open(wide.c_str()));
  if (!file) return OpenFailure(wide, detail);
  id3tag_tag_t tag = id3tag_get_tag(file.get());
  // The removal runs only when asked for, and a result of 0 is taken to mean that the format has
  // no place for pictures. It precedes the add, so giving both options replaces the old pictures
  // with the new one.
  if (tag == nullptr || (options.remove && id3tag_remove_pictures(tag) == 0)) {
    *detail = "this format holds no pictures";
    return Failure::kNotWritten;
  }
  if (options.add) {
    const id3v2::Bytes& bytes = *options.add;
    if (id3tag_add_picture(tag, options.add_type, options.add_mime_type.c_str(), "", bytes.data(),
                           bytes.size()) == 0) {
      *detail =
          "the format cannot take this picture (an MP4 cover is a JPEG, PNG, GIF or BMP image)";
      return Failure::kNotWritten;
    }
  }
  // The edits above were made on the handle; each earlier return skips this save.
  if (id3tag_save(file.get()) == 0) {
    *detail = ReplaceRefusalOf(path);
    if (detail->empty()) *detail = "the tag library could not save it";
    return Failure::kNotWritten;
  }
  return Failure::kNone;
}

Failure ExtractPictures(const std::string& path, const std::wstring& wide, const std::string& dir,
                        std::vector<PictureSummary>* pictures, std::string* detail) {
  // The handle must outlive the loop below, which takes each picture's data from its tag.
  const OpenFile file(id3tag_open(wide.c_str()));
  if (!file) return OpenFailure(wide, detail);
  id3tag_tag_t tag = id3tag_get_tag(file.get());
  *pictures = PictureSummaries(tag);
  // Without pictures there is nothing to write, so the directory is not even opened and its state
  // cannot cause a failure.
  if (pictures->empty()) return Failure::kNone;
  // One descriptor serves all the pictures, so they land in the same directory even if its path is
  // renamed meanwhile.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    *detail = "pictures not extracted: " + dir + ": " + ErrorText(errno);
    return Failure::kNotWritten;
  }
  Failure failure = Failure::kNone;
  // The summaries are in the tag's order, so `i` picks the same picture in both.
  for (std::size_t i = 0; i < pictures->size(); ++i) {
    PictureSummary& picture = (*pictures)[i];
    std::size_t size = 0;
    const std::uint8_t* data = id3tag_picture_data(tag, i, &size);
    std::string_view extension = ExtensionOfMimeType(picture.mime_type);
    // The stated type is missing or unknown, so the bytes are asked instead; if they show no known
    // format either, the extension stays "bin".
    if (extension == "bin") {
      extension = ExtensionOfMimeType(image::SniffMimeType(View(data, size)));
    }
    const std::string name = ExtractedName(path, i, picture.type, extension);
    // Cuts the extension and its dot off again, since WriteNewFile puts its number between the
    // two: "b.1.other.jpg" loses 4 bytes, and a second file becomes "b.1.other-2.jpg".
    const std::string stem = name.substr(0, name.size() - extension.size() - 1);
    std::string taken;
    if (const int error = WriteNewFile(dir_fd, stem, std::string(extension), data, size, &taken);
        error != 0) {
      *detail = "picture " + std::to_string(i + 1) + " not extracted: " + ErrorText(error);
      // Stops at the first failure. Pictures already written stay in the directory with
      // extracted_to set; the failed one and those after it get no name.
      failure = Failure::kNotWritten;
      break;
    }
    picture.extracted_to = JoinPath(dir, taken);
  }
  ::close(dir_fd);
  return failure;
}

std::string PictureText(const PictureSummary& picture) {
  std::string text(image::IsPictureType(picture.type) ? image::PictureTypeOf(picture.type).label
                                                      : "other");
  text += ", " + (picture.mime_type.empty() ? std::string("no MIME type") : picture.mime_type);
  text += ", " + std::to_string(picture.size) + " bytes";
  // Width alone decides whether the size is shown, as in PicturesJson.
  if (picture.width > 0) {
    text += ", " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
  }
  if (!picture.description.empty()) text += ", \"" + picture.description + "\"";
  if (!picture.extracted_to.empty()) text += ", saved as " + picture.extracted_to;
  return text;
}

Json PicturesJson(const std::vector<PictureSummary>& pictures) {
  Json list = Json::array();
  for (const PictureSummary& picture : pictures) {
    const bool sized = picture.width > 0;
    // Unknown values are written as null so that the keys stay the same for every picture. An
    // unlisted type is named "other" but keeps its own number in "type".
    list.push_back(Json{
        {"type", picture.type},
        {"type_name",
         image::IsPictureType(picture.type) ? image::PictureTypeOf(picture.type).name : "other"},
        {"mime_type", picture.mime_type},
        {"description", picture.description},
        {"size", picture.size},
        {"width", sized ? Json(picture.width) : Json(nullptr)},
        {"height", sized ? Json(picture.height) : Json(nullptr)},
        {"extracted_to", picture.extracted_to.empty() ? Json(nullptr) : Json(picture.extracted_to)},
    });
  }
  return list;
}

}  // namespace zolmp3::cli
