/*
 * Reads, writes and clears named fields across the tags of a TagLib file. TargetsOf sorts a file's
 * tags into an ID3v2 tag, an ID3v1 tag and those handled through property maps. A read asks them
 * in the order ID3v2, maps, ID3v1 and stops at the first that has values, while a write goes to
 * each of them. Keys are matched in upper case, and a "TXXX:" prefix picks a free-text ID3v2 frame
 * and is dropped for the other tags. StripTags works apart from this, by file type. The
 * id3tag_edits functions keep the pending changes until a save.
 */
#include "properties.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstddef>

#include "taglib_fields.h"

namespace zolmp3::tag_library {
namespace {

using TagLib::String;
using TagLib::StringList;

// The tags of a file that a named field is written into: the ID3v2 tag key by key through its
// frames, the ID3v1 tag through its seven fields, the others through their property maps.
struct Targets {
  // The pointers are borrowed: the TagLib file owns its tags, so a Targets must not outlive the
  // file. Null means the field is not sought or written there.
  TagLib::ID3v2::Tag* id3v2 = nullptr;
  TagLib::ID3v1::Tag* id3v1 = nullptr;
  std::vector<TagLib::Tag*> by_map;
};

// A template because the three file classes offer these functions without a common base that
// declares them. The APE tag is created when missing, so a field has somewhere to go; an ID3v1 tag
// is used only when the file has one.
template <class F>
void AddApeAndId3v1(F* file, Targets* targets) {
  targets->by_map.push_back(file->APETag(true));
  if (file->hasID3v1Tag()) targets->id3v1 = file->ID3v1Tag();
}

Targets TargetsOf(TagLib::File* file) {
  Targets targets;
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    // Created in memory when missing, so an MPEG file can take a field even if it had no tag; the
    // APE and ID3v1 tags join only when present.
    targets.id3v2 = mpeg->ID3v2Tag(true);
    if (mpeg->hasAPETag()) targets.by_map.push_back(mpeg->APETag());
    if (mpeg->hasID3v1Tag()) targets.id3v1 = mpeg->ID3v1Tag();
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    targets.by_map.push_back(flac->xiphComment(true));
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    targets.id3v2 = wav->ID3v2Tag();
    if (wav->hasInfoTag()) targets.by_map.push_back(wav->InfoTag());
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    targets.id3v2 = aiff->tag();
  } else if (auto* tta = dynamic_cast<TagLib::TrueAudio::File*>(file)) {
    targets.id3v2 = tta->ID3v2Tag(true);
    if (tta->hasID3v1Tag()) targets.id3v1 = tta->ID3v1Tag();
  } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(file)) {
    AddApeAndId3v1(ape, &targets);
  } else if (auto* wavpack = dynamic_cast<TagLib::WavPack::File*>(file)) {
    AddApeAndId3v1(wavpack, &targets);
  } else if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(file)) {
    AddApeAndId3v1(mpc, &targets);
  } else if (file->tag() != nullptr) {
    targets.by_map.push_back(file->tag());  // Xiph comments of Ogg files, MP4, ASF, modules
  }
  return targets;
}

// A frame's fields as TagLib's property map names them (none for frames of other kinds, such as
// pictures and private data). Frame::asProperties is reached through the kinds that publish it.
TagLib::PropertyMap FrameProperties(const TagLib::ID3v2::Frame* frame) {
  namespace id3 = TagLib::ID3v2;
  // Derived classes are tested before their bases: a TXXX frame is also a TextIdentificationFrame,
  // and a user URL frame is also a UrlLinkFrame, so the wider test would catch them first.
  if (const auto* f = dynamic_cast<const id3::UserTextIdentificationFrame*>(frame)) {
    return f->asProperties();
  }
  if (const auto* f = dynamic_cast<const id3::TextIdentificationFrame*>(frame)) {
    return f->asProperties();
  }
  if (const auto* f = dynamic_cast<const id3::CommentsFrame*>(frame)) return f->asProperties();
  if (const auto* f = dynamic_cast<const id3::UnsynchronizedLyricsFrame*>(frame)) {
    return f->asProperties();
  }
  if (const auto* f = dynamic_cast<const id3::UserUrlLinkFrame*>(frame)) return f->asProperties();
  if (const auto* f = dynamic_cast<const id3::UrlLinkFrame*>(frame)) return f->asProperties();
  return TagLib::PropertyMap();
}

