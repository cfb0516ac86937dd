// The five fields of a CZolID3Tag's _music_header_t as one comparable, printable value.
#ifndef ZOLMP3INFO_TESTS_ID3TAG_MUSIC_FIGURES_H
#define ZOLMP3INFO_TESTS_ID3TAG_MUSIC_FIGURES_H

#include <cstdint>
#include <ostream>

#include "ZolID3Tag.h"

namespace zolmp3::test {

struct Figures {
  int valid;
  std::uint32_t bit_rate;
  std::uint32_t sample_rate;
  std::uint32_t channels;
  std::uint32_t play_time;
  bool operator==(const Figures& o) const {
    return valid == o.valid && bit_rate == o.bit_rate && sample_rate == o.sample_rate &&
           channels == o.channels && play_time == o.play_time;
  }
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Figures; without it a failed comparison prints raw bytes.
inline void PrintTo(const Figures& f, std::ostream* os) {
  *os << "{valid " << f.valid << ", bit_rate " << f.bit_rate << ", sample_rate " << f.sample_rate
      << ", channels " << f.channels << ", play_time " << f.play_time << "}";
}

// Copies the fields out, so the result keeps its values when the tag later loads another file. The
// braces fill Figures by position, so their order must follow its declaration.
inline Figures FiguresOf(CZolID3Tag& tag) {
  const _music_header_t& h = *tag.GetMusicHeader();
  return {h.valid, h.bit_rate, h.sample_rate, h.channels, h.play_time};
}

inline constexpr Figures kNoFigures{0, 0, 0, 0, 0};

}  // namespace zolmp3::test

#endif
