// The scan's pure helpers over libmad's header values, for the scan and its tests.
#ifndef ZOLMP3INFO_SCAN_HEADER_CODES_H
#define ZOLMP3INFO_SCAN_HEADER_CODES_H

#include <cstdint>

namespace zolmp3::scan {

// Channel count for libmad's mode: 1 single channel, 2 dual/joint/stereo, 0 otherwise.
std::uint32_t ChannelsForMode(int mad_mode);
// id3lib's Mpeg_Layers code for libmad's layer.
int LayerCodeForLayer(int mad_layer);
// id3lib's Mp3_ChannelMode code for libmad's mode.
int ChannelModeCodeForMode(int mad_mode);
// File size over the byte rate, saturated at UINT32_MAX; 0 for a bit rate below 8.
std::uint32_t PlayTimeSeconds(std::uint64_t file_size_bytes, std::uint32_t bit_rate);

}  // namespace zolmp3::scan

#endif
