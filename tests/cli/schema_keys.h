// The keys of a file's JSON object as the README's schema table lists them, in their order:
// the same for every engine.
#ifndef ZOLMP3INFO_TESTS_CLI_SCHEMA_KEYS_H
#define ZOLMP3INFO_TESTS_CLI_SCHEMA_KEYS_H

#include <string>
#include <vector>

namespace zolmp3::test {

inline const std::vector<std::string>& SchemaKeys() {
  static const std::vector<std::string> keys = {
      "path",          "engine",          "source",
      "mode",          "mpeg_version",    "layer",
      "channel_mode",  "channels",        "sample_rate",
      "bit_rate",      "bit_rate_mode",   "vbr_header",
      "frames",        "frames_counted",  "encoder",
      "encoder_delay", "encoder_padding", "lame_tag_crc_ok",
      "samples",       "gapless",         "duration",
      "play_time",     "audio_offset",    "audio_length",
      "tags",          "problems",        "tag",
      "pictures",      "text_frames"};
  return keys;
}

// The keys of "tag".
inline const std::vector<std::string>& TagKeys() {
  static const std::vector<std::string> keys = {"title", "artist",      "album", "year",
                                                "track", "track_total", "genre", "comment"};
  return keys;
}

}  // namespace zolmp3::test

#endif
