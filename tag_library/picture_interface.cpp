// The C interface to a file's pictures (zol_id3tag.h), over the pictures its tag handle holds.
#include <cstring>
#include <optional>

#include "handles.h"
#include "pictures.h"
#include "text_codec.h"
#include "zol_id3tag.h"

namespace {

using zolmp3::tag_library::Picture;

const Picture* PictureAt(id3tag_tag_t tag, size_t index) {
  return tag == nullptr ? nullptr : tag->pictures.at(index);
}

// Runs `body`; an exception (allocation failure, anything out of TagLib) becomes `failure`, so
// that none crosses the C interface.
template <class Body>
int Guarded(Body body) noexcept {
  try {
    return body() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

size_t id3tag_picture_count(id3tag_tag_t tag) {
  return tag == nullptr ? 0 : tag->pictures.count();
}

int id3tag_picture_type(id3tag_tag_t tag, size_t index) {
  const Picture* picture = PictureAt(tag, index);
  return picture == nullptr ? -1 : picture->type;
}

const char* id3tag_picture_mime_type(id3tag_tag_t tag, size_t index) {
  const Picture* picture = PictureAt(tag, index);
  return picture == nullptr ? nullptr : picture->mime_type.c_str();
}

const char* id3tag_picture_description(id3tag_tag_t tag, size_t index) {
  const Picture* picture = PictureAt(tag, index);
  return picture == nullptr ? nullptr : picture->description.c_str();
}

const uint8_t* id3tag_picture_data(id3tag_tag_t tag, size_t index, size_t* size) {
  const Picture* picture = PictureAt(tag, index);
  if (size != nullptr) *size = picture == nullptr ? 0 : picture->data.size();
  if (picture == nullptr || picture->data.isEmpty()) return nullptr;
  return reinterpret_cast<const uint8_t*>(picture->data.data());
}

int id3tag_add_picture(id3tag_tag_t tag, int type, const char* mime_type, const char* description,
                       const uint8_t* data, size_t size) {
  if (tag == nullptr || mime_type == nullptr || data == nullptr || size == 0 ||
      size > zolmp3::tag_library::kMaxPictureBlockBytes) {
    return 0;
  }
  return Guarded([&] {
    // Only well-formed UTF-8 is taken; its text is stored as given.
    if (!zolmp3::tag_library::FromUtf8(description)) return false;
    Picture picture;
    picture.type = type;
    picture.mime_type = mime_type;
    picture.description = description == nullptr ? "" : description;
    picture.data =
        TagLib::ByteVector(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size));
    return tag->pictures.Add(std::move(picture));
  });
}

int id3tag_remove_pictures(id3tag_tag_t tag) {
  if (tag == nullptr || !tag->pictures.holds_pictures()) return 0;
  return Guarded([&] {
    tag->pictures.RemoveAll();
    return true;
  });
}

}  // extern "C"
