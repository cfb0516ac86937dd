/// @file zolmp3info_saves.h
/// @brief Saves in progress, for hosts that end on a signal.
#ifndef ZOLMP3INFO_SAVES_H
#define ZOLMP3INFO_SAVES_H

#include "zolmp3info_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/// A save writes the new version of a file into a hidden temporary file beside it
/// (".NAME.zoltmp-XXXXXX") and renames that over the file. This removes the temporaries of the
/// saves in progress of both classes (CMp3Info and CZolID3Tag) and makes every later save fail,
/// so that a process ended by a signal leaves none behind. Async-signal-safe: call it from the
/// host's handler of SIGINT, SIGTERM or SIGHUP before the process ends. The library installs no
/// handler itself. A temporary that a killed process leaves anyway is removed by a later save of
/// the same file once it is an hour old. Safe from any thread; never fails.
ZOLMP3INFO_EXPORT void zolmp3info_remove_save_temporaries(void);

#ifdef __cplusplus
}
#endif

#endif
