// The frame-header scan: runs libmad's synchronous decoder over a file in chunks of 65535 bytes
// and copies what it reports about frame headers into a caller's record.
#ifndef ZOLMP3INFO_SCAN_HEADER_SCAN_H
#define ZOLMP3INFO_SCAN_HEADER_SCAN_H

#include <id3/globals.h>
#include <mad.h>

#include <cstdint>
#include <string>

#include "MusicHeader.h"
#include "platform/file_services.h"

namespace zolmp3::scan {

inline constexpr std::uint32_t kScanBufferSize = 65535;

// A header step: the decoder's header callback, given the run's context (a ScanContext*).
using HeaderStep = enum mad_flow (*)(void* context, struct mad_header const* header);

// Both steps take only the headers that a frame confirms (header_confirm.h: the next frame's
// header follows at the frame's length, or the frame ends the audio); any other header the
// decoder reports is skipped as if it had not been found, and the decoder searches on.
//
// Fills a _music_header_t; runs on to the end for free-format streams and for CRC-protected
// streams whose frames do not set the private bit, reading their headers only (no frame's audio
// is decoded).
// Of the frames behind a protected one that repeat its header, each followed by another, the
// step sees only the last: the decoder would report each, a frame would confirm each, and each
// would give the same figures.
enum mad_flow ScanMusicHeader(void* context, struct mad_header const* header);
// The same step taking every header the decoder reports, one by one.
enum mad_flow ScanMusicHeaderEveryFrame(void* context, struct mad_header const* header);
// Fills an Mp3_Headerinfo from the first confirmed header and stops.
enum mad_flow ScanHeaderInfo(void* context, struct mad_header const* header);

// Runs the scan with `step` writing into `record` (a _music_header_t for ScanMusicHeader, an
// Mp3_Headerinfo for ScanHeaderInfo). False when the file cannot be opened for reading; the
// record is then untouched.
bool RunHeaderScan(const std::wstring& path, HeaderStep step, void* record);

// The same over a file the caller holds open (read from its start; its read position is left
// anywhere), so that a caller that reads it again opens it once.
void RunHeaderScan(platform::ReadOnlyFile& file, HeaderStep step, void* record);

// Typed forms of the runs.
inline bool RunHeaderScan(const std::wstring& path, _music_header_t* record) {
  return RunHeaderScan(path, &ScanMusicHeader, record);
}
inline void RunHeaderScan(platform::ReadOnlyFile& file, _music_header_t* record) {
  RunHeaderScan(file, &ScanMusicHeader, record);
}
inline bool RunHeaderScan(const std::wstring& path, Mp3_Headerinfo* record) {
  return RunHeaderScan(path, &ScanHeaderInfo, record);
}

}  // namespace zolmp3::scan

#endif