constexpr char kUserTextPrefix[] = "TXXX:";

// "TXXX:NAME": NAME, else empty.
String UserTextName(const String& key) {
  // The prefix is matched in upper case only. "TXXX:Mood" gives "Mood"; "Mood" and a bare "TXXX:"
  // both give an empty string, which callers take as an ordinary key.
  const String prefix(kUserTextPrefix);
  return key.startsWith(prefix) ? key.substr(prefix.size()) : String();
}

// The name for tags other than ID3v2.
String PlainKey(const String& key) {
  const String name = UserTextName(key);
  return name.isEmpty() ? key : name;
}

TagLib::ID3v2::UserTextIdentificationFrame* AsUserText(TagLib::ID3v2::Frame* frame) {
  return dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
}

// The TXXX frames described `name`, in any case.
TagLib::ID3v2::FrameList UserTextFrames(const TagLib::ID3v2::Tag& tag, const String& name) {
  // A list apart from the tag's own, so a caller can remove the frames from the tag while walking
  // it.
  TagLib::ID3v2::FrameList found;
  for (TagLib::ID3v2::Frame* frame : tag.frameList("TXXX")) {
    // A frame's ID does not prove its class, so a frame that fails the cast is passed over.
    if (auto* user = AsUserText(frame);
        user != nullptr && user->description().upper() == name.upper()) {
      found.append(frame);
    }
  }
  return found;
}

StringList Id3v2Values(const TagLib::ID3v2::Tag& tag, const String& key) {
  if (const String name = UserTextName(key); !name.isEmpty()) {
    StringList values;
    for (TagLib::ID3v2::Frame* frame : UserTextFrames(tag, name)) {
      const StringList fields = AsUserText(frame)->fieldList();
      for (auto it = fields.begin(); it != fields.end(); ++it) {
        // The first field of a TXXX frame is its description: "Mood", "calm", "dark" yields the
        // values "calm" and "dark".
        if (it != fields.begin()) values.append(*it);
      }
    }
    return values;
  }
  if (key == "COMMENT") {
    const String comment = ReadPlainComment(tag);
    return comment.isEmpty() ? StringList() : StringList(comment);
  }
  // Several frames can carry the same key; their values are gathered in the tag's frame order.
  StringList values;
  for (const TagLib::ID3v2::Frame* frame : tag.frameList()) {
    const TagLib::PropertyMap properties = FrameProperties(frame);
    const auto found = properties.find(key);
    if (found != properties.end()) values.append(found->second);
  }
  return values;
}

// TagLib::Tag's property functions are not virtual: each kind of tag is called as itself.
template <class T, class... Rest>
TagLib::PropertyMap PropertiesOf(const TagLib::Tag& tag) {
  if (const auto* own = dynamic_cast<const T*>(&tag)) return own->properties();
  // Each step drops one type from the list. The check must be made at compile time, since a call
  // with no types left would not match the template.
  if constexpr (sizeof...(Rest) > 0) {
    return PropertiesOf<Rest...>(tag);
  } else {
    return tag.properties();
  }
}

template <class T, class... Rest>
TagLib::PropertyMap SetPropertiesOf(TagLib::Tag* tag, const TagLib::PropertyMap& properties) {
  if (auto* own = dynamic_cast<T*>(tag)) return own->setProperties(properties);
  if constexpr (sizeof...(Rest) > 0) {
    return SetPropertiesOf<Rest...>(tag, properties);
  } else {
    return tag->setProperties(properties);
  }
}

