// Helpers for the tests of the zol_id3tag C interface.
#ifndef ZOLMP3INFO_TESTS_ZOL_ID3TAG_LIBRARY_TEST_H
#define ZOLMP3INFO_TESTS_ZOL_ID3TAG_LIBRARY_TEST_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fixtures.h"
#include "zol_id3tag.h"

namespace zolmp3::test {

struct FileCloser {
  void operator()(id3tag_file* file) const { id3tag_close(file); }
};
using OpenFile = std::unique_ptr<id3tag_file, FileCloser>;

inline OpenFile Open(const std::filesystem::path& path) {
  return OpenFile(id3tag_open(Wide(path).c_str()));
}

// A text field's value as a string; "<null>" for a null pointer.
inline std::string Text(id3tag_value_t value) {
  const char* text = reinterpret_cast<const char*>(value);
  return text == nullptr ? "<null>" : std::string(text);
}

inline id3tag_value_t TextValue(const std::string& text) {
  return reinterpret_cast<id3tag_value_t>(text.c_str());
}

// The seven fields, in the order of the getters a to g.
struct TagFields {
  std::string title;
  std::string artist;
  std::string album;
  std::uint32_t year = 0;
  std::string comment;
  std::uint32_t track = 0;
  std::string genre;
};

inline TagFields ReadFields(id3tag_tag_t tag) {
  return {Text(id3tag_get_field_a(tag)), Text(id3tag_get_field_b(tag)),
          Text(id3tag_get_field_c(tag)), static_cast<std::uint32_t>(id3tag_get_field_d(tag)),
          Text(id3tag_get_field_e(tag)), static_cast<std::uint32_t>(id3tag_get_field_f(tag)),
          Text(id3tag_get_field_g(tag))};
}

// Sets all seven; the strings are copied by the setters.
inline void WriteFields(id3tag_tag_t tag, const TagFields& fields) {
  id3tag_set_field_a(tag, TextValue(fields.title));
  id3tag_set_field_b(tag, TextValue(fields.artist));
  id3tag_set_field_c(tag, TextValue(fields.album));
  id3tag_set_field_d(tag, static_cast<id3tag_value_t>(fields.year));
  id3tag_set_field_e(tag, TextValue(fields.comment));
  id3tag_set_field_f(tag, static_cast<id3tag_value_t>(fields.track));
  id3tag_set_field_g(tag, TextValue(fields.genre));
}

}  // namespace zolmp3::test

#endif
