/** @file zol_id3tag.h
 * @brief zol_id3tag: the tag library behind CZolID3Tag, a C interface over TagLib
 * (libzol_id3tag.so.1). Every function reports failure by its return value (null or 0) and
 * never throws. */
#ifndef ZOL_ID3TAG_H
#define ZOL_ID3TAG_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "zolmp3info_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** An open file: opaque; null means "none". A file handle holds what the open read (format,
 * tag fields, audio figures); it keeps no file descriptor open between calls. The caller owns
 * it and releases it with id3tag_close(). A tag or header handle belongs to the file handle it
 * came from and is valid until that file is closed.
 * Different handles may be used on different threads at once; one handle (with the tag and
 * header handles of its file) on one thread at a time. */
typedef struct id3tag_file* id3tag_file_t;
/** A file's tag (id3tag_get_tag()): opaque, owned by its file handle, valid until that file is
 * closed; never freed by the caller. */
typedef struct id3tag_tag* id3tag_tag_t;
/** A file's audio figures (id3tag_get_header()): opaque, owned by its file handle, valid until
 * that file is closed; never freed by the caller. */
typedef struct id3tag_header* id3tag_header_t;

/** One field value: a pointer to a NUL-terminated UTF-8 string owned by the tag handle (title,
 * artist, album, comment, genre) or the number itself (year, track). A string handed out stays
 * valid until its file is closed, even after its field is set again.
 *
 * The text form of a field that holds several values (artist, genre: ID3v2 TPE1 and TCON with
 * several strings, Vorbis comments with several ARTIST or GENRE keys, APE items with several
 * values) is the values joined with " / " (space, slash, space), e.g. "Rock / Pop". The setters
 * of these two fields split their text on " / " back into values (empty parts dropped); a text
 * equal to the field's present text form keeps the values as they are, so a single value that
 * itself contains " / " survives a save or a copy between two files holding it. The values
 * are written as separate values into ID3v2.4 tags, Vorbis comments and APE tags; into an
 * ID3v2.3 tag, which holds one string a frame, several artists are joined with "/" and several
 * genres become ID3v1 genre references ("(17)(13)", a genre without a number as text behind
 * them); an ID3v1 tag takes the first genre; other
 * formats (MP4, ASF, RIFF INFO) take the text form as one value. */
typedef intptr_t id3tag_value_t;

/** 1 selects accurate reading of audio figures for the opens that follow, in every thread; other
 * values are accepted and change nothing. Returns 1. The setting is the process's, for every
 * thread; safe from any thread. */
ZOLMP3INFO_EXPORT int id3tag_set_option(int option);

/** Reads a file of any format TagLib reads, found by extension and by content; a read-only file
 * opens too (its save then gives 0). A file named as MPEG audio (.mp3, .mp2, .mp1, .mpga, .aac)
 * opens also where TagLib finds no frame in it but a frame header that the next one confirms,
 * or that ends the audio, lies within 64 KiB behind its leading ID3v2 tags: Layer I without
 * CRC, free format, a file of one frame. Null for a null path, one that is not valid Unicode, a
 * missing or unreadable file, anything but a regular file (a directory, FIFO or device is never
 * opened, so the call never blocks), a file TagLib does not recognise, or one whose structures
 * nest too deep for TagLib to read safely (see id3tag_open_refusal). `path` is NUL-terminated
 * UTF-32 (wchar_t), converted to UTF-8 for the file system whatever the process locale. The
 * caller owns the handle returned and releases it with id3tag_close(). */
ZOLMP3INFO_EXPORT id3tag_file_t id3tag_open(const wchar_t* path);
/** Why id3tag_open gives null for the file at `path` now, when the library knows more than that
 * it cannot read it: a static English text for messages, such as "structure nested deeper than
 * 32 levels" (chapter frames in an ID3v2 tag, or MP4 atoms, nested past what the library reads
 * safely; such a file is never opened or written). Null when the file opens or there is no
 * such reason. Opens the file for the check and keeps nothing. */
ZOLMP3INFO_EXPORT const char* id3tag_open_refusal(const wchar_t* path);

/** id3tag_open of a file the caller has open already, so that reading it does not open it
 * again. `fd` is a descriptor of it open for reading, `path` its name: the extension of `path`
 * picks the format as for id3tag_open, and id3tag_save later writes the file at `path`
 * (opening it then). The descriptor stays the caller's: the library reads it by position only
 * (its file offset is neither used nor moved), uses it during this call alone and never closes
 * it, so the caller may close it as soon as the call returns. Null in the cases id3tag_open
 * gives null, and for a negative descriptor, one not open for reading, or one of anything but a
 * regular file. `refusal`, when not null, is set to what id3tag_open_refusal would say of the
 * file (null when it opens or there is no such reason), without the second open that would
 * take. */
