/*
 * Rewrites a list of ID3v2.4 frames into ID3v2.3 ones by decoding their text, changing the values
 * and encoding them again. ToV23Frames picks a rule per frame with RuleOf, splits the fields with
 * TextValues, and builds replacements with TextFields and Derived. A frame without decodable
 * values, or with nothing to change, is moved to the result with its own bytes. The names already
 * present and the people gathered for IPLS live only within one call. SubFramesOffset stands
 * apart: it measures what precedes the frames embedded in a chapter or contents frame.
 */
#include "v23_frames.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "id3v1/genres.h"
#include "id3v2/frame_header.h"
#include "text/codec.h"

namespace zolmp3::mp3info {
namespace {

constexpr std::uint8_t kLatin1 = 0;
constexpr std::uint8_t kUtf16 = 1;

// What ID3v2.3 has for an ID3v2.4 frame.
enum class Rule {
  kDate,          // TDRC: TYER, TDAT, TIME
  kOriginalDate,  // TDOR: TORY
  kPeople,        // TIPL, TMCL: one IPLS
  kGenres,        // TCON: one value, ID3v1 references where the genres have numbers
  kJoin,          // other text frames: one value, the values joined with "/"
  // Encrypted frames and frames whose id does not start with "T".
  kKeep,
};

struct RuleRow {
  const char* id;
  Rule rule;
};
constexpr RuleRow kRules[] = {
    {"TDRC", Rule::kDate},   {"TDOR", Rule::kOriginalDate}, {"TIPL", Rule::kPeople},
    {"TMCL", Rule::kPeople}, {"TCON", Rule::kGenres},
};

// mutagen's separator for several values of an ID3v2.3 text frame.
constexpr char32_t kJoinSeparator = U'/';

// The encryption flag is tested first, since encrypted fields cannot be read as text. The table
// comes before the "T" test because its ids start with "T" too. TXXX is not in the table and so
// gets kJoin.
Rule RuleOf(const V3Frame& frame) {
  if (frame.flags[1] & id3v2::kV3FrameEncrypted) return Rule::kKeep;
  for (const RuleRow& row : kRules) {
    if (std::memcmp(frame.id.data(), row.id, 4) == 0) return row.rule;
  }
  return frame.id[0] == 'T' ? Rule::kJoin : Rule::kKeep;
}

// The flags and `prefix` are copied together, because the prefix holds the bytes that the format
// flags announce. `id` must have at least four characters.
V3Frame Derived(const V3Frame& from, const char* id, Bytes fields) {
  V3Frame frame;
  std::memcpy(frame.id.data(), id, 4);
  frame.flags = from.flags;
  frame.prefix = from.prefix;
  frame.fields = std::move(fields);
  return frame;
}

// Accepts ASCII digits only. A range reaching past the end is false, so callers need no length
// check of their own; a `count` of 0 within the text is true.
bool IsDigits(std::u32string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                     text.begin() + static_cast<std::ptrdiff_t>(at + count),
                     [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

// The parts of an ID3v2.4 timestamp "YYYY-MM-DDTHH:MM:SS" (cut anywhere after the year) that
// ID3v2.3 keeps, as its frames write them.
struct DateParts {
  std::u32string year;  // YYYY
  std::u32string day;   // DDMM, or empty
  std::u32string time;  // HHMM, or empty
};

// "2004-05-17T08:30:00" gives year "2004", day "1705" and time "0830"; the seconds are dropped.
// "2004-05" gives the year alone, as TDAT needs both day and month. A time is taken only behind a
// full date. "20045" gives nullopt.
std::optional<DateParts> DatePartsOf(std::u32string_view text) {
  if (!IsDigits(text, 0, 4) || (text.size() > 4 && text[4] != U'-')) return std::nullopt;
  DateParts parts;
  parts.year = text.substr(0, 4);
  if (text.size() >= 10 && IsDigits(text, 5, 2) && text[7] == U'-' && IsDigits(text, 8, 2)) {
    parts.day = std::u32string(text.substr(8, 2)) + std::u32string(text.substr(5, 2));
    if (text.size() >= 16 && text[10] == U'T' && IsDigits(text, 11, 2) && text[13] == U':' &&
        IsDigits(text, 14, 2)) {
      parts.time = std::u32string(text.substr(11, 2)) + std::u32string(text.substr(14, 2));
    }
  }
  return parts;
}

std::optional<std::uint8_t> NumberOf(std::u32string_view value) {
  // These two have no number; GenresText writes them as references itself.
  if (value == U"RX" || value == U"CR") return std::nullopt;
  const std::string utf8 = text::EncodeUtf8(value);
  // At most three digits, so std::stoi cannot overflow. A number above 255, such as "300", goes on
  // to the lookup by name.
  if (IsDigits(value, 0, value.size()) && !value.empty() && value.size() <= 3) {
    const int number = std::stoi(utf8);
    if (number <= 255) return static_cast<std::uint8_t>(number);
  }
  const auto number = id3v1::GenreNumberOfName(utf8);
  return number;
}

// Several genres as ID3v2.3 writes them: "(17)(13)" when each has an ID3v1 number ("(RX)" and
// "(CR)" too), "(17)Name" when only the last lacks one, else the names joined with "/".
std::u32string GenresText(const std::vector<std::u32string>& genres) {
  std::u32string references;
  for (std::size_t i = 0; i < genres.size(); ++i) {
    const std::u32string& genre = genres[i];
    if (genre == U"RX" || genre == U"CR") {
      references += U"(" + genre + U")";
    } else if (const auto number = NumberOf(genre)) {
      references += U"(" + text::DecodeUtf8(std::to_string(*number)) + U")";
    } else if (i + 1 == genres.size()) {
      // A refinement that starts with "(" is escaped as "((".
      return references + (genre.substr(0, 1) == U"(" ? U"(" : U"") + genre;
    } else {
      // A genre without a number is only allowed last, so the references gathered so far are given
      // up for the joined form. There, values stay as they were: "17", "Foo", "Pop" becomes
      // "17/Foo/Pop" if "Foo" has no number.
      references.clear();
      break;
    }
  }
  if (!references.empty()) return references;
  std::u32string joined;
  for (const std::u32string& genre : genres) {
    if (!joined.empty()) joined += kJoinSeparator;
    joined += genre;
  }
  return joined;
}

// Joins the values from index `from` on. Empty ones keep their place: "A", "", "B" gives "A//B".
std::u32string Joined(const std::vector<std::u32string>& values, std::size_t from) {
  std::u32string joined;
  for (std::size_t i = from; i < values.size(); ++i) {
    if (i > from) joined += kJoinSeparator;
    joined += values[i];
  }
  return joined;
}

bool IsTxxx(const V3Frame& frame) {
  return std::memcmp(frame.id.data(), "TXXX", 4) == 0;
}

}  // namespace

std::optional<std::vector<std::u32string>> TextValues(ByteView fields) {
  // Fields with only the encoding byte are valid and give an empty list, not nullopt, so callers
  // must check before taking the first value.
  if (fields.size == 0 || fields[0] > kUtf16) return std::nullopt;
  std::vector<std::u32string> values;
  std::size_t pos = 1;
  if (fields[0] == kLatin1) {
    while (pos < fields.size) {
      std::size_t end = pos;
      while (end < fields.size && fields[end] != 0) ++end;
      values.push_back(text::DecodeLatin1(
          std::string_view(reinterpret_cast<const char*>(fields.data + pos), end - pos)));
      pos = end + 1;
    }
    return values;
  }
  // Assumed until a byte order mark says otherwise. It is declared outside the loop so that a
  // string without a mark follows the order of the one before.
  text::ByteOrder order = text::ByteOrder::kLittle;
  while (pos + 1 < fields.size) {
    // Moves two bytes at a time, so only an aligned zero pair ends a string. In 41 00 00 01 ("A",
    // then U+0100, little-endian) the two middle zeros belong to different characters. An odd byte
    // at the end is left out.
    std::size_t end = pos;
    while (end + 1 < fields.size && (fields[end] != 0 || fields[end + 1] != 0)) end += 2;
    const std::size_t length = std::min(end, fields.size) - pos;
    const ByteView piece = fields.Sub(pos, length - length % 2);
    if (piece.size >= 2 && piece[0] == 0xFE && piece[1] == 0xFF) order = text::ByteOrder::kBig;
    if (piece.size >= 2 && piece[0] == 0xFF && piece[1] == 0xFE) order = text::ByteOrder::kLittle;
    values.push_back(
        text::DecodeUtf16(std::string_view(reinterpret_cast<const char*>(piece.data), piece.size),
                          order, text::Bom::kSkip));
    pos = end + 2;
  }
  return values;
}

Bytes TextFields(const std::vector<std::u32string>& values) {
  // One encoding byte covers the whole frame, so a single value outside Latin-1 turns all of them
  // into UTF-16.
  const bool latin1 = std::all_of(values.begin(), values.end(), [](const std::u32string& value) {
    return text::FitsLatin1(value);
  });
  Bytes out = {latin1 ? kLatin1 : kUtf16};
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Separators go between values only; the last one gets no terminator.
    if (i > 0) out.insert(out.end(), latin1 ? 1 : 2, 0);
    const std::string bytes =
        latin1 ? text::EncodeLatin1(values[i])
               : text::EncodeUtf16(values[i], text::ByteOrder::kLittle, text::WriteBom::kYes);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::optional<std::size_t> SubFramesOffset(const V3Frame& frame) {
  const ByteView fields = frame.Fields();
  const bool chapter = std::memcmp(frame.id.data(), "CHAP", 4) == 0;
  const bool contents = std::memcmp(frame.id.data(), "CTOC", 4) == 0;
  if (!chapter && !contents) return std::nullopt;
  // Behind a terminated Latin-1 string at `pos`, or nullopt.
  const auto skip_string = [fields](std::size_t pos) -> std::optional<std::size_t> {
    while (pos < fields.size && fields[pos] != 0) ++pos;
    if (pos >= fields.size) return std::nullopt;
    return pos + 1;
  };
  // A position from skip_string is at most `fields.size`, so the subtractions below cannot wrap
  // around.
  auto pos = skip_string(0);
  if (!pos) return std::nullopt;
  if (chapter) {
    // Start and end time, start and end offset.
    if (fields.size - *pos < 16) return std::nullopt;
    return *pos + 16;
  }
  if (fields.size - *pos < 2) return std::nullopt;
  // The byte at `*pos` holds the flags, the next one the number of child ids. For "t", two
  // children "c1" and "c2", the offset is 2 + 2 + 3 + 3 = 10.
  const std::size_t children = fields[*pos + 1];
  pos = *pos + 2;
  // Stops at the first child id without a terminator, and nullopt is then the result.
  for (std::size_t i = 0; i < children && pos; ++i) pos = skip_string(*pos);
  return pos;
}

std::vector<V3Frame> ToV23Frames(std::vector<V3Frame> frames) {
  // Filled from the whole input before any conversion, so a TYER that stands behind a TDRC still
  // wins over the derived one.
  std::set<std::string> present;
  for (const V3Frame& frame : frames) present.insert(frame.name());
  // A converted frame is not added beside one the tag already has.
  const auto add = [&present](std::vector<V3Frame>* out, V3Frame frame) {
    // The insert also records the new name, so a second TDRC does not add another TYER.
    if (present.insert(frame.name()).second) out->push_back(std::move(frame));
  };
  std::vector<V3Frame> out;
  std::vector<std::u32string> people;
  std::optional<std::size_t> people_at;  // where the IPLS goes
  const V3Frame* people_source = nullptr;
  const bool has_ipls = present.count("IPLS") > 0;
  for (V3Frame& frame : frames) {
    const Rule rule = RuleOf(frame);
    auto values = rule == Rule::kKeep ? std::nullopt : TextValues(frame.Fields());
    // An empty last value is a terminator some writers add.
    while (values && values->size() > 1 && values->back().empty()) values->pop_back();
    // Reached for kKeep and for text in encodings other than 0 and 1.
    if (!values) {
      out.push_back(std::move(frame));
      continue;
    }
    switch (rule) {
      case Rule::kDate:
      case Rule::kOriginalDate: {
        const auto parts = values->empty() ? std::nullopt : DatePartsOf(values->front());
        if (!parts) {
          out.push_back(std::move(frame));  // no year: no ID3v2.3 form
          break;
        }
        if (rule == Rule::kOriginalDate) {
          add(&out, Derived(frame, "TORY", TextFields({parts->year})));
          break;
        }
        add(&out, Derived(frame, "TYER", TextFields({parts->year})));
        if (!parts->day.empty()) add(&out, Derived(frame, "TDAT", TextFields({parts->day})));
        if (!parts->time.empty()) add(&out, Derived(frame, "TIME", TextFields({parts->time})));
        break;
      }
      case Rule::kPeople:
        if (has_ipls) {
          out.push_back(std::move(frame));
          break;
        }
        people.insert(people.end(), values->begin(), values->end());
        // Padding after each frame keeps roles and names paired across frames. With "producer",
        // "Ann", "mixer" in TIPL and "guitar", "Bob" in TMCL, "guitar" would otherwise be read as
        // the mixer's name. It also restores an empty last name removed above.
        if (people.size() % 2 != 0) people.emplace_back();  // a role without a name
        if (!people_at) {
          people_at = out.size();
          // Stays valid until the IPLS is built: `frames` is not resized, and this frame is not
          // moved from.
          people_source = &frame;
        }
        break;
      case Rule::kGenres:
        if (values->size() <= 1) {
          out.push_back(std::move(frame));
        } else {
          out.push_back(Derived(frame, "TCON", TextFields({GenresText(*values)})));
        }
        break;
      case Rule::kJoin: {
        // The first TXXX value is the description and must stay separate: "Mood", "calm", "slow"
        // becomes "Mood", "calm/slow".
        const std::size_t first = IsTxxx(frame) ? 1 : 0;
        if (values->size() <= first + 1) {
          out.push_back(std::move(frame));
          break;
        }
        std::vector<std::u32string> joined(values->begin(),
                                           values->begin() + static_cast<std::ptrdiff_t>(first));
        joined.push_back(Joined(*values, first));
        out.push_back(Derived(frame, frame.name().c_str(), TextFields(joined)));
        break;
      }
      case Rule::kKeep:
        out.push_back(std::move(frame));
        break;
    }
  }
  if (people_at) {
    // Done after the loop because later frames may still add people. `out` has only grown at its
    // end since, so the index still marks where the first people frame stood.
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*people_at),
               Derived(*people_source, "IPLS", TextFields(people)));
  }
  return out;
}

}  // namespace zolmp3::mp3info
