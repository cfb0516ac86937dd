/* zol_id3tag.h alone, from C: open, read a field and the figures, close. */
#include <zol_id3tag.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  size_t n = strlen(argv[1]);
  wchar_t* path = calloc(n + 1, sizeof(wchar_t));
  if (path == NULL || mbstowcs(path, argv[1], n + 1) != n) return 2; /* ASCII sample path */
  id3tag_file_t file = id3tag_open(path);
  free(path);
  if (file == NULL) return 1;
  const char* artist = (const char*)id3tag_get_field_b(id3tag_get_tag(file));
  uint32_t rate = id3tag_header_sample_rate(id3tag_get_header(file));
  printf("zol_id3tag.h: %u Hz, artist \"%s\"\n", (unsigned)rate, artist ? artist : "");
  int ok = rate > 0 && artist != NULL && artist[0] != '\0';
  return id3tag_close(file) == 1 && ok ? 0 : 1;
}
