// The ID3v2 layout functions against hand-written header bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "id3v2/frame_header.h"
#include "id3v2/frame_strings.h"
#include "id3v2/inflate.h"
#include "id3v2/inflate_limits.h"
#include "id3v2/tag_header.h"

namespace zolmp3::id3v2 {
namespace {

// Every function here is usable at compile time.
constexpr std::uint8_t kV4Footer[] = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 1, 0};
// The array is a header whose flag 0x10 announces a footer. Its size bytes 0, 0, 1, 0 mean 128, so
// the extent is 148, well inside the 1000 bytes offered. A wrong result stops the build.
static_assert(TagBytesAt(ByteView{kV4Footer, sizeof kV4Footer}, 1000, PastEnd::kNotATag) ==
              10 + 128 + 10);
// The size field starts at offset 6. Seven bits count per byte, so 1, 0 is 128 where a plain
// big-endian read would give 256.
static_assert(ReadSyncsafe(ByteView{kV4Footer, sizeof kV4Footer}, 6) == 128);

// A case with `is_tag` set needs at least ten bytes, because the test indexes them and compares
// the first ten. `extent` is not looked at when `is_tag` is false.
struct HeaderCase {
  const char* name;
  Bytes bytes;  // the tag's first bytes
  bool is_tag;
  std::uint64_t extent;  // header, body and footer
};

// Flag 0x10 adds ten bytes for major version 4 alone: the same bit in 2, 3 and 5 leaves the extent
// at 15. An unknown version such as 5 still counts as a tag, whereas 0xFF as major or minor does
// not.
TEST(Id3v2TagHeader, ParseAndExtentPerVersion) {
  const std::vector<HeaderCase> cases = {
      {"v2.2", {'I', 'D', '3', 2, 0, 0, 0, 0, 0, 5}, true, 15},
      {"v2.2 with flag 0x10: no footer", {'I', 'D', '3', 2, 0, 0x10, 0, 0, 0, 5}, true, 15},
      {"v2.3", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 5}, true, 15},
      {"v2.3 with flag 0x10: no footer", {'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 5}, true, 15},
      {"v2.3 all flags", {'I', 'D', '3', 3, 0, 0xF0, 0, 0, 0, 5}, true, 15},
      {"v2.4", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 5}, true, 15},
      {"v2.4 footer", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 5}, true, 25},
      {"v2.4 footer and unsync", {'I', 'D', '3', 4, 0, 0x90, 0, 0, 0, 5}, true, 25},
      {"v2.5 with flag 0x10: no footer", {'I', 'D', '3', 5, 0, 0x10, 0, 0, 0, 5}, true, 15},
      {"largest size", {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, true, 10 + 0x0FFFFFFF},
      {"every size byte",
       {'I', 'D', '3', 3, 0, 0, 1, 2, 3, 4},
       true,
       10 + (1u << 21) + (2u << 14) + (3u << 7) + 4},
      {"empty body", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, true, 10},
      {"v2.3 size 257", {'I', 'D', '3', 3, 0, 0, 0, 0, 0x02, 0x01}, true, 10 + 257},
      {"ID4", {'I', 'D', '4', 3, 0, 0, 0, 0, 0, 5}, false, 0},
      {"major 0xFF", {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 5}, false, 0},
      {"minor 0xFF", {'I', 'D', '3', 3, 0xFF, 0, 0, 0, 0, 5}, false, 0},
      {"size not syncsafe", {'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 5}, false, 0},
      {"size top byte not syncsafe", {'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 5}, false, 0},
      {"lower-case id", {'i', 'd', '3', 3, 0, 0, 0, 0, 0, 5}, false, 0},
      {"footer id at the start", {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 5}, false, 0},
      {"nine bytes", {'I', 'D', '3', 3, 0, 0, 0, 0, 0}, false, 0},
      {"empty", {}, false, 0},
  };
  for (const HeaderCase& c : cases) {
    const auto header = ParseTagHeader(View(c.bytes));
    ASSERT_EQ(header.has_value(), c.is_tag) << c.name;
    if (!header) {
      // Offers far more room than the bytes need and the lenient mode, so a result of 0 comes from
      // the bad header itself. PastEnd::kToEnd must not turn something that is no tag into one.
      EXPECT_EQ(TagBytesAt(View(c.bytes), 1u << 30, PastEnd::kToEnd), 0u) << c.name;
      continue;
    }
    EXPECT_EQ(header->major, c.bytes[3]) << c.name;
    EXPECT_EQ(header->minor, c.bytes[4]) << c.name;
    EXPECT_EQ(header->flags, c.bytes[5]) << c.name;
    EXPECT_EQ(TagExtent(*header), c.extent) << c.name;
    // The header written back from what was read is the header read.
    const auto written = TagHeaderBytes(*header);
    // Writing back has to keep the minor version and all flag bits as read, including flags that
    // mean nothing in that version, such as 0x10 in ID3v2.3.
    EXPECT_EQ(Bytes(written.begin(), written.end()), Bytes(c.bytes.begin(), c.bytes.begin() + 10))
        << c.name;
  }
}

// The size 0x1234 is 4660, which is 36 * 128 + 52, hence the last two bytes 0x24 and 0x34.
TEST(Id3v2TagHeader, FooterRepeatsTheHeaderBehindItsOwnId) {
  const TagHeader header{4, 0, 0x10, 0x1234};
  const auto footer = TagFooterBytes(header);
  EXPECT_EQ(Bytes(footer.begin(), footer.end()),
            (Bytes{'3', 'D', 'I', 4, 0, 0x10, 0x00, 0x00, 0x24, 0x34}));
}

// The two expected ends differ when a tag declares more bytes than the file still holds; otherwise
// both modes must agree.
struct RunCase {
  const char* name;
  Bytes file;
  // The run stops in front of a tag that does not fit. With 15 bytes of whole tag and then one
  // declaring 128 bytes of body, the end is 15.
  std::uint64_t end_not_a_tag;  // PastEnd::kNotATag
  // A tag that does not fit takes the rest of the file. The same case gives 15 + 10 + 12 = 37, the
  // file's length.
  std::uint64_t end_to_end;     // PastEnd::kToEnd
};

// Fills in the two low size bytes alone, so `body` must stay below 16384. The body is zeros. No
// footer is added: for version 4 with flag 0x10 the caller has to append one, or the tag runs past
// its bytes.
Bytes Tag(std::uint8_t major, std::uint8_t flags, std::size_t body) {
  Bytes out = {'I',
               'D',
               '3',
               major,
               0,
               flags,
               0,
               0,
               static_cast<std::uint8_t>(body >> 7),
               static_cast<std::uint8_t>(body & 0x7F)};
  out.resize(out.size() + body, 0);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(Id3v2TagHeader, LeadingTagsInARow) {
  const Bytes audio = {0xFF, 0xFB, 0x90, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes footer = {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 20};
  // In the three-tag case the second tag has flag 0x10 but is version 3, so it takes 10 + 7 bytes,
  // while the third takes 10 + 20 + 10 with its footer. In "footer past the end" the tag needs 40
  // bytes and the file has 39, so the strict mode gives 0 and the lenient one 39.
  const std::vector<RunCase> cases = {
      {"no tag", audio, 0, 0},
      {"one v2.3 tag", Cat({Tag(3, 0, 20), audio}), 30, 30},
      {"v2.3 with flag 0x10", Cat({Tag(3, 0x10, 20), audio}), 30, 30},
      {"v2.2 with flag 0x10", Cat({Tag(2, 0x10, 20), audio}), 30, 30},
      {"v2.4 with footer", Cat({Tag(4, 0x10, 20), footer, audio}), 40, 40},
      {"three in a row", Cat({Tag(2, 0, 5), Tag(3, 0x10, 7), Tag(4, 0x10, 20), footer, audio}),
       15 + 17 + 40, 15 + 17 + 40},
      {"a tag behind the audio is not leading", Cat({Tag(3, 0, 5), audio, Tag(3, 0, 5)}), 15, 15},
      {"past the end", Cat({Tag(3, 0, 5), Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0}, audio}), 15,
       15 + 10 + audio.size()},
      {"footer past the end", Cat({Tag(4, 0x10, 20), Bytes(9, 0)}), 0, 39},
      {"tag that ends the file", Tag(3, 0, 20), 30, 30},
      {"a header cut short", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0}, 0, 0},
  };
  for (const RunCase& c : cases) {
    EXPECT_EQ(LeadingTagsEnd(View(c.file), PastEnd::kNotATag), c.end_not_a_tag) << c.name;
    EXPECT_EQ(LeadingTagsEnd(View(c.file), PastEnd::kToEnd), c.end_to_end) << c.name;
    // The reader form agrees with the in-memory one.
    const auto read = [&c](std::uint64_t offset, std::uint8_t* out) {
      // Reports a read that would go past the end as failed. The subtraction is unsigned, so an
      // offset beyond the file's size would wrap and pass this check.
      if (c.file.size() - offset < kHeaderBytes) return false;
      std::copy_n(c.file.begin() + static_cast<std::ptrdiff_t>(offset), kHeaderBytes, out);
      return true;
    };
    EXPECT_EQ(LeadingTagsEnd(c.file.size(), PastEnd::kNotATag, read), c.end_not_a_tag) << c.name;
    EXPECT_EQ(LeadingTagsEnd(c.file.size(), PastEnd::kToEnd, read), c.end_to_end) << c.name;
  }
  const Bytes two = Cat({Tag(3, 0, 5), Tag(3, 0, 5), audio});
  const auto read = [&two](std::uint64_t offset, std::uint8_t* out) {
    // Needs no length check: the two tags and the audio make 42 bytes, so ten bytes are there at
    // offsets 0, 15 and 30 alike.
    std::copy_n(two.begin() + static_cast<std::ptrdiff_t>(offset), kHeaderBytes, out);
    return true;
  };
  // The last argument bounds how many tags are followed; without it the run would end at 30,
  // behind the second tag.
  EXPECT_EQ(LeadingTagsEnd(two.size(), PastEnd::kNotATag, read, 1), 15u) << "at most one tag";
}

TEST(Id3v2Syncsafe, KnownBytesAndRoundTrip) {
  struct Case {
    std::uint32_t value;
    Bytes bytes;
  };
  // The values sit on both sides of a seven-bit border: 0x7F fills the last byte and 0x80 carries
  // into the next. The mask drops the top four bits of 0x12345678, as four bytes of seven bits
  // hold 28.
  const std::vector<Case> cases = {
      {0, {0, 0, 0, 0}},
      {0x7F, {0, 0, 0, 0x7F}},
      {0x80, {0, 0, 1, 0}},
      {0x3FFF, {0, 0, 0x7F, 0x7F}},
      {0x4000, {0, 1, 0, 0}},
      {0x0FFFFFFF, {0x7F, 0x7F, 0x7F, 0x7F}},
      {0x12345678 & kMaxSyncsafe, {0x11, 0x51, 0x2C, 0x78}},
  };
  for (const Case& c : cases) {
    const auto bytes = SyncsafeBytes(c.value);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.bytes) << "value " << c.value;
    EXPECT_TRUE(IsSyncsafe(View(c.bytes), 0)) << "value " << c.value;
    EXPECT_EQ(ReadSyncsafe(View(c.bytes), 0), c.value) << "value " << c.value;
    // The byte already in the vector shows that AppendSyncsafe writes behind existing content; the
    // comparison then starts after it.
    Bytes appended = {0xAA};
    AppendSyncsafe(&appended, c.value);
    EXPECT_EQ(Bytes(appended.begin() + 1, appended.end()), c.bytes) << "value " << c.value;
  }
  // Steps through 0, 1, 4, 13, 40 and so on. The largest next value is 3 * 0x0FFFFFFF + 1, which
  // still fits 32 bits, so the loop cannot wrap and run on.
  for (std::uint32_t value = 0; value <= kMaxSyncsafe; value = value * 3 + 1) {
    const auto bytes = SyncsafeBytes(value);
    EXPECT_EQ(ReadSyncsafe(ByteView{bytes.data(), bytes.size()}, 0), value) << "value " << value;
  }
  EXPECT_FALSE(IsSyncsafe(View(Bytes{0, 0, 0, 0x80}), 0));
}

// ID3v2.2 has a three-letter id, a three-byte size and no flags, so the flag bytes passed in must
// not be written. ID3v2.3 stores a plain big-endian size and ID3v2.4 a syncsafe one: 300 is 2 *
// 128 + 44, so 0x02, 0x2C.
TEST(Id3v2FrameHeader, LayoutPerVersion) {
  struct Case {
    int major;
    std::uint32_t size;
    Bytes header;  // "TIT2" (or "TT2") with `size` and flags 0x12 0x34
  };
  const std::vector<Case> cases = {
      {2, 0x012345, {'T', 'T', '2', 0x01, 0x23, 0x45}},
      {3, 0x01234567, {'T', 'I', 'T', '2', 0x01, 0x23, 0x45, 0x67, 0x12, 0x34}},
      {4, 0x01234567 & kMaxSyncsafe, {'T', 'I', 'T', '2', 0x09, 0x0D, 0x0A, 0x67, 0x12, 0x34}},
      {4, 300, {'T', 'I', 'T', '2', 0, 0, 0x02, 0x2C, 0x12, 0x34}},
  };
  for (const Case& c : cases) {
    const FrameLayout layout = FrameLayoutFor(c.major);
    ASSERT_EQ(layout.header_bytes(), c.header.size()) << "version " << c.major;
    const std::string id = c.major == 2 ? "TT2" : "TIT2";
    Bytes written;
    AppendFrameHeader(&written,
                      ByteView{reinterpret_cast<const std::uint8_t*>(id.data()), id.size()}, c.size,
                      layout, 0x12, 0x34);
    EXPECT_EQ(written, c.header) << "version " << c.major;
    EXPECT_EQ(ReadFrameSize(View(c.header), 0, layout), c.size) << "version " << c.major;
  }
}

TEST(Id3v2FrameHeader, FlagBitsPerVersion) {
  // ID3v2.3: %abc00000 %ijk00000; ID3v2.4: %0abc0000 %0h00kmnp.
  EXPECT_EQ(kV3FrameStatusMask, 0xE0);
  EXPECT_EQ(kV3FrameCompressed | kV3FrameEncrypted | kV3FrameGrouped, 0xE0);
  EXPECT_EQ(kV4FrameStatusMask, 0x70);
  // The status bits of ID3v2.4 sit one place lower than those of ID3v2.3, so a shift by one
  // converts the whole group.
  EXPECT_EQ(kV4FrameStatusMask << 1, kV3FrameStatusMask);
  EXPECT_EQ(kV4FrameGrouped | kV4FrameCompressed | kV4FrameEncrypted | kV4FrameUnsync |
                kV4FrameDataLength,
            0x4F);
}

// Three regions of the budget: a floor for tiny tags, 16 times the tag's size in between (4 MiB
// gives 64 MiB), and a cap that a huge tag cannot raise.
static_assert(TagInflateBudget(0) == kTagInflateFloor);
static_assert(TagInflateBudget(std::uint64_t{4} << 20) == (std::size_t{64} << 20));
static_assert(TagInflateBudget(std::uint64_t{1} << 40) == kTagInflateCap);

// The view borrows the literal's characters and leaves out the terminator, so "COM" is an id of
// three bytes.
ByteView IdOf(const char* id) {
  std::size_t length = 0;
  while (id[length] != '\0') ++length;
  return ByteView{reinterpret_cast<const std::uint8_t*>(id), length};
}

struct LimitCase {
  const char* id;
  // When present it must equal the inflated size exactly; without it the limits alone decide.
  std::optional<std::size_t> declared;
  std::size_t inflated;
  // Sets the budget: 1000 bytes get the floor of 16 MiB, 2 MiB get 32 MiB.
  std::uint64_t tag_bytes;
  bool accepted;
};

TEST(Id3v2InflateLimits, FrameKindDeclaredSizeAndTagBudget) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::vector<LimitCase> cases = {
      {"TIT2", 100, 100, 1000, true},
      {"TIT2", std::nullopt, kMiB, 1000, true},
      {"TIT2", std::nullopt, kMiB + 1, 1000, false},  // text past 1 MiB
      {"WOAR", std::nullopt, 2 * kMiB, 1000, false},
      {"COMM", std::nullopt, 2 * kMiB, 1000, false},
      {"USLT", std::nullopt, 2 * kMiB, 1000, false},
      {"COM", std::nullopt, 2 * kMiB, 1000, false},
      {"APIC", std::nullopt, 2 * kMiB, 1000, true},          // binary: up to the tag's budget
      {"APIC", std::nullopt, 17 * kMiB, 1000, false},        // past the 16 MiB floor of a small tag
      {"APIC", std::nullopt, 17 * kMiB, 2 * kMiB, true},     // within 16 times a larger tag
      {"GEOB", std::nullopt, 65 * kMiB, 100 * kMiB, false},  // past the binary cap
      {"TIT2", 5000, 2000, 1000, false},                     // less than it declares
      {"TIT2", 2000, 5000, 1000, false},                     // more than it declares
  };
  for (const LimitCase& c : cases) {
    // Each case gets its own budget, since accepted frames take from it and would change the
    // outcome of later cases.
    InflateBudget budget(c.tag_bytes);
    EXPECT_EQ(budget.Accept(IdOf(c.id), c.declared, c.inflated), c.accepted)
        << c.id << " inflating to " << c.inflated << " in a tag of " << c.tag_bytes;
  }
  // Frames that fit take from the budget; one past what is left does not.
  InflateBudget budget(0);
  // The floor is 16 MiB, so 6 MiB are left after this frame. The refused 7 MiB must take nothing,
  // or the last frame, which uses up exactly the rest, would fail as well.
  EXPECT_TRUE(budget.Accept(IdOf("PRIV"), std::nullopt, 10 * kMiB));
  EXPECT_FALSE(budget.Accept(IdOf("PRIV"), std::nullopt, 7 * kMiB)) << "past what is left";
  EXPECT_TRUE(budget.Accept(IdOf("PRIV"), std::nullopt, 6 * kMiB));
}

// zlib data of `count` zero bytes.
Bytes ZerosCompressed(std::size_t count) {
  const Bytes raw(count, 0);
  // compress2 takes the buffer's room in `size` and overwrites it with the bytes it wrote, so the
  // buffer starts at the worst case and is shortened afterwards.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

TEST(Id3v2InflateLimits, InflateStopsAtItsLimit) {
  const Bytes packed = ZerosCompressed(std::size_t{4} << 20);
  // The limit is inclusive: data of exactly 4 MiB passes, and one byte less of room refuses it.
  EXPECT_EQ(InflatedSize(View(packed), std::size_t{4} << 20), std::size_t{4} << 20);
  EXPECT_FALSE(InflatedSize(View(packed), (std::size_t{4} << 20) - 1)) << "one byte short";
  const auto bytes = Inflate(View(packed), std::size_t{4} << 20, std::size_t{4} << 20);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), std::size_t{4} << 20);
  // A buffer that grows by doubling could end up larger than the limit even when its contents fit,
  // so the capacity is checked too.
  EXPECT_LE(bytes->capacity(), std::size_t{4} << 20) << "allocated past the limit";
  EXPECT_FALSE(Inflate(View(packed), 1000)) << "past the limit";
  // The limit is twice the full size, so the refusal comes from the stream ending early and not
  // from the limit.
  EXPECT_FALSE(InflatedSize(View(packed).Sub(0, packed.size() / 2), std::size_t{8} << 20))
      << "cut short";
  InflateBudget budget(0);
  // 4 MiB would fit the budget of 16 MiB; the 1 MiB limit for text frames is what refuses it.
  EXPECT_FALSE(InflateFrame(IdOf("TIT2"), View(packed), std::nullopt, &budget)) << "text bomb";
  EXPECT_TRUE(CompressedFrameFits(IdOf("APIC"), View(packed), std::size_t{4} << 20, &budget));
  // The shift binds tighter than the "or", so this declares 4 MiB + 1, one byte more than the data
  // gives.
  EXPECT_FALSE(CompressedFrameFits(IdOf("APIC"), View(packed), std::size_t{4} << 20 | 1, &budget))
      << "declared size disagrees";
}

}  // namespace
}  // namespace zolmp3::id3v2