// Tags of classes not listed here, such as ID3v1 and RIFF INFO, go through the base class's
// function.
TagLib::PropertyMap Properties(const TagLib::Tag& tag) {
  return PropertiesOf<TagLib::Ogg::XiphComment, TagLib::APE::Tag, TagLib::MP4::Tag,
                      TagLib::ASF::Tag>(tag);
}

// Returns the entries the tag could not take, as TagLib's setProperties does.
TagLib::PropertyMap SetProperties(TagLib::Tag* tag, const TagLib::PropertyMap& properties) {
  return SetPropertiesOf<TagLib::Ogg::XiphComment, TagLib::APE::Tag, TagLib::MP4::Tag,
                         TagLib::ASF::Tag>(tag, properties);
}

StringList MapValues(const TagLib::Tag& tag, const String& key) {
  const TagLib::PropertyMap properties = Properties(tag);
  const auto found = properties.find(key);
  return found == properties.end() ? StringList() : found->second;
}

// ID3v2.3 holds one string a text frame; genres TagLib writes as 2.3 references itself.
void JoinForId3v23(TagLib::ID3v2::Frame* frame) {
  auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame);
  if (text == nullptr || frame->frameID() == "TCON") return;
  if (auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
    const StringList values = user->fieldList();  // the description first
    // The description and at most one value: nothing to join.
    if (values.size() <= 2) return;
    StringList rest;
    for (auto it = std::next(values.begin()); it != values.end(); ++it) rest.append(*it);
    // Only the values are joined, since setText on a user frame puts the description back itself.
    // "Mood", "calm", "dark" becomes "Mood", "calm/dark".
    user->setText(rest.toString("/"));
    return;
  }
  if (text->fieldList().size() > 1) text->setText(text->fieldList().toString("/"));
}

// `key` (upper case) for the ID3v2 tag: the frames that hold this key alone go (a frame of
// several keys, TIPL or TMCL, stays), and the frame TagLib makes for the key takes their place;
// a free name is a TXXX frame whose description keeps the case it was given in.
void WriteId3v2(TagLib::ID3v2::Tag* tag, const String& key, const String& given,
                const StringList& values, bool id3v2_3) {
  if (key == "COMMENT") {
    WritePlainComment(tag, JoinValues(values));
    return;
  }
  // An explicit prefix goes to a TXXX frame even when the name has a standard frame: "TXXX:ALBUM"
  // leaves TALB as it is.
  if (const String name = UserTextName(given); !name.isEmpty()) {
    for (TagLib::ID3v2::Frame* frame : UserTextFrames(*tag, name)) tag->removeFrame(frame);
    if (values.isEmpty()) return;
    auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(name, values, String::UTF8);
    if (id3v2_3) JoinForId3v23(frame);
    // The tag takes ownership of the frame, so it is not deleted here.
    tag->addFrame(frame);
    return;
  }
  // Collected first and removed afterwards, because removing a frame changes the list being
  // walked.
  TagLib::ID3v2::FrameList going;
  for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
    const TagLib::PropertyMap properties = FrameProperties(frame);
    // A frame without properties, such as a picture, has an empty map and so stays.
    if (properties.size() == 1 && properties.contains(key)) going.append(frame);
  }
  for (TagLib::ID3v2::Frame* frame : going) tag->removeFrame(frame);
  // The old frames are already gone, so an empty list amounts to removing the key.
  if (values.isEmpty()) return;
  TagLib::ID3v2::Frame* frame = TagLib::ID3v2::Frame::createTextualFrame(key, values);
  if (auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
    // For "Mood", the key is "MOOD" and a frame described "MOOD" gets "Mood" back. Where TagLib
    // chose a description of its own that differs from the key in more than case, it is kept, so
    // other programs still find it.
    if (user->description().upper() == key) user->setDescription(given);
  }
  if (id3v2_3) JoinForId3v23(frame);
  tag->addFrame(frame);
}

