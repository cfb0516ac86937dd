// TagLib on its own, as another tagger and another reader for the differential test; it links
// none of this project's code.
//   taglib_tool write FILE MAJOR   tags FILE the way a TagLib-based tagger does, as ID3v2.MAJOR
//   taglib_tool dump FILE          one line a frame TagLib reads: id, then its fields,
//   tab-separated
#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/privateframe.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

using TagLib::String;
namespace ID3v2 = TagLib::ID3v2;

// Puts all values into one frame as a list, so {"Rock", "Pop"} gives a single TCON with two
// strings. The values are decoded as UTF-8 whatever the encoding argument says; that argument only
// picks how the frame stores them.
void AddText(ID3v2::Tag* tag, const char* id, std::initializer_list<const char*> values,
             String::Type encoding) {
  auto* frame = new ID3v2::TextIdentificationFrame(id, encoding);
  TagLib::StringList list;
  for (const char* value : values) list.append(String(value, String::UTF8));
  frame->setText(list);
  // The tag takes ownership of the frame here, which is why nothing in this tool deletes one.
  tag->addFrame(frame);
}

// Language and description together tell comment frames apart: Write adds two in "eng" that differ
// only by description, one of them empty.
void AddComment(ID3v2::Tag* tag, const char* language, const char* description, const char* text,
                String::Type encoding) {
  auto* frame = new ID3v2::CommentsFrame(encoding);
  frame->setLanguage(language);
  frame->setDescription(String(description, String::UTF8));
  frame->setText(String(text, String::UTF8));
  tag->addFrame(frame);
}

int Write(const char* path, int major) {
  // The false skips reading the audio properties, which a tagger has no use for.
  TagLib::MPEG::File file(path, false);
  if (!file.isValid()) return 3;
  // Passing true creates an empty tag when the file has none, so the pointer can be used without a
  // null check.
  ID3v2::Tag* tag = file.ID3v2Tag(true);
  const String::Type utf16 = String::UTF16;
  AddText(tag, "TIT2", {"Orig ünï"}, String::Latin1);
  // The second value has a character outside Latin-1, so this frame needs UTF-16, unlike the title
  // above.
  AddText(tag, "TPE1", {"Ärtist", "Zweite 二"}, utf16);
  AddText(tag, "TALB", {"アルバム 🎶"}, utf16);
  // A timestamp frame of ID3v2.4. When saving as ID3v2.3, TagLib splits it into the older frames:
  // TYER "2019" and TDAT "0405", day before month.
  AddText(tag, "TDRC", {"2019-05-04"}, String::Latin1);
  AddText(tag, "TCON", {"Rock", "Pop"}, String::Latin1);
  AddText(tag, "TRCK", {"7"}, String::Latin1);
  auto* user = new ID3v2::UserTextIdentificationFrame(utf16);
  user->setDescription("REPLAYGAIN_TRACK_GAIN");
  user->setText("-6.5 dB");
  tag->addFrame(user);
  AddComment(tag, "eng", "", "Ein Kommentar ‘q’", utf16);
  AddComment(tag, "fra", "note", "été", String::Latin1);
  AddComment(tag, "eng", "iTunSMPB", " 00000000 00000210 00000A2C 000000000000AB10", utf16);
  auto* lyrics = new ID3v2::UnsynchronizedLyricsFrame(utf16);
  lyrics->setLanguage("jpn");
  lyrics->setText(String("歌詞の一行", String::UTF8));
  tag->addFrame(lyrics);
  tag->addFrame(new ID3v2::PrivateFrame());
  // The tag already owns the frame, so it is filled in through the tag's own pointer. New frames
  // are appended, so back() is the one just added even if the file already had others with this
  // identifier.
  auto* priv = static_cast<ID3v2::PrivateFrame*>(tag->frameList("PRIV").back());
  priv->setOwner("www.example.com/taglib");
  // The length is given because the data holds a zero byte; read as a C string it would end after
  // two bytes.
  priv->setData(TagLib::ByteVector("\x01\x02\x00\x03", 4));
  // Only the ID3v2 tag is written: other tag types are stripped and nothing is copied between
  // ID3v1 and ID3v2. A major of 3 gives ID3v2.3, while every other number gives ID3v2.4.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                 major == 3 ? ID3v2::v3 : ID3v2::v4, TagLib::File::DoNotDuplicate)) {
    return 4;
  }
  return 0;
}

