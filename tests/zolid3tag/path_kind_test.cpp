/*
 * Checks how ClassifyPath() sorts a path by the text behind its last dot, and how HasEmbeddedNul()
 * finds a NUL inside one. A table pairs each path with the kind it should get, and one loop
 * compares the two as words. The NUL cases need strings built with an explicit length.
 */
#include "path_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace zolmp3::zolid3tag {
namespace {

struct PathCase {
  std::wstring path;
  PathKind kind;
};

const char* KindName(PathKind kind) {
  switch (kind) {
    case PathKind::kNoExtension:
      return "no extension";
    case PathKind::kMp3:
      return "mp3";
    case PathKind::kOther:
      return "other";
  }
  // Reached only by a value that is none of the enumerators above.
  return "?";
}

TEST(ZolID3TagPathKind, LastDotOfTheWholePathDecides) {
  // The last row states its length, 8 + 1 + 5 = 14, because a wstring built from the bare literal
  // ends at the NUL and would be song.mp3, which is kMp3.
  const PathCase cases[] = {
      {L"", PathKind::kNoExtension},
      {L"song", PathKind::kNoExtension},
      {L"/music/song", PathKind::kNoExtension},
      {L".mp3", PathKind::kNoExtension},  // the only dot is the first character
      {L".hidden", PathKind::kNoExtension},
      {L"./song", PathKind::kNoExtension},
      {L"song.mp3", PathKind::kMp3},
      {L"SONG.MP3", PathKind::kMp3},
      {L"song.Mp3", PathKind::kMp3},
      {L"song.mP3", PathKind::kMp3},
      {L"/music/a.flac.mp3", PathKind::kMp3},
      {L"/music/.mp3", PathKind::kMp3},  // the dot is not the path's first character
      {L"a.mp3", PathKind::kMp3},
      {L"song.mp3.flac", PathKind::kOther},
      {L"song.mp3.", PathKind::kOther},
      {L"song.", PathKind::kOther},  // empty extension
      {L"song.mp3x", PathKind::kOther},
      {L"song.mp", PathKind::kOther},
      {L"song.xmp3", PathKind::kOther},
      {L"song.mp3 ", PathKind::kOther},
      {L"song.flac", PathKind::kOther},
      {L"song.MP2", PathKind::kOther},
      {L"../song", PathKind::kOther},                  // text behind the dot is "/song"
      {L"/music.d/song", PathKind::kOther},            // dot in the directory only
      {L"/music.mp3/song", PathKind::kOther},          // "mp3/song"
      {L"song.\uFF4D\uFF50\uFF13", PathKind::kOther},  // full-width "mp3"
      {L"song.\u039Cp3", PathKind::kOther},            // Greek capital mu
      {std::wstring(L"song.mp3\0.flac", 14), PathKind::kOther},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE("path " + testing::PrintToString(c.path));
    EXPECT_STREQ(KindName(ClassifyPath(c.path)), KindName(c.kind));
  }
}

TEST(ZolID3TagPathKind, EmbeddedNulIsFound) {
  EXPECT_FALSE(HasEmbeddedNul(L"/music/song.flac"));
  EXPECT_FALSE(HasEmbeddedNul(L""));
  // 13 characters, the NUL and 4 more make 18.
  EXPECT_TRUE(HasEmbeddedNul(std::wstring(L"/music/a.flac\0.mp3", 18)));
  // A NUL in last place counts as well.
  EXPECT_TRUE(HasEmbeddedNul(std::wstring(L"a.mp3\0", 6)));
}

}  // namespace
}  // namespace zolmp3::zolid3tag
