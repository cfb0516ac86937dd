// What a header step did with the last header, for steps built over the two.
#ifndef ZOLMP3INFO_SCAN_HEADER_SKIP_H
#define ZOLMP3INFO_SCAN_HEADER_SKIP_H

namespace zolmp3::scan {

// Whether the header step just skipped the header it was given because no frame confirms it:
// the decoder then searches on one byte behind that header, and must not decode its frame.
// `context` is the run's context, as a header step is given it.
bool SkippedLastHeader(const void* context);

}  // namespace zolmp3::scan

#endif
