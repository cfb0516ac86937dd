// What the stream tests print and compare of a walk: its problems, as (kind, offset) pairs and
// as text for a failure's message.
#ifndef ZOLMP3INFO_TESTS_STREAM_STREAM_CHECKS_H
#define ZOLMP3INFO_TESTS_STREAM_STREAM_CHECKS_H

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Mp3Stream.h"

namespace zolmp3::test {

using Kind = CMp3Stream::ProblemKind;
using Found = std::vector<std::pair<Kind, std::uint64_t>>;

inline std::string Describe(const CMp3Stream& stream) {
  std::ostringstream out;
  for (const auto& problem : stream.problems()) {
    out << "  " << CMp3Stream::ProblemName(problem.kind) << " at " << problem.offset_bytes << ": "
        << problem.detail << "\n";
  }
  return out.str();
}

inline Found ProblemsOf(const CMp3Stream& stream) {
  Found found;
  for (const auto& problem : stream.problems())
    found.emplace_back(problem.kind, problem.offset_bytes);
  return found;
}

}  // namespace zolmp3::test

#endif