ZOLMP3INFO_EXPORT id3tag_file_t id3tag_open_fd(int fd, const wchar_t* path, const char** refusal);

/** Releases the file and every handle and string obtained from it, which dangle from then on;
 * the file on disk is not touched. 1, or 0 for a null file. */
ZOLMP3INFO_EXPORT int id3tag_close(id3tag_file_t file);

/** The file's tag, created empty when the format can hold one and the file has none; null only
 * for a format without tags. */
ZOLMP3INFO_EXPORT id3tag_tag_t id3tag_get_tag(id3tag_file_t file);

/** The file's audio figures; null when the library has none (and for a null file). The handle
 * belongs to `file`, valid until it is closed; its figures are those the open read. Those of an
 * MPEG stream that TagLib finds no frame in come from the first confirmed frame header (see
 * id3tag_open): its bit rate (free format: the rate its distance to the next header gives),
 * sampling frequency and channels, and the bytes from it to the tags behind the audio at that
 * rate. */
ZOLMP3INFO_EXPORT id3tag_header_t id3tag_get_header(id3tag_file_t file);

/** Writes the fields whose value now differs from the file's (as read at the open or written by
 * the last successful save), and the named fields set by id3tag_set_property (after the strip
 * asked for by id3tag_strip, at the versions id3tag_set_id3v2_version and id3tag_set_id3v1_mode
 * chose), into the file's present content; every other field and frame is left as it is. An MPEG
 * file keeps its ID3v2 version (2.3 stays 2.3, else 2.4), and gains no ID3v1 or APE tag it did not
 * have; the ones it has receive the changed fields. The content is written so: a copy is made next
 * to the file, changed, flushed to disk and renamed over it (mode kept; through a symlink its
 * target is replaced). Audio data is kept byte for byte. 1 on success; 0 leaves the file as it was:
 * a file without write permission bits, a failed read or write, a file that is no longer of the
 * format it was opened as or now nests too deep, a named field no tag of the format can hold
 * (id3tag_save_problem says which). */
ZOLMP3INFO_EXPORT int id3tag_save(id3tag_file_t file);

/** @{ */
/** The seven fields: a title, b artist, c album, d year, e comment, f track, g genre.
 * A getter returns the field's value (see id3tag_value_t: a string owned by the tag handle, or
 * the number itself); an empty text field is an empty string, a missing number 0; 0 for a null
 * tag.
 * The comment is the ID3v2 comment frame without a description (MPEG, AIFF; an MPEG file
 * without one: its APE, then its ID3v1 comment; other formats: their plain comment); a described
 * comment (iTunNORM, iTunSMPB, ...) is never read or written as this field. The year is the
 * number of a recording date: a full date ("2019-05-04", or ID3v2.3 TYER with TDAT) is kept
 * while the year is set to the year it has, and replaced by the year alone when set to another
 * one. A copy of the year from one file into another carries the number only, so it brings no
 * month or day along. */
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_a(id3tag_tag_t tag);
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_b(id3tag_tag_t tag);
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_c(id3tag_tag_t tag);
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_d(id3tag_tag_t tag);
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_e(id3tag_tag_t tag);
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_f(id3tag_tag_t tag);
ZOLMP3INFO_EXPORT id3tag_value_t id3tag_get_field_g(id3tag_tag_t tag);
/** @} */

/** @{ */
/** Setters of the seven fields (a title, b artist, c album, d year, e comment, f track, g
 * genre), in the tag handle only: id3tag_save() writes them into the file. Setters copy what
 * they are given (text as a `const char*` to NUL-terminated UTF-8 cast to id3tag_value_t, a
 * year or track as the number); a null text pointer empties the field, and an empty
 * field's value is removed (the plain comment only: other comment frames stay). A value equal
 * to the field's present one is no change. Return 1 on success, 0 (field unchanged) for a null
 * tag, malformed UTF-8, or a year or track outside 0..4294967295. */
ZOLMP3INFO_EXPORT int id3tag_set_field_a(id3tag_tag_t tag, id3tag_value_t value);
ZOLMP3INFO_EXPORT int id3tag_set_field_b(id3tag_tag_t tag, id3tag_value_t value);
ZOLMP3INFO_EXPORT int id3tag_set_field_c(id3tag_tag_t tag, id3tag_value_t value);
ZOLMP3INFO_EXPORT int id3tag_set_field_d(id3tag_tag_t tag, id3tag_value_t value);
ZOLMP3INFO_EXPORT int id3tag_set_field_e(id3tag_tag_t tag, id3tag_value_t value);
ZOLMP3INFO_EXPORT int id3tag_set_field_f(id3tag_tag_t tag, id3tag_value_t value);
ZOLMP3INFO_EXPORT int id3tag_set_field_g(id3tag_tag_t tag, id3tag_value_t value);
/** @} */

