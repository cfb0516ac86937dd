// The names people read for ID3v2 frame ids ("TPOS" is the disc number), one table for every
// output that shows a frame.
#ifndef ZOLMP3INFO_CLI_FRAME_NAMES_H
#define ZOLMP3INFO_CLI_FRAME_NAMES_H

#include <string>
#include <string_view>

#include "record.h"

namespace zolmp3::cli {

// The name of an ID3v2.3 or 2.4 frame id ("disc number" for "TPOS"); empty for an id the table
// does not know.
std::string_view FrameName(std::string_view id);

// How a text frame is labelled in the text output: its name, the description of a comment in
// parentheses ("comment (iTunNORM)"), the description itself for a user text frame (TXXX); an
// id without a name as it stands. `verbose` adds the raw id: "disc number [TPOS]".
std::string FrameLabel(const Field& frame, bool verbose);

}  // namespace zolmp3::cli

#endif
