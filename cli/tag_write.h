// --copy-tag: a tag copied through CZolID3Tag.
#ifndef ZOLMP3INFO_CLI_TAG_WRITE_H
#define ZOLMP3INFO_CLI_TAG_WRITE_H

#include <string>

#include "record.h"

namespace zolmp3::cli {

// Copies the seven fields of `source` into `target` through CZolID3Tag (LoadMp3 of the source,
// SaveMp3 into the target), when the target's content is audio (CheckAudioContent). The result
// is an ok record for the target, or a failed record for whichever file was at fault.
Record CopyTag(const std::string& source, const std::string& target);

}  // namespace zolmp3::cli

#endif
