// The tag library's read calls on a file holding the input; the first byte picks the extension,
// and with its high bit set the named fields are read, changed and saved too (bit 0x40 strips
// every tag first, bit 0x20 asks for ID3v2.3).
#include <array>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "image/image_info.h"
#include "text/codec.h"
#include "zol_id3tag.h"

namespace {

using zolmp3::fuzz::Check;

// The order is part of the input format: the seed writer uses the same indexes, so moving an entry
// makes existing corpus files select another extension.
constexpr std::array<const char*, 7> kExtensions = {"mp3", "flac", "ogg", "wav",
                                                    "m4a", "aiff", "tta"};

// The null check must come first, because Check does not return on failure and the UTF-8 test
// reads the text.
void CheckText(id3tag_value_t value, const char* field) {
  const char* text = reinterpret_cast<const char*>(value);
  Check(text != nullptr, std::string("null text for field ") + field);
  Check(zolmp3::text::IsStrictUtf8(text), std::string("field ") + field + " is not UTF-8");
}

// Every value the file holds for `key` is UTF-8.
void CheckProperty(id3tag_file_t file, const char* key) {
  const char* values[4] = {};
  const std::size_t count = id3tag_get_property(file, key, values, 4);
  // Stops at the reported count and at the four slots, so a count above four does not read past
  // the array.
  for (std::size_t i = 0; i < count && i < 4; ++i)
    CheckText(reinterpret_cast<id3tag_value_t>(values[i]), key);
}

// Reads the fields as the file holds them, then strips, chooses versions, sets values and saves.
// The choices come from the byte that also picks the extension: 0xE1 is 225, and 225 % 7 = 1 gives
// flac, edits on, stripping, ID3v2.3 and ID3v1 mode 1.
void EditNamedFields(id3tag_file_t file, std::uint8_t choices) {
  for (const char* key : {"TITLE", "ARTIST", "COMMENT", "TXXX:Mood", "LYRICS"}) {
    CheckProperty(file, key);
  }
  if ((choices & 0x40) != 0) id3tag_strip(file);
  id3tag_set_id3v2_version(file, (choices & 0x20) != 0 ? 3 : 4);
  id3tag_set_id3v1_mode(file, choices & 0x3);
  const char* artists[] = {"One", "Two"};
  const char* title[] = {"Fuzz title"};
  Check(id3tag_set_property(file, "ARTIST", artists, 2) == 1, "ARTIST not taken");
  Check(id3tag_set_property(file, "TXXX:Mood", title, 1) == 1, "TXXX:Mood not taken");
  // A null list with a count of zero asks for the field's removal, and must be accepted even if
  // there was no comment.
  Check(id3tag_set_property(file, "COMMENT", nullptr, 0) == 1, "COMMENT removal not taken");
  // A save may be refused without counting as a failure. After a successful one the fields are
  // read again on the same handle, and checked for valid text only, not for the values set.
  if (id3tag_save(file) == 1) {
    CheckProperty(file, "ARTIST");
    CheckProperty(file, "TITLE");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no selector, and size - 1 below would wrap around.
  if (size == 0) return 0;
  const std::string name = std::string("input.") + kExtensions[data[0] % kExtensions.size()];
  const std::wstring path =
      zolmp3::fuzz::WidePath(zolmp3::fuzz::WriteScratchFile(name, data + 1, size - 1));

  id3tag_set_option(1);
  id3tag_file_t file = id3tag_open(path.c_str());
  // A null handle is an accepted outcome for arbitrary bytes, so the run just ends.
  if (file == nullptr) return 0;

  id3tag_tag_t tag = id3tag_get_tag(file);
  if (tag != nullptr) {
    CheckText(id3tag_get_field_a(tag), "a");
    CheckText(id3tag_get_field_b(tag), "b");
    CheckText(id3tag_get_field_c(tag), "c");
    (void)id3tag_get_field_d(tag);
    CheckText(id3tag_get_field_e(tag), "e");
    (void)id3tag_get_field_f(tag);
    CheckText(id3tag_get_field_g(tag), "g");
    // A second read hands out the same values.
    Check(std::strcmp(reinterpret_cast<const char*>(id3tag_get_field_a(tag)),
                      reinterpret_cast<const char*>(id3tag_get_field_a(tag))) == 0,
          "field a changed between two reads");
  }

  // Every picture: a type of the table, UTF-8 text, bytes whose headers the listing reads.
  for (std::size_t i = 0; i < id3tag_picture_count(tag); ++i) {
    const int type = id3tag_picture_type(tag, i);
    // ID3v2 defines picture types 0 to 20.
    Check(type >= 0 && type <= 20, "picture type out of range");
    const char* mime = id3tag_picture_mime_type(tag, i);
    const char* description = id3tag_picture_description(tag, i);
    Check(mime != nullptr && zolmp3::text::IsStrictUtf8(mime), "picture MIME type not UTF-8");
    Check(description != nullptr && zolmp3::text::IsStrictUtf8(description),
          "picture description not UTF-8");
    std::size_t bytes = 0;
    const std::uint8_t* picture = id3tag_picture_data(tag, i, &bytes);
    // Fails both for a null pointer with a size and for a pointer with size zero.
    Check((picture == nullptr) == (bytes == 0), "picture bytes and size disagree");
    (void)zolmp3::image::SizeOfImage(zolmp3::image::ByteView{picture, bytes});
  }
  // The count is the first index past the last picture. This also runs without pictures, where
  // index 0 must already give -1, and when tag is null.
  Check(id3tag_picture_type(tag, id3tag_picture_count(tag)) == -1, "picture past the end");
  // Editing waits until the tag and picture checks are done, so they see the file as it was
  // opened. The header is fetched afterwards, from the handle as edited.
  if ((data[0] & 0x80) != 0) EditNamedFields(file, data[0]);

  id3tag_header_t header = id3tag_get_header(file);
  if (header != nullptr) {
    (void)id3tag_header_play_time(header);
    (void)id3tag_header_bit_rate(header);
    (void)id3tag_header_sample_rate(header);
    (void)id3tag_header_channels(header);
    // Integer division cuts: 2999 ms must be reported as 2 seconds, not rounded to 3.
    Check(id3tag_header_length_ms(header) / 1000 == id3tag_header_play_time(header),
          "the whole seconds are not the milliseconds cut");
  }
  Check(id3tag_close(file) != 0, "close failed");
  id3tag_cleanup();
  return 0;
}
