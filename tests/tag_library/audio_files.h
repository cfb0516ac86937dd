// Real audio files made at test time with sox, lame and twolame, and the byte range of each
// file's audio data (everything that is not tag or container metadata).
#ifndef ZOLMP3INFO_TESTS_ZOL_ID3TAG_AUDIO_FILES_H
#define ZOLMP3INFO_TESTS_ZOL_ID3TAG_AUDIO_FILES_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zolmp3::test {

// How the audio data of a format is found, for byte-for-byte comparisons across a save.
enum class AudioLayout {
  kMpeg,  // between a leading ID3v2 tag and a trailing ID3v1 tag
  kFlac,  // behind the last metadata block
  kRiff,  // the payload of the "data" chunk (WAV)
  kAiff,  // the payload of the "SSND" chunk
  kOgg,   // every packet but the comment header (a save renumbers pages, packets stay)
};

struct AudioFormat {
  std::string name;     // also the file's extension
  std::string tools;    // the programs the command needs, space separated
  std::string command;  // shell command; {out} is the file made, {wav} a scratch WAV file
  std::uint32_t sample_rate;
  std::uint32_t channels;
  std::uint32_t play_time;  // whole seconds
  std::uint32_t bit_rate;   // bits per second; 0 when the encoder or TagLib's averaging decides
  AudioLayout layout;
};

// WAV, FLAC, Ogg Vorbis, AIFF (sox), MP3 (lame), MPEG Layer II (twolame).
const std::vector<AudioFormat>& AudioFormats();
const AudioFormat& AudioFormatNamed(const std::string& name);

// The file of `format`, made once per process in a shared temporary directory; nothing when a
// tool is missing or failed. Callers copy it before changing it.
std::optional<std::filesystem::path> MadeAudioFile(const AudioFormat& format);

// A copy of `source` named `name` in `dir`.
std::filesystem::path CopyInto(const TempDir& dir, const std::filesystem::path& source,
                               const std::string& name);

// The audio data of `bytes` as laid out by `layout`; empty when it cannot be found.
Bytes AudioData(AudioLayout layout, const Bytes& bytes);

}  // namespace zolmp3::test

#endif
