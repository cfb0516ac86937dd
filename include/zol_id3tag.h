/* zol_id3tag: the tag library behind CZolID3Tag, a C interface over TagLib. */
#ifndef ZOL_ID3TAG_H
#define ZOL_ID3TAG_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "zolmp3info_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles; null means "none". A tag or header handle belongs to the file handle it came
 * from and is valid until that file is closed. */
typedef struct id3tag_file* id3tag_file_t;
typedef struct id3tag_tag* id3tag_tag_t;
typedef struct id3tag_header* id3tag_header_t;

/* One field value: a pointer to a NUL-terminated UTF-8 string owned by the tag handle (title,
 * artist, album, comment, genre) or the number itself (year, track). */
typedef intptr_t id3tag_value_t;

/* 1 selects accurate reading of audio figures; other values are accepted and change nothing. */
ZOLMP3INFO_EXPORT int id3tag_set_option(int option);

/* Opens a file for reading and writing (a read-only file for reading only). Null when the file
 * is missing or not a format the library reads. */
ZOLMP3INFO_EXPORT id3tag_file_t id3tag_open(const wchar_t* path);
ZOLMP3INFO_EXPORT int id3tag_close(id3tag_file_t file);

/* The file's tag, created empty when the format can hold one and the file has none; null only
 * for a format without tags. */
ZOLMP3INFO_EXPORT id3tag_tag_t id3tag_get_tag(id3tag_file_t file);

/* The file's audio figures; null when the library has none. */
ZOLMP3INFO_EXPORT id3tag_header_t id3tag_get_header(id3tag_file_t file);

/* Writes the tag into the file atomically. Nonzero on success; 0 leaves the file as it was. */
ZOLMP3INFO_EXPORT int id3tag_save(id3tag_file_t file);

/* The seven fields: a title, b artist, c album, d year, e comment, f track, g genre. */
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_a(id3tag_tag_t tag);
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_b(id3tag_tag_t tag);
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_c(id3tag_tag_t tag);
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_d(id3tag_tag_t tag);
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_e(id3tag_tag_t tag);
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_f(id3tag_tag_t tag);
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_g(id3tag_tag_t tag);

/* Setters copy what they are given. Return 1 on success, 0 for a null tag. */
ZOLMP3INFO_EXPORT int id3tag_set_field_a(id3tag_tag_t tag, id3tag_value_t value);
ZOLMP3INFO_EXPORT int id3tag_set_field_b(id3tag_tag_t tag, id3tag_value_t value);
ZOLMP3INFO_EXPORT int id3tag_set_field_c(id3tag_tag_t tag, id3tag_value_t value);
ZOLMP3INFO_EXPORT int id3tag_set_field_d(id3tag_tag_t tag, id3tag_value_t value);
ZOLMP3INFO_EXPORT int id3tag_set_field_e(id3tag_tag_t tag, id3tag_value_t value);
ZOLMP3INFO_EXPORT int id3tag_set_field_f(id3tag_tag_t tag, id3tag_value_t value);
ZOLMP3INFO_EXPORT int id3tag_set_field_g(id3tag_tag_t tag, id3tag_value_t value);

/* Frees what the library keeps that no open handle needs; open handles stay usable. */
ZOLMP3INFO_EXPORT int id3tag_cleanup(void);

/* Figures of a header handle: whole seconds, bits per second, hertz, channel count. */
ZOLMP3INFO_EXPORT uint32_t id3tag_header_play_time(id3tag_header_t h);
ZOLMP3INFO_EXPORT uint32_t id3tag_header_bit_rate(id3tag_header_t h);
ZOLMP3INFO_EXPORT uint32_t id3tag_header_sample_rate(id3tag_header_t h);
ZOLMP3INFO_EXPORT uint32_t id3tag_header_channels(id3tag_header_t h);

#ifdef __cplusplus
}
#endif

#endif
