#include "walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

namespace zolmp3::cli {
namespace {

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

using DirectoryId = std::pair<dev_t, ino_t>;

// A directory entry: its name and the type that the directory itself records (DT_UNKNOWN where
// the file system does not say).
struct Entry {
  std::string name;
  unsigned char type;
};

// The entries of one directory, without ".", ".." and hidden names; false when it cannot be
// listed.
bool ListDirectory(const std::string& dir, std::vector<Entry>* entries) {
  std::unique_ptr<DIR, DirClose> handle(::opendir(dir.c_str()));
  if (!handle) return false;
  while (const dirent* entry = ::readdir(handle.get())) {
    if (entry->d_name[0] != '.') entries->push_back(Entry{entry->d_name, entry->d_type});
  }
  return true;
}

// All wanted files below `root`, unsorted. An explicit stack keeps deep trees off the call
// stack; `visited` holds every directory already taken.
void CollectTree(const std::string& root, const std::function<bool(std::string_view)>& wanted,
                 std::set<DirectoryId>* visited, std::vector<WalkItem>* out) {
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    std::vector<Entry> entries;
    if (!ListDirectory(dir, &entries)) {
      out->push_back(WalkItem{dir, Failure::kNotReadable});
      continue;
    }
    const std::string prefix = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
    for (const Entry& entry : entries) {
      std::string path = prefix + entry.name;
      // A regular file needs no stat; links, directories (their identity) and unknown types do.
      struct stat info {};
      if (entry.type != DT_REG && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        if (visited->insert({info.st_dev, info.st_ino}).second) pending.push_back(std::move(path));
        continue;
      }
      // Files, and names that cannot be looked at (a dangling link), go by `wanted`.
      if (wanted(path)) out->push_back(WalkItem{std::move(path), Failure::kNone});
    }
  }
}

}  // namespace

bool NamesADirectory(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
    struct stat info {};
    return ::stat(argument.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  });
}

std::vector<WalkItem> ExpandPaths(const std::vector<std::string>& arguments,
                                  const std::function<bool(std::string_view)>& wanted) {
  std::vector<WalkItem> items;
  for (const std::string& argument : arguments) {
    struct stat info {};
    if (::stat(argument.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      items.push_back(WalkItem{argument, Failure::kNone});
      continue;
    }
    std::set<DirectoryId> visited{{info.st_dev, info.st_ino}};
    std::vector<WalkItem> tree;
    CollectTree(argument, wanted, &visited, &tree);
    std::sort(tree.begin(), tree.end(),
              [](const WalkItem& a, const WalkItem& b) { return a.path < b.path; });
    items.insert(items.end(), std::make_move_iterator(tree.begin()),
                 std::make_move_iterator(tree.end()));
  }
  return items;
}

}  // namespace zolmp3::cli
