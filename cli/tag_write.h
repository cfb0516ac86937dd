// Tag writes: --set through CMp3Info, --copy-tag through CZolID3Tag.
#ifndef ZOLMP3INFO_CLI_TAG_WRITE_H
#define ZOLMP3INFO_CLI_TAG_WRITE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"
#include "record.h"

namespace zolmp3::cli {

struct Assignment {
  TagField field;
  std::string value;  // UTF-8; empty removes the field
};

// "FIELD=VALUE" with one of the seven names. The value must be UTF-8; a year is digits, a
// track is "N" or "N/M". On failure `error` says what is wrong, for a usage message.
std::optional<Assignment> ParseAssignment(std::string_view text, std::string* error);

// Loads the MP3 file with CMp3Info, changes the fields in its tag and writes the tag back with
// SaveMp3 into the same file. Only files with an MPEG audio extension whose content is MPEG
// audio (CheckMpegContent) are written; a file without write permission bits is never written.
// Returns
// kNone on success, else why nothing was written (`detail` may say more).
Failure WriteFields(const std::string& path, const std::wstring& wide,
                    const std::vector<Assignment>& assignments, std::string* detail);

// Copies the seven fields of `source` into `target` through CZolID3Tag (LoadMp3 of the source,
// SaveMp3 into the target), when the target's content is audio (CheckAudioContent). The result
// is an ok record for the target, or a failed record for whichever file was at fault.
Record CopyTag(const std::string& source, const std::string& target);

}  // namespace zolmp3::cli

#endif
