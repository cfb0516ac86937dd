// The tool's work once the options are parsed: copy a tag, walk the paths, write and read each
// file, print the results.
#ifndef ZOLMP3INFO_CLI_APP_H
#define ZOLMP3INFO_CLI_APP_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edit.h"
#include "output.h"
#include "pictures.h"
#include "record.h"

namespace zolmp3::cli {

struct Options {
  std::vector<std::string> paths;
  Engine engine = Engine::kAuto;
  OutputStyle output;  // text, --json, --csv or --format
  bool fast = false;   // CMp3Stream's fast mode
  bool check = false;  // only files with stream problems are printed
  unsigned jobs = 1;
  bool progress = true;
  bool follow_symlinks = false;  // the walk follows links out of the trees given too
  EditPlan edits;                // --set, --remove, --strip, --id3v2-version, --id3v1
  std::optional<std::pair<std::string, std::string>> copy_tag;
  PictureOptions pictures;  // --picture, --remove-pictures, --extract-pictures
};

class SignalStop;

// Exit status: 0 when every file was read (and written), 1 when some file failed (or, with
// `check`, had a problem). With `stop`, a signal stops the run between files, and output is
// written under its lock.
int RunTool(const Options& options, SignalStop* stop = nullptr);

}  // namespace zolmp3::cli

#endif
