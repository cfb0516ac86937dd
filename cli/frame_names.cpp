/*
 * Turns ID3v2 frame ids into readable names through one constant table, and builds from them the
 * label shown for a frame. The table's order and the uniqueness of its ids are checked while
 * compiling, so a misplaced row stops the build. An id that is not in the table yields an empty
 * name, which the label code takes as the sign to show the raw id.
 */
#include "frame_names.h"

#include <array>
#include <utility>

namespace zolmp3::cli {
namespace {

struct FrameNameRow {
  std::string_view id;
  std::string_view name;
};

// ID3v2.3 and 2.4 text frames, the comment, and the iTunes frames other taggers write.
constexpr std::array<FrameNameRow, 64> kFrameNames = {{
    {"COMM", "comment"},
    {"IPLS", "involved people"},
    {"TALB", "album"},
    {"TBPM", "bpm"},
    {"TCAT", "podcast category"},
    {"TCMP", "compilation"},
    {"TCOM", "composer"},
    {"TCON", "genre"},
    {"TCOP", "copyright"},
    {"TDAT", "date (DDMM)"},
    {"TDEN", "encoding time"},
    {"TDES", "podcast description"},
    {"TDLY", "playlist delay (ms)"},
    {"TDOR", "original release time"},
    {"TDRC", "recording time"},
    {"TDRL", "release time"},
    {"TDTG", "tagging time"},
    {"TENC", "encoded by"},
    {"TEXT", "lyricist"},
    {"TFLT", "file type"},
    {"TGID", "podcast id"},
    {"TIME", "time (HHMM)"},
    {"TIPL", "involved people"},
    {"TIT1", "grouping"},
    {"TIT2", "title"},
    {"TIT3", "subtitle"},
    {"TKEY", "key"},
    {"TKWD", "podcast keywords"},
    {"TLAN", "language"},
    {"TLEN", "length (ms)"},
    {"TMCL", "musician credits"},
    {"TMED", "media type"},
    {"TMOO", "mood"},
    {"TOAL", "original album"},
    {"TOFN", "original file name"},
    {"TOLY", "original lyricist"},
    {"TOPE", "original artist"},
    {"TORY", "original release year"},
    {"TOWN", "file owner"},
    {"TPE1", "artist"},
    {"TPE2", "album artist"},
    {"TPE3", "conductor"},
    {"TPE4", "remixed by"},
    {"TPOS", "disc number"},
    {"TPRO", "produced notice"},
    {"TPUB", "publisher"},
    {"TRCK", "track number"},
    {"TRDA", "recording dates"},
    {"TRSN", "internet radio station"},
    {"TRSO", "internet radio station owner"},
    {"TSIZ", "size (bytes)"},
    {"TSO2", "album artist sort order"},
    {"TSOA", "album sort order"},
    {"TSOC", "composer sort order"},
    {"TSOP", "artist sort order"},
    {"TSOT", "title sort order"},
    {"TSRC", "ISRC"},
    {"TSSE", "encoder settings"},
    {"TSST", "set subtitle"},
    {"TXXX", "user text"},
    {"TYER", "year"},
    {"USLT", "lyrics"},
    {"WOAR", "artist web page"},
    {"WXXX", "user web page"},
}};

// The strict comparison rejects duplicates as well as wrong order. Digits sort before letters, so
// "TSO2" stands ahead of "TSOA". An array size larger than the number of rows fails too, since the
// empty ids left at the end sort before "WXXX".
constexpr bool SortedById() {
  for (std::size_t i = 1; i < kFrameNames.size(); ++i) {
    if (!(kFrameNames[i - 1].id < kFrameNames[i].id)) return false;
  }
  return true;
}
static_assert(SortedById(), "kFrameNames is sorted by id, each id once");

}  // namespace

// The returned view points into the table's string literals, so it stays valid for the whole run.
std::string_view FrameName(std::string_view id) {
  for (const FrameNameRow& row : kFrameNames) {
    if (row.id == id) return row.name;
  }
  return {};
}

std::string FrameLabel(const Field& frame, bool verbose) {
  const std::string_view name = FrameName(frame.name);
  std::string label;
  // A user text frame's description is its real name: TXXX described as "MOOD" is labelled "MOOD".
  // Without a description it falls through to "user text".
  if (frame.name == "TXXX" && !frame.description.empty()) {
    label = frame.description;
  } else {
    label = name.empty() ? frame.name : std::string(name);
    if (!frame.description.empty()) label += " (" + frame.description + ")";
  }
  // An unnamed id is already part of the label, so it is not added again; a described comment
  // becomes "comment (iTunNORM) [COMM]".
  if (verbose && !name.empty()) label += " [" + frame.name + "]";
  return label;
}

}  // namespace zolmp3::cli