/** Frees what the library keeps that no open handle needs; open handles stay usable. The library
 * keeps nothing outside its handles, so this has nothing to do. Returns 1. */
ZOLMP3INFO_EXPORT int id3tag_cleanup(void);

/** Removes the temporary files of the saves in progress and makes every later save fail.
 * Async-signal-safe: for the handler of a signal that ends the process (the library installs
 * no handler itself). Safe from any thread; never fails. */
ZOLMP3INFO_EXPORT void id3tag_remove_temporaries(void);

/** @{ */
/** Figures of a header handle: the playing time in whole seconds, the bit rate in bits per
 * second, the sampling frequency in hertz, the channel count; 0 for a null handle and for a
 * figure the file does not give. */
ZOLMP3INFO_EXPORT uint32_t id3tag_header_play_time(id3tag_header_t h);
ZOLMP3INFO_EXPORT uint32_t id3tag_header_bit_rate(id3tag_header_t h);
ZOLMP3INFO_EXPORT uint32_t id3tag_header_sample_rate(id3tag_header_t h);
ZOLMP3INFO_EXPORT uint32_t id3tag_header_channels(id3tag_header_t h);
/** @} */

/** The length in milliseconds that the whole seconds of id3tag_header_play_time are cut from;
 * 0 for a null handle and for a file that gives no length. */
ZOLMP3INFO_EXPORT uint64_t id3tag_header_length_ms(id3tag_header_t h);

/* Pictures (cover art) of a file, by the tag handle: ID3v2 APIC frames (MPEG, WAV, AIFF,
 * TrueAudio), FLAC picture blocks, Xiph METADATA_BLOCK_PICTURE comments (Ogg Vorbis, Opus, Speex,
 * Ogg FLAC), MP4 covr items, APEv2 "Cover Art (...)" binary items (APE, WavPack, Musepack, an
 * MPEG file's APE tag) and ASF WM/Picture attributes, in the order the file holds them (MPEG:
 * the ID3v2 tag's first). The list is the one the open read, as changed since by
 * id3tag_add_picture and id3tag_remove_pictures; id3tag_save writes the changes together with the
 * changed fields, and the rest of the file stays as the save leaves it for the fields.
 * A picture's type is the ID3v2 picture type, 0..20 (0 other, 3 front cover, 4 back cover, ...;
 * FLAC, Xiph and ASF use the same numbers, APEv2 names the type in the item's key, MP4 has no
 * type and reads as 3). Its MIME type is the file's; where the format stores none (APEv2, an MP4
 * cover of no known format) it is the one the bytes' signature names ("image/jpeg",
 * "image/png", "image/gif", "image/webp", "image/bmp", "image/tiff"), else "". Strings are
 * NUL-terminated UTF-8. Every pointer handed out is owned by the file handle and stays valid
 * until the file is closed, even after the picture is removed. */

/** The number of pictures; 0 for a null tag. */
ZOLMP3INFO_EXPORT size_t id3tag_picture_count(id3tag_tag_t tag);
/** Picture `index` (0 .. count - 1): its type, or -1 for a null tag or an index past the end. */
ZOLMP3INFO_EXPORT int id3tag_picture_type(id3tag_tag_t tag, size_t index);
/** @{ */
/** Its MIME type and description; null for a null tag or an index past the end. */
ZOLMP3INFO_EXPORT const char* id3tag_picture_mime_type(id3tag_tag_t tag, size_t index);
ZOLMP3INFO_EXPORT const char* id3tag_picture_description(id3tag_tag_t tag, size_t index);
/** @} */
/** Its bytes, with their count in `*size` (when `size` is not null); null and 0 for a null tag
 * or an index past the end. */
ZOLMP3INFO_EXPORT const uint8_t* id3tag_picture_data(id3tag_tag_t tag, size_t index, size_t* size);
/** Adds a picture behind the others (the bytes, MIME type and description are copied). 1 on
 * success; 0 (nothing changed) for a null tag, a format that holds no pictures (tracker
 * modules), a type outside 0..20, a MIME type that is empty or not printable ASCII, a
 * description that is not UTF-8 (null is empty), no bytes, more than 16 MiB in all (the size of
 * a FLAC picture block), or an MP4 file and a MIME type other than image/jpeg, image/png,
 * image/bmp or image/gif (MP4 keeps neither type nor description). An APEv2 tag holds one
 * picture of each type: the new one takes the place of one of its type. Into an MPEG file the
 * picture goes into the ID3v2 tag (created when there is none). */
