#include "walk.h"

#include "file_checks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// The entries of one directory, without ".", ".." and hidden names; 0, or the errno of the
// failed open or read (a read error is not taken for the end of the listing).
int ListDirectory(const std::string& dir, std::vector<Entry>* entries) {
  std::unique_ptr<DIR, DirClose> handle(::opendir(dir.c_str()));
  if (!handle) return errno;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) return errno;
    if (entry->d_name[0] != '.') entries->push_back(Entry{entry->d_name, entry->d_type});
  }
}

// A name that stat cannot look at only because it leads nowhere (a dangling or looping link) is
// left to `wanted` and the reader; any other error is reported.
constexpr bool IsGone(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// The path with every symlink resolved; empty when it cannot be (a dangling or looping link).
std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool IsInside(const std::string& resolved, const std::vector<std::string>& roots) {
  return std::any_of(roots.begin(), roots.end(), [&resolved](const std::string& root) {
    if (resolved.compare(0, root.size(), root) != 0) return false;
    return resolved.size() == root.size() || root.back() == '/' || resolved[root.size()] == '/';
  });
}

bool IsLink(const std::string& path, unsigned char type) {
  if (type == DT_LNK) return true;
  struct stat info {};
  return type == DT_UNKNOWN && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

struct TreeRules {
  const std::function<bool(std::string_view)>& wanted;
  const WalkOptions& options;
  const std::vector<std::string>& real_roots;  // of every directory argument
};

// All wanted files below `root`, unsorted. An explicit stack keeps deep trees off the call
// stack; `visited` holds every directory already taken.
void CollectTree(const std::string& root, const TreeRules& rules, std::set<DirectoryId>* visited,
                 std::vector<WalkItem>* out) {
  const auto& wanted = rules.wanted;
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    std::vector<Entry> entries;
    if (const int error = ListDirectory(dir, &entries); error != 0) {
      out->push_back(
          WalkItem{dir, Failure::kNotReadable, error == EACCES ? std::string() : ErrorText(error)});
      continue;
    }
    const std::string prefix = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
    for (const Entry& entry : entries) {
      std::string path = prefix + entry.name;
      // A regular file needs no stat; links, directories (their identity) and unknown types do.
      struct stat info {};
      if (entry.type != DT_REG) {
        // A link out of the trees given is not followed: run as root over a user's folder, a
        // link to a system file would otherwise have it written. One that leads nowhere is
        // left to the checks below.
        if (!rules.options.follow_symlinks && IsLink(path, entry.type)) {
          const std::string resolved = RealPath(path);
          if (!resolved.empty() && !IsInside(resolved, rules.real_roots)) {
            const bool directory = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            if (directory || wanted(path)) {
              WalkItem item{std::move(path), Failure::kNone, {}};
              item.outside_link = true;
              item.link_to_directory = directory;
              out->push_back(std::move(item));
            }
            continue;
          }
        }
        if (::stat(path.c_str(), &info) != 0 && !IsGone(errno)) {
          // A directory deeper than the system's path limit lands here too.
          std::string detail = ErrorText(errno);
          if (entry.type == DT_DIR) detail = "directory not walked: " + detail;
          out->push_back(WalkItem{std::move(path), Failure::kNotReadable, std::move(detail)});
          continue;
        }
        if (S_ISDIR(info.st_mode)) {
          if (visited->insert({info.st_dev, info.st_ino}).second) {
            pending.push_back(std::move(path));
          }
          continue;
        }
      }
      // Files, and names that lead nowhere (a dangling link), go by `wanted`.
      if (wanted(path)) out->push_back(WalkItem{std::move(path), Failure::kNone, {}});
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
                                  const std::function<bool(std::string_view)>& wanted,
                                  const WalkOptions& options) {
  std::vector<std::string> real_roots;
  for (const std::string& argument : arguments) {
    struct stat info {};
    if (::stat(argument.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      if (std::string resolved = RealPath(argument); !resolved.empty()) {
        real_roots.push_back(std::move(resolved));
      }
    }
  }
  const TreeRules rules{wanted, options, real_roots};
  std::vector<WalkItem> items;
  for (const std::string& argument : arguments) {
    struct stat info {};
    if (::stat(argument.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      items.push_back(WalkItem{argument, Failure::kNone, {}});
      continue;
    }
    std::set<DirectoryId> visited{{info.st_dev, info.st_ino}};
    std::vector<WalkItem> tree;
    CollectTree(argument, rules, &visited, &tree);
    if (tree.empty()) tree.push_back(WalkItem{argument, Failure::kNone, {}, true});
    std::sort(tree.begin(), tree.end(),
              [](const WalkItem& a, const WalkItem& b) { return a.path < b.path; });
    items.insert(items.end(), std::make_move_iterator(tree.begin()),
                 std::make_move_iterator(tree.end()));
  }
  return items;
}

}  // namespace zolmp3::cli
