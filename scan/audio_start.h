// Where a file's audio starts for the scan and the content check.
#ifndef ZOLMP3INFO_SCAN_AUDIO_START_H
#define ZOLMP3INFO_SCAN_AUDIO_START_H

#include <cstdint>

#include "platform/file_services.h"

namespace zolmp3::scan {

// The offset of the first byte behind the ID3v2 tags that start the file. A tag that claims to
// run past the end of the file is not skipped: its bytes may well be audio.
std::uint64_t AudioStart(const platform::ReadOnlyFile& file);

}  // namespace zolmp3::scan

#endif