ZOLMP3INFO_EXPORT int id3tag_add_picture(id3tag_tag_t tag, int type, const char* mime_type,
                                         const char* description, const uint8_t* data, size_t size);
/** Removes every picture, from every tag of the file; the pictures added since the last save
 * too. 1 on success; 0 for a null tag or a format that holds no pictures. */
ZOLMP3INFO_EXPORT int id3tag_remove_pictures(id3tag_tag_t tag);

/* Named fields, tag removal and the tag versions a save writes.
 * A field is named by TagLib's property name, in any case: TITLE, ARTIST, ALBUM, ALBUMARTIST,
 * DATE, TRACKNUMBER ("3" or "3/12"), DISCNUMBER, GENRE, COMMENT, COMPOSER, BPM, LYRICS,
 * COMPILATION, ... (TagLib's list), or a free name, written as a TXXX frame in an ID3v2 tag,
 * a Vorbis comment key, an APE item or an MP4 freeform item. "TXXX:NAME" is NAME, written in an
 * ID3v2 tag as a TXXX frame described NAME in the case given whatever TagLib calls NAME (MOOD
 * alone would be TMOO). A key is 1 to 255 bytes of printable ASCII (0x20..0x7D) without '='.
 * COMMENT is the comment without a description, as field e. A field may hold several values. */

/** What a save does with an MPEG file's ID3v1 tag: keep it where there is one (the default),
 * write one (from the ID3v2 tag's values, which also replace those of one the file has), or
 * remove it. */
enum { ID3TAG_ID3V1_KEEP = 0, ID3TAG_ID3V1_WRITE = 1, ID3TAG_ID3V1_REMOVE = 2 };

/** Sets field `key` to the `count` UTF-8 strings at `values` (copied), for the next save; a count
 * of 0 (values may then be null) removes the field. Setting a key again replaces what was set
 * before. The save writes the values into every tag of the file that holds fields of that kind
 * (an MPEG file: its ID3v2 tag, created where there is none, and the APE and ID3v1 tags it has;
 * an ID3v1 tag takes the seven fields of id3tag_get_field_a..g only) and leaves every other
 * field, frame and picture as it is. 1 on success; 0 (nothing set) for a null file, a key that
 * is not valid, a null value or one that is not valid UTF-8. */
ZOLMP3INFO_EXPORT int id3tag_set_property(id3tag_file_t file, const char* key,
                                          const char* const* values, size_t count);

/** The values of field `key`: those set by id3tag_set_property since the last save, else the
 * file's own, read from it at this call (an MPEG file: its ID3v2 tag, else its APE, else its
 * ID3v1 tag). Stores up to `capacity` pointers to NUL-terminated UTF-8 strings owned by the file
 * handle (valid until it is closed) at `values` (may be null when capacity is 0) and returns how
 * many values there are; 0 also for a null file, a key that is not valid, or a file that can no
 * longer be read. */
ZOLMP3INFO_EXPORT size_t id3tag_get_property(id3tag_file_t file, const char* key,
                                             const char** values, size_t capacity);

/** Makes the next save remove every tag of the file, pictures included, before it writes the
 * fields set (so a file with nothing set after this keeps no tag). 1, or 0 for a null file. */
ZOLMP3INFO_EXPORT int id3tag_strip(id3tag_file_t file);

/** The ID3v2 version the next save writes (MPEG, WAV, AIFF and TrueAudio files): 3 or 4, or 0
 * for the file's own (2.3 stays 2.3, anything else and a new tag 2.4). Frames that ID3v2.3 has
 * no form for are dropped by a save as 2.3. 1, or 0 (unchanged) for a null file or another
 * version. */
ZOLMP3INFO_EXPORT int id3tag_set_id3v2_version(id3tag_file_t file, int version);

/** The ID3v1 mode of the next save (ID3TAG_ID3V1_KEEP, _WRITE or _REMOVE; MPEG files only).
 * 1, or 0 (unchanged) for a null file or another mode. */
ZOLMP3INFO_EXPORT int id3tag_set_id3v1_mode(id3tag_file_t file, int mode);

/** After id3tag_save gave 0: a short English text saying why, where the library knows more than
 * that the save failed (such as "the format holds no field named KEY"), owned by the file handle
 * and valid until its next save or close; null otherwise. A successful save clears the fields
 * set, the strip and the versions chosen, and the field getters (a to g) then give the values
 * written. */
ZOLMP3INFO_EXPORT const char* id3tag_save_problem(id3tag_file_t file);

#ifdef __cplusplus
}
#endif

#endif
