// A tag with large frames is read into memory only as far as the rewrite for id3lib needs it;
// id3lib must be shown the same bytes as a rewrite of the whole tag gives.
#include <gtest/gtest.h>
#include <id3/readers.h>
#include <id3/tag.h>

#include <string>

#include "fixtures.h"
#include "id3v2/frame_header.h"
#include "id3v2_sanitize.h"
#include "tag_loader.h"
#include "tag_render.h"

namespace zolmp3::test {
namespace {

using mp3info::View;

constexpr std::size_t kDataBytes = 20000;

Bytes Frame(const std::string& id, const Bytes& data, int major, std::uint8_t flag1 = 0) {
  return Id3v2Frame(major, id, data, 0, flag1);
}

Bytes Chars(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A picture frame's data: encoding, MIME type, type, `description` (already encoded, with its
// terminator), then binary data.
Bytes Picture(std::uint8_t encoding, const Bytes& description, std::uint32_t seed,
              std::size_t size = kDataBytes) {
  return Concat({{encoding}, Chars("image/png"), {0, 3}, description, RandomBytes(size, seed)});
}

// The same in ID3v2.2, whose image format is three letters.
Bytes V22Picture(std::uint8_t encoding, const Bytes& description, std::uint32_t seed,
                 std::size_t size = kDataBytes) {
  return Concat({{encoding}, Chars("PNG"), {3}, description, RandomBytes(size, seed)});
}

const Bytes kLatin1Name = {'F', 'r', 'o', 'n', 't', 0};
const Bytes kUtf16Name = {0xFF, 0xFE, 'F', 0, 'r', 0, 0, 0};
const Bytes kUnmarkedUtf16Name = {'F', 0, 'r', 0, 0, 0};
const Bytes kUtf16BeName = {0, 'F', 0, 'r', 0, 0};
const Bytes kUtf8Name = {'C', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0};  // "Cé€"

Bytes Tag(int major, std::initializer_list<Bytes> frames, std::size_t padding = 0) {
  Bytes body = Concat(frames);
  body.resize(body.size() + padding, 0);
  return Id3v2TagWithBody(body, major);
}

struct ShownCase {
  const char* name;
  Bytes tags;                      // the leading tags, each as a whole tag
  std::vector<std::size_t> sizes;  // their sizes, in order
};

std::vector<ShownCase> Cases() {
  const Bytes title3 = Frame("TIT2", {0, 'T', 'i'}, 3);
  const Bytes title4 = Frame("TIT2", {3, 'T', 0xC3, 0xA9}, 4);
  std::vector<ShownCase> cases;
  const auto add = [&cases](const char* name, std::initializer_list<Bytes> tags) {
    ShownCase c{name, Concat(tags), {}};
    for (const Bytes& tag : tags) c.sizes.push_back(tag.size());
    cases.push_back(std::move(c));
  };
  add("v3 Latin-1 picture, kept",
      {Tag(3, {title3, Frame("APIC", Picture(0, kLatin1Name, 1), 3)}, 300)});
  add("v3 UTF-16 picture, kept", {Tag(3, {Frame("APIC", Picture(1, kUtf16Name, 2), 3), title3})});
  add("v3 picture without a byte order mark",
      {Tag(3, {title3, Frame("APIC", Picture(1, kUnmarkedUtf16Name, 3), 3)}, 20)});
  add("v3 UTF-8 picture", {Tag(3, {Frame("APIC", Picture(3, kUtf8Name, 4), 3)})});
  add("v3 picture, garbage behind",
      {Tag(3, {Frame("APIC", Picture(0, kLatin1Name, 5), 3), Chars("\x01garbage")})});
  add("v4 Latin-1 picture", {Tag(4, {title4, Frame("APIC", Picture(0, kLatin1Name, 6), 4)}, 100)});
  add("v4 UTF-16 picture", {Tag(4, {Frame("APIC", Picture(1, kUtf16Name, 7), 4), title4})});
  add("v4 UTF-16BE picture", {Tag(4, {Frame("APIC", Picture(2, kUtf16BeName, 8), 4)})});
  add("v4 UTF-8 picture", {Tag(4, {title4, Frame("APIC", Picture(3, kUtf8Name, 9), 4)})});
  add("v4 two pictures, an object, private and unknown frames",
      {Tag(4,
           {Frame("APIC", Picture(0, kLatin1Name, 10), 4), title4,
            Frame("GEOB",
                  Concat({{0},
                          Chars("a/b"),
                          {0},
                          Chars("f.bin"),
                          {0},
                          Chars("d"),
                          {0},
                          RandomBytes(kDataBytes, 11)}),
                  4),
            Frame("PRIV", Concat({Chars("owner"), {0}, RandomBytes(kDataBytes, 12)}), 4),
            Frame("XQZW", RandomBytes(kDataBytes, 13), 4),
            Frame("APIC", Picture(1, kUtf16Name, 14, 5000), 4)},
           64)});
  add("v4 description longer than what is read of it",
      {Tag(4, {Frame("APIC", Picture(0, Concat({Bytes(3000, 'x'), {0}}), 15), 4)})});
  add("v4 large text frame",
      {Tag(4, {Frame("TXXX", Concat({{0}, Chars("k"), {0}, Bytes(9000, 'v')}), 4)})});
  add("v4 grouped picture", {Tag(4, {Frame("APIC", Concat({{7}, Picture(0, kLatin1Name, 16)}), 4,
                                           id3v2::kV4FrameGrouped)})});
  add("v4 picture in front of a v3 one",
      {Tag(4, {Frame("APIC", Picture(3, kUtf8Name, 17), 4)}),
       Tag(3, {Frame("APIC", Picture(0, kLatin1Name, 18), 3)}, 10)});
  const Bytes title2 = Frame("TT2", {0, 'T', 'i'}, 2);
  add("v2 Latin-1 picture, kept",
      {Tag(2, {title2, Frame("PIC", V22Picture(0, kLatin1Name, 23), 2)}, 40)});
  add("v2 UTF-16 picture, kept",
      {Tag(2, {Frame("PIC", V22Picture(1, kUtf16Name, 24), 2), title2})});
  add("v2 picture without a byte order mark",
      {Tag(2, {title2, Frame("PIC", V22Picture(1, kUnmarkedUtf16Name, 25), 2)})});
  add("v2 two pictures and an object",
      {Tag(2,
           {Frame("PIC", V22Picture(0, kLatin1Name, 26), 2), title2,
            Frame(
                "GEO",
                Concat({{0}, Chars("a/b"), {0}, Chars("f"), {0}, {0}, RandomBytes(kDataBytes, 27)}),
                2),
            Frame("PIC", V22Picture(1, kUtf16Name, 28, 5000), 2)})});
  // Frame sizes written plain in an ID3v2.4 tag, as some writers do.
  Bytes plain = Tag(4, {Frame("APIC", Picture(0, kLatin1Name, 19), 3), title4});
  add("v4 with plain frame sizes", {plain});
  return cases;
}

TEST(ShownTags, AreTheRewriteOfTheWholeTags) {
  const TempDir dir;
  for (const ShownCase& c : Cases()) {
    Bytes expected;
    std::size_t at = 0;
    for (const std::size_t size : c.sizes) {
      const mp3info::ByteView tag = View(c.tags).Sub(at, size);
      const auto clean = mp3info::SanitizeTag(tag);
      const mp3info::ByteView shown_tag = clean ? View(*clean) : tag;
      expected.insert(expected.end(), shown_tag.data, shown_tag.data + shown_tag.size);
      at += size;
    }
    const auto path = dir.File("shown.mp3");
    WriteFile(path, Concat({c.tags, Frames(MakeFrameSpec(1, 3, 128000, 44100, 0), 10)}));
    const auto shown = mp3info::LeadingTagsShown(Wide(path));
    ASSERT_TRUE(shown) << path << " (" << c.name << "): not read";
    EXPECT_EQ(shown->size(), expected.size()) << path << " (" << c.name << ")";
    EXPECT_TRUE(*shown == expected)
        << path << " (" << c.name << "): id3lib is shown other bytes than the whole tags' rewrite";
  }
}

// Pictures whose fields begin on and beside the KiB grid of id3lib's window skips, over the
// tag's body and over the frame's data, ID3v2.2 and ID3v2.3 kept as they are and ID3v2.4
// rewritten.
std::vector<ShownCase> GridCases() {
  std::vector<ShownCase> cases;
  // Encoding, "image/png" and its terminator, the type: 12 bytes in front of the description
  // (ID3v2.2: encoding, "PNG", the type: 5).
  for (const std::size_t description : {1, 2, 1011, 1012, 1013, 1014, 1018, 1019}) {
    for (const int major : {2, 3, 4}) {
      const bool v2 = major == 2;
      const Bytes name = Concat({Bytes(description - 1, 'n'), {0}});
      const Bytes title = Frame(v2 ? "TT2" : "TIT2", {0, 'T', 'i'}, major);
      const auto picture = [&](std::uint32_t seed) {
        return Frame(v2 ? "PIC" : "APIC", v2 ? V22Picture(0, name, seed) : Picture(0, name, seed),
                     major);
      };
      const Bytes object = Frame(
          v2 ? "GEO" : "GEOB",
          Concat({{0}, Chars("a/b"), {0}, Chars("f"), {0}, {0}, RandomBytes(9000, 22)}), major);
      for (Bytes tag : {Tag(major, {picture(20)}, 9), Tag(major, {title, picture(21), object})}) {
        cases.push_back(ShownCase{"grid", tag, {tag.size()}});
      }
    }
  }
  return cases;
}

// What id3lib reads through the file, where its window skips pass over the frames' rests, is
// what it reads of the same shown bytes in memory.
TEST(ShownTags, ReadThroughTheFileAsFromMemory) {
  const TempDir dir;
  std::vector<ShownCase> cases = Cases();
  for (ShownCase& c : GridCases()) cases.push_back(std::move(c));
  const Bytes audio = Frames(MakeFrameSpec(1, 3, 128000, 44100, 0), 10);
  for (const ShownCase& c : cases) {
    const auto path = dir.File("through.mp3");
    WriteFile(path, Concat({c.tags, audio}));
    const auto shown = mp3info::LeadingTagsShown(Wide(path));
    ASSERT_TRUE(shown) << path << " (" << c.name << "): not read";
    const Bytes in_memory = Concat({*shown, audio});
    ID3_Tag expected;
    ID3_MemoryReader reader(in_memory.data(), static_cast<ID3_Reader::size_type>(in_memory.size()));
    expected.Link(reader, static_cast<flags_t>(ID3TT_ID3V2));
    ID3_Tag loaded;
    Mp3_Headerinfo header{};
    ASSERT_TRUE(mp3info::LoadFileTag(Wide(path), &loaded, &header).opened) << path;
    // And as when the skips read through the frames' rests.
    ID3_Tag read_through;
    ASSERT_TRUE(mp3info::LoadFileTag(Wide(path), &read_through, &header, nullptr,
                                     mp3info::WindowSkips::kRead)
                    .opened)
        << path;
    EXPECT_TRUE(mp3info::RenderId3v2(loaded) == mp3info::RenderId3v2(read_through))
        << path << " (" << c.name << "): the tag differs from one read through the rests";
    EXPECT_EQ(loaded.NumFrames(), expected.NumFrames()) << path << " (" << c.name << ")";
    EXPECT_TRUE(mp3info::RenderId3v2(loaded) == mp3info::RenderId3v2(expected))
        << path << " (" << c.name << ", " << c.tags.size()
        << " bytes of tags): id3lib read other frames through the file than from memory";
  }
}

}  // namespace
}  // namespace zolmp3::test