// The leading number of "2019-05-04" or "3/12"; 0 when there is none.
unsigned LeadingNumber(const StringList& values) {
  if (values.isEmpty()) return 0;
  unsigned number = 0;
  for (const wchar_t c : values.front()) {
    // The limit is tested before each multiplication, so the result is at most 100000000 * 10 + 9
    // = 1000000009, which fits in 32 bits. Further digits are dropped.
    if (c < L'0' || c > L'9' || number > 100000000u) break;
    number = number * 10 + static_cast<unsigned>(c - L'0');
  }
  return number;
}

// The seven keys an ID3v1 tag holds; others leave it alone.
void WriteId3v1(TagLib::ID3v1::Tag* tag, const String& key, const StringList& values) {
  // No values join to an empty text, so removing a key blanks its field; year and track become 0.
  const String text = JoinValues(values);
  if (key == "TITLE") tag->setTitle(text);
  if (key == "ARTIST") tag->setArtist(text);
  if (key == "ALBUM") tag->setAlbum(text);
  if (key == "COMMENT") tag->setComment(text);
  // ID3v1 stores a genre as a number, and a joined text of several genres would match none, so
  // only the first value counts.
  if (key == "GENRE") tag->setGenre(values.isEmpty() ? String() : values.front());
  if (key == "DATE") tag->setYear(LeadingNumber(values));
  if (key == "TRACKNUMBER") tag->setTrack(LeadingNumber(values));
}

// Through the tag's property map, whose other keys go back as they came (TagLib leaves a value
// that equals the one it holds untouched). False when the tag cannot hold the key.
bool WriteByMap(TagLib::Tag* tag, const String& key, const StringList& values) {
  // setProperties replaces the tag's whole content, so the full map is read, changed in one key
  // and written back; passing the one key alone would drop the others.
  TagLib::PropertyMap properties = Properties(*tag);
  if (values.isEmpty()) {
    // Nothing to remove, so the tag is not touched and the call succeeds.
    if (!properties.contains(key)) return true;
    properties.erase(key);
  } else {
    properties.replace(key, values);
  }
  const TagLib::PropertyMap refused = SetProperties(tag, properties);
  // Only this key decides the result: other refused entries do not matter, and a removal counts as
  // done.
  return values.isEmpty() || !refused.contains(key);
}

void RemoveAllFrames(TagLib::ID3v2::Tag* tag) {
  // A fresh list: a copy of the tag's own would share its ownership of the frames.
  std::vector<TagLib::ID3v2::Frame*> frames;
  for (TagLib::ID3v2::Frame* frame : tag->frameList()) frames.push_back(frame);
  for (TagLib::ID3v2::Frame* frame : frames) tag->removeFrame(frame);
}

void ClearAsf(TagLib::ASF::Tag* tag) {
  // The keys are copied first, since removing items while walking the attribute map would
  // invalidate the walk.
  StringList keys;
  for (const auto& item : tag->attributeListMap()) keys.append(item.first);
  for (const String& key : keys) tag->removeItem(key);
  // ASF keeps these five texts outside the attribute map, so the loop above does not reach them.
  tag->setTitle(String());
  tag->setArtist(String());
  tag->setCopyright(String());
  tag->setComment(String());
  tag->setRating(String());
}

}  // namespace

bool ValidPropertyKey(std::string_view key) {
  if (key.empty() || key.size() > 255) return false;
  // Bytes from 0x80 up fail either way: they are negative where char is signed, and above 0x7D
  // where it is not.
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7D && c != '='; });
}

