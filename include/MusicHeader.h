/// @file MusicHeader.h
/// @brief The compact record of an audio stream's figures that CZolID3Tag hands to its host.
#ifndef ZOLMP3INFO_MUSICHEADER_H
#define ZOLMP3INFO_MUSICHEADER_H

#include <stdint.h>

/// Plain record with natural alignment: 20 bytes, `bit_rate` at offset 4. Hosts compiled against
/// this layout read it directly, so its size and field order never change. A plain value: copy
/// it freely; it owns nothing.
typedef struct _music_header_t {
  unsigned char valid;   ///< 1 when the last load put figures into the record
  uint32_t bit_rate;     ///< bits per second
  uint32_t sample_rate;  ///< hertz
  uint32_t channels;     ///< 1 single channel, 2 dual channel or stereo, 0 otherwise
  uint32_t play_time;    ///< whole seconds
} _music_header_t;

#endif
