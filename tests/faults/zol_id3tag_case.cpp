// The save case and title reader of CZolID3Tag.
#include <memory>

#include "ZolID3Tag.h"
#include "fault_support.h"
#include "zol_id3tag.h"

namespace zolmp3::faults {
namespace {

// Provides the CZolID3Tag save case and a title reader that uses the id3tag_ functions instead of
// that class. Prepare has to run before Load, which reads the path left in source_. The object
// Load returns holds the loaded tag until Save writes it to a target.
class ZolLoaded : public LoadedSave {
 public:
  CZolID3Tag object;
  int Save(const fs::path& target) override { return object.SaveMp3(test::Wide(target), 0); }
};

class ZolId3TagSaveCase : public SaveCase {
 public:
  std::string Name() const override { return "CZolID3Tag"; }

  Bytes Prepare(const fs::path& work, std::size_t frame_count) override {
    source_ = work / "source.mp3";
    test::WriteFile(
        source_,
        test::Concat(
            {test::Id3v2Tag({{"TIT2", kNewTitle}, {"TPE1", "New artist"}, {"TALB", "New album"}}),
             StampedFrames(20)}));
    return OldTargetContent(frame_count);
  }

  std::unique_ptr<LoadedSave> Load(const fs::path&) override {
    auto loaded = std::make_unique<ZolLoaded>();
    // The path argument goes unused, and a failed load is reported as null.
    if (loaded->object.LoadMp3(test::Wide(source_)) != 1) return nullptr;
    return loaded;
  }

  std::string TitleOf(const fs::path& file) const override { return TitleThroughZolId3Tag(file); }

 private:
  fs::path source_;
};

}  // namespace

std::string TitleThroughZolId3Tag(const fs::path& file) {
  const std::wstring path = test::Wide(file);
  id3tag_file_t handle = id3tag_open(path.c_str());
  // A failed open, a missing tag and a missing title all give an empty string.
  if (handle == nullptr) return "";
  std::string title;
  if (id3tag_tag_t tag = id3tag_get_tag(handle)) {
    const auto* text = reinterpret_cast<const char*>(id3tag_get_field_a(tag));
    // Copied before the handle is closed, so the result does not depend on the library's pointer.
    if (text != nullptr) title = text;
  }
  id3tag_close(handle);
  return title;
}

std::unique_ptr<SaveCase> MakeZolId3TagSaveCase() {
  return std::make_unique<ZolId3TagSaveCase>();
}

}  // namespace zolmp3::faults