// Returns UTF-8 with tabs and newlines turned into spaces, since those separate the dump's fields
// and lines: "a\tb\nc" becomes "a b c". Replacing single bytes cannot split a character, as the
// bytes of multi-byte UTF-8 sequences are all 0x80 or above.
std::string Clean(const String& s) {
  std::string out = s.to8Bit(true);
  for (char& c : out) {
    if (c == '\t' || c == '\n') c = ' ';
  }
  return out;
}

// Builds one line by trying the frame classes in turn. The prefix is empty for a frame of the tag
// itself and holds the parent's whole line for a frame inside a chapter.
void DumpFrame(const ID3v2::Frame* frame, const std::string& prefix) {
  std::string line = prefix + std::string(frame->frameID().data(), frame->frameID().size());
  if (const auto* c = dynamic_cast<const ID3v2::CommentsFrame*>(frame)) {
    line += "\t" + std::string(c->language().data(), c->language().size()) + "\t" +
            Clean(c->description()) + "\t" + Clean(c->text());
  } else if (const auto* l = dynamic_cast<const ID3v2::UnsynchronizedLyricsFrame*>(frame)) {
    line += "\t" + std::string(l->language().data(), l->language().size()) + "\t" +
            Clean(l->description()) + "\t" + Clean(l->text());
  } else if (const auto* p = dynamic_cast<const ID3v2::AttachedPictureFrame*>(frame)) {
    line += "\t" + Clean(p->mimeType()) + "\t" + std::to_string(p->type()) + "\t" +
            Clean(p->description()) + "\t" + std::to_string(p->picture().size()) + " bytes";
  } else if (const auto* v = dynamic_cast<const ID3v2::PrivateFrame*>(frame)) {
    line += "\t" + Clean(v->owner()) + "\t" + std::to_string(v->data().size()) + " bytes";
  } else if (const auto* t = dynamic_cast<const ID3v2::TextIdentificationFrame*>(frame)) {
    // User text frames land here too, as their class derives from this one; their description
    // comes out as the first field.
    for (const String& field : t->fieldList()) line += "\t" + Clean(field);
  } else if (const auto* ch = dynamic_cast<const ID3v2::ChapterFrame*>(frame)) {
    line += "\t" + std::string(ch->elementID().data(), ch->elementID().size()) + "\t" +
            std::to_string(ch->startTime()) + "\t" + std::to_string(ch->endTime());
    // The chapter's line goes out before those of its embedded frames, each of which repeats it in
    // front of " > ". The return keeps the printf at the end from printing the chapter twice.
    std::printf("%s\n", line.c_str());
    for (const ID3v2::Frame* sub : ch->embeddedFrameList()) DumpFrame(sub, line + " > ");
    return;
  } else if (const auto* toc = dynamic_cast<const ID3v2::TableOfContentsFrame*>(frame)) {
    line += "\t" + std::string(toc->elementID().data(), toc->elementID().size());
    // A table that is not top-level still gets an empty field, so the child identifiers start at
    // the fourth field either way.
    line += toc->isTopLevel() ? "\ttop" : "\t";
    for (const TagLib::ByteVector& child : toc->childElements()) {
      line += "\t" + std::string(child.data(), child.size());
    }
  } else {
    line += "\t" + Clean(frame->toString());
  }
  std::printf("%s\n", line.c_str());
}

int Dump(const char* path) {
  TagLib::MPEG::File file(path, false);
  if (!file.isValid()) return 3;
  // A valid file without an ID3v2 tag prints nothing and succeeds; status 3 is kept for files
  // TagLib does not accept.
  if (!file.hasID3v2Tag()) return 0;
  for (const ID3v2::Frame* frame : file.ID3v2Tag()->frameList()) DumpFrame(frame, "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "write" && argc == 4) return Write(argv[2], std::stoi(argv[3]));
  if (command == "dump" && argc == 3) return Dump(argv[2]);
  std::fprintf(stderr, "usage: taglib_tool write FILE MAJOR | dump FILE\n");
  return 2;
}
