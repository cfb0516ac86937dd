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
  Failure failure = Failure::kNone;  // set for a directory or name that could not be looked at
  std::string detail;                // why, where known: "path too long", "I/O error"
  bool empty_directory = false;      // a directory argument below which no file was wanted
  bool outside_link = false;         // a symbolic link out of the trees given, not followed
  bool link_to_directory = false;    // ... that leads to a directory
};

struct WalkOptions {
  bool follow_symlinks = false;  // also links that lead out of the trees given
};

// Each argument in the order given. A directory (symlinks followed) becomes the files below it,
// at any depth, that `wanted` accepts, sorted by their path bytes; names starting with '.' are
// skipped. A directory reached twice (a symlink loop, or two links to one place) is walked
// once. A directory that cannot be listed, and a name below one that cannot be looked at for
// another reason than being gone (a path longer than the system takes, an I/O error), is an
// item with kNotReadable: nothing is skipped without a word. A symbolic link below a directory
// argument whose target lies outside every directory argument (both resolved by realpath) is
// not followed unless `options` says so: it is an item marked `outside_link` when it leads to a
// directory or `wanted` accepts its name, and left out otherwise. A directory argument that
// gives no item is itself one, marked `empty_directory`. Anything that is not a directory
// (a symlink named as an argument too) is kept as it stands, for the reader to judge.
std::vector<WalkItem> ExpandPaths(const std::vector<std::string>& arguments,
                                  const std::function<bool(std::string_view path)>& wanted,
                                  const WalkOptions& options = {});

// Whether any argument is a directory (symlinks followed): only then is the number of files
// unknown before the walk.
bool NamesADirectory(const std::vector<std::string>& arguments);

}  // namespace zolmp3::cli

#endif