StringList ReadProperty(TagLib::File& file, const String& given) {
  const Targets targets = TargetsOf(&file);
  if (targets.id3v2 != nullptr) {
    // Plain keys are raised to the upper case of TagLib's property names. A "TXXX:" key can stay
    // as given, since UserTextFrames compares names in any case.
    StringList values =
        Id3v2Values(*targets.id3v2, UserTextName(given).isEmpty() ? given.upper() : given);
    // An ID3v2 tag without values for the key, including one TargetsOf has just created, lets the
    // search go on to the other tags.
    if (!values.isEmpty()) return values;
  }
  const String key = PlainKey(given).upper();
  for (const TagLib::Tag* tag : targets.by_map) {
    StringList values = MapValues(*tag, key);
    if (!values.isEmpty()) return values;
  }
  return targets.id3v1 == nullptr ? StringList() : MapValues(*targets.id3v1, key);
}

bool WriteProperty(TagLib::File* file, const String& given, const StringList& values,
                   bool id3v2_3) {
  const String key = PlainKey(given).upper();
  const Targets targets = TargetsOf(file);
  bool held = false;
  if (targets.id3v2 != nullptr) {
    WriteId3v2(targets.id3v2, key, given, values, id3v2_3);
    // An ID3v2 tag can take any key, at worst as a TXXX frame.
    held = true;
  }
  // WriteByMap stands left of the || so that it runs for each tag; with held first, a tag that
  // already took the key would keep the rest from being written.
  for (TagLib::Tag* tag : targets.by_map) held = WriteByMap(tag, key, values) || held;
  // Does not affect the result, as ID3v1 has room for seven keys only.
  if (targets.id3v1 != nullptr) WriteId3v1(targets.id3v1, key, values);
  return held;
}

bool StripTags(TagLib::File* file) {
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    return mpeg->strip(TagLib::MPEG::File::AllTags);
  }
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) return mp4->strip();
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    flac->strip(TagLib::FLAC::File::AllTags);
    // FLAC pictures are metadata blocks of their own, not part of the tags stripped above.
    flac->removePictures();
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    wav->strip();
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    // The tag object stays with the file and only loses its frames.
    RemoveAllFrames(aiff->tag());
  } else if (auto* tta = dynamic_cast<TagLib::TrueAudio::File*>(file)) {
    tta->strip();
  } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(file)) {
    ape->strip();
  } else if (auto* wavpack = dynamic_cast<TagLib::WavPack::File*>(file)) {
    wavpack->strip();
  } else if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(file)) {
    mpc->strip();
  } else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag())) {
    xiph->setProperties(TagLib::PropertyMap());
    // A Xiph comment holds its pictures apart from its text fields, so an empty property map does
    // not clear them.
    xiph->removeAllPictures();
  } else if (auto* asf = dynamic_cast<TagLib::ASF::Tag*>(file->tag())) {
    ClearAsf(asf);
  } else if (file->tag() != nullptr) {
    file->setProperties(TagLib::PropertyMap());
  }
  // The branches that get here have no result of their own to report.
  return true;
}

}  // namespace zolmp3::tag_library

void id3tag_edits::Set(const TagLib::String& key, TagLib::StringList values) {
  const TagLib::String upper = key.upper();
  // The earlier entry is erased rather than overwritten, so a key set again moves to the end and
  // takes its new spelling: "Mood" then "MOOD" leaves one entry, "MOOD". "TXXX:Mood" and "Mood"
  // count as different keys.
  changes.erase(std::remove_if(changes.begin(), changes.end(),
                               [&](const auto& change) { return change.first.upper() == upper; }),
                changes.end());
  changes.emplace_back(key, std::move(values));
}

// The pointer leads into `changes`, so the next Set can invalidate it. An empty list is not the
// same as null: it means the key is to be removed.
const TagLib::StringList* id3tag_edits::Pending(const TagLib::String& key) const {
  const TagLib::String upper = key.upper();
  for (const auto& change : changes) {
    if (change.first.upper() == upper) return &change.second;
  }
  return nullptr;
}
