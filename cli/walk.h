// Turns the PATH arguments into the list of files to read.
#ifndef ZOLMP3INFO_CLI_WALK_H
#define ZOLMP3INFO_CLI_WALK_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"

namespace zolmp3::cli {

struct WalkItem {
  std::string path;                  // bytes, as given or joined from directory entries
  Failure failure = Failure::kNone;  // set for a directory that could not be listed
};

// Each argument in the order given. A directory (symlinks followed) becomes the files below it,
// at any depth, that `wanted` accepts, sorted by their path bytes; names starting with '.' are
// skipped. A directory reached twice (a symlink loop, or two links to one place) is walked
// once. A directory that cannot be listed is an item with kNotReadable. Anything that is not a
// directory is kept as it stands, for the reader to judge.
std::vector<WalkItem> ExpandPaths(const std::vector<std::string>& arguments,
                                  const std::function<bool(std::string_view path)>& wanted);

// Whether any argument is a directory (symlinks followed): only then is the number of files
// unknown before the walk.
bool NamesADirectory(const std::vector<std::string>& arguments);

}  // namespace zolmp3::cli

#endif
