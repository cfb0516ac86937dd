// ID3v2 tag bytes of every layout for the CMp3Info tests: compressed, unsynchronised and
// ID3v2.4 frames, extended headers and footers, built from raw parts.
#ifndef ZOLMP3INFO_TESTS_MP3INFO_TAG_BYTES_H
#define ZOLMP3INFO_TESTS_MP3INFO_TAG_BYTES_H

#include <id3/tag.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zolmp3::test {

Bytes BigEndian(std::uint32_t value, int bytes = 4);
Bytes Syncsafe(std::uint32_t value);
Bytes ZlibCompress(const Bytes& raw);
// Inserts 0x00 behind every 0xFF: a valid unsynchronisation of any bytes.
Bytes Unsynchronise(const Bytes& raw);
// A Latin-1 text frame's data: encoding byte 0, then the text.
Bytes TextData(const std::string& text);

// One frame: `id`, size in the version's layout (3-byte for 2, syncsafe for 4), flags (none for
// version 2), data.
Bytes RawFrame(int major, const std::string& id, const Bytes& data, std::uint8_t flag0 = 0,
               std::uint8_t flag1 = 0);
// An ID3v2.3 text frame stored compressed: the inflated size, then the zlib stream.
Bytes CompressedV3TextFrame(const std::string& id, const std::string& text);
// An ID3v2.4 text frame stored compressed with its data length indicator.
Bytes CompressedV4TextFrame(const std::string& id, const std::string& text);
// "ID3", version, flags, syncsafe size of `body`, body.
Bytes RawTag(int major, int minor, std::uint8_t flags, const Bytes& body);

// The text of the first frame `id` in `tag` (ISO-8859-1 bytes as stored, UTF-16 as UTF-8), or
// "<none>".
std::string FrameText(const ID3_Tag& tag, ID3_FrameID id);
// Sets the text of the first frame `id`, in ISO-8859-1; throws when there is none.
void SetFrameText(ID3_Tag* tag, ID3_FrameID id, const char* text);

// The meaningful bytes of id3lib's record: everything up to `original`, not the padding behind.
inline constexpr std::size_t kRecordBytes = offsetof(Mp3_Headerinfo, original) + 1;

// A fresh id3lib tag linked to `path` by name, as a host would read the file with id3lib alone.
std::unique_ptr<ID3_Tag> FreshTag(const std::filesystem::path& path);

// id3lib's record for the file at `path` as CMp3Info hands it out: id3lib's own (read as
// FreshTag reads it), with the four figures that id3lib works out of its first header
// (vbr_bitrate, framesize, frames, time) as its formulas mean them, computed here from first
// principles: a frame's bytes are its samples / 8 * bit rate / frequency in whole slots (4
// bytes in Layer I), the Xing bit rate is the average bytes per frame * 8 * frequency / samples
// cut to whole kbit/s, and frames and time are the audio's size over the frame length and over
// the byte rate, to the nearest. Throws when id3lib finds no header.
Mp3_Headerinfo IntendedRecord(const std::filesystem::path& path);

}  // namespace zolmp3::test

#endif