namespace zolmp3::id3v2 {
namespace {

// A tag of `major` with the given frames (id, flag bytes, data) and `padding` zero bytes.
Bytes TagOf(std::uint8_t major, std::uint8_t flags,
            const std::vector<std::tuple<std::string, std::uint8_t, Bytes>>& frames,
            std::size_t padding = 4) {
  Bytes body;
  for (const auto& [id, flag1, data] : frames) {
    // The flag goes into the second flag byte, the one with the format bits. The data is stored as
    // given even when the flag says compressed or with a data length; ID3v2.2 has no flag bytes to
    // hold it.
    AppendFrameHeader(&body, ByteView{reinterpret_cast<const std::uint8_t*>(id.data()), id.size()},
                      static_cast<std::uint32_t>(data.size()), FrameLayoutFor(major), 0, flag1);
    body.insert(body.end(), data.begin(), data.end());
  }
  body.resize(body.size() + padding, 0);
  // Built after the padding is added, because the tag's size covers frames and padding together.
  const auto head =
      TagHeaderBytes(TagHeader{major, 0, flags, static_cast<std::uint32_t>(body.size())});
  Bytes tag(head.begin(), head.end());
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

TEST(Id3v2FrameStrings, UnmarkedUtf16StringsOfATagGetTheLittleEndianMark) {
  const Bytes unmarked = {1, 'A', 0, 'b', 0};              // "Ab", no mark
  const Bytes marked = {1, 0xFF, 0xFE, 'A', 0, 'b', 0};    // the same with one
  const Bytes comment = {1, 'e', 'n', 'g', 0, 0, 'x', 0};  // empty description, text "x"
  // Each string of the frame gets its own mark, the empty description included, so the data grows
  // from 8 to 12 bytes.
  const Bytes comment_marked = {1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'x', 0};
  struct Case {
    const char* name;
    Bytes tag;
    // nullopt means that no new tag is made: there was nothing to mark, or the frame or tag is of
    // a kind left alone.
    std::optional<Bytes> expected;
  };
  const std::vector<Case> cases = {
      {"v2.3 text frame", TagOf(3, 0, {{"TALB", 0, unmarked}}), TagOf(3, 0, {{"TALB", 0, marked}})},
      {"v2.4 text frame", TagOf(4, 0, {{"TALB", 0, unmarked}}), TagOf(4, 0, {{"TALB", 0, marked}})},
      {"comment: both strings", TagOf(3, 0, {{"COMM", 0, comment}}),
       TagOf(3, 0, {{"COMM", 0, comment_marked}})},
      {"marked already", TagOf(3, 0, {{"TALB", 0, marked}}), std::nullopt},
      {"Latin-1", TagOf(3, 0, {{"TALB", 0, {0, 'A', 'b'}}}), std::nullopt},
      {"compressed v2.3 frame", TagOf(3, 0, {{"TALB", kV3FrameCompressed, unmarked}}),
       std::nullopt},
      {"v2.4 frame with a data length", TagOf(4, 0, {{"TALB", kV4FrameDataLength, unmarked}}),
       std::nullopt},
      {"unsynchronised tag", TagOf(3, kTagUnsync, {{"TALB", 0, unmarked}}), std::nullopt},
      {"v2.2", TagOf(2, 0, {{"TAL", 0, unmarked}}), std::nullopt},
  };
  for (const Case& c : cases) {
    // Compares whole tags, so the sizes have to follow the marks: the TALB frame's data goes from
    // 5 to 7 bytes, the tag's body from 19 to 21, and the four bytes of padding stay.
    EXPECT_EQ(MarkTagUtf16Strings(View(c.tag)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zolmp3::id3v2
