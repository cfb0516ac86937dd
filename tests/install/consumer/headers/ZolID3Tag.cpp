// ZolID3Tag.h alone: the class and the tag library's handle it hands out, read through the
// tag library's own functions (zol_id3tag.h comes with the header).
#include <ZolID3Tag.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string path = argv[1];
  CZolID3Tag tag;
  if (tag.LoadMp3(std::wstring(path.begin(), path.end())) != 1) return 1;
  const _music_header_t* music = tag.GetMusicHeader();
  const auto* title = reinterpret_cast<const char*>(id3tag_get_field_a(tag.GetTagHandle()));
  std::printf("ZolID3Tag.h: %u Hz, title \"%s\"\n", music->sample_rate, title ? title : "");
  return music->valid == 1 && title != nullptr && std::strlen(title) > 0 ? 0 : 1;
}
