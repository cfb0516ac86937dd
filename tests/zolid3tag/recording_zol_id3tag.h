// A stand-in for the zol_id3tag library that records every call with its arguments, in order,
// and answers as each path's script says. Handles are numbered per opened file: the n-th open
// gives file F<n>, whose tag is T<n> and whose header is H<n>.
#ifndef ZOLMP3INFO_TESTS_ID3TAG_RECORDING_ZOL_ID3TAG_H
#define ZOLMP3INFO_TESTS_ID3TAG_RECORDING_ZOL_ID3TAG_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zol_id3tag.h"
#include "zolmp3info_export.h"

namespace zolmp3::test::recording {

// What the library answers for one path. The default figures are ones no scan of the test files
// gives, so that a test sees which source filled a record.
struct FileScript {
  bool open_fails = false;
  bool has_tag = true;
  bool has_header = true;
  int save_result = 1;
  std::uint32_t play_time = 4321;
  std::uint32_t bit_rate = 99000;
  std::uint32_t sample_rate = 12345;
  std::uint32_t channels = 6;
  std::array<id3tag_value_t, 7> fields{};  // the getters' values, fields a to g
};

// Forgets calls, scripts, handles and misuses.
ZOLMP3INFO_EXPORT void Reset();
// The answers for `path`; paths without a script get FileScript{}.
ZOLMP3INFO_EXPORT void Script(const std::wstring& path, const FileScript& script);
// The calls since Reset() or the last TakeCalls(), e.g. "open(/tmp/a.flac) -> F1",
// "get_field_a(T1) -> 11", "set_field_a(T2, 11)", "cleanup()"; then forgets them.
ZOLMP3INFO_EXPORT std::vector<std::string> TakeCalls();
// Uses of a handle that was never given, is of the wrong kind, is null where the library needs
// one, or belongs to a closed file (a close of a closed file among them).
ZOLMP3INFO_EXPORT std::vector<std::string> Misuses();
// Files opened and not yet closed.
ZOLMP3INFO_EXPORT std::size_t OpenFileCount();
// A path as the calls show it: ASCII as is, other characters as \u{hex}.
ZOLMP3INFO_EXPORT std::string PathText(const std::wstring& path);

}  // namespace zolmp3::test::recording

#endif
