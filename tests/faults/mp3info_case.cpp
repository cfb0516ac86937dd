// The save case and title reader of CMp3Info.
#include <id3/misc_support.h>

#include <memory>

#include "Mp3Info.h"
#include "fault_support.h"

namespace zolmp3::faults {
namespace {

// Runs CMp3Info through the shared save-fault interface: the loaded object, its title already
// changed, stays inside the returned LoadedSave, so a fault can be set up between load and save.
// Titles are read back through a fresh object, from what is on disk.
std::string TakeText(char* text) {
  std::string result = text != nullptr ? text : "";
  // The caller owns the array id3lib returns; delete[] on null does nothing.
  delete[] text;
  return result;
}

class Mp3InfoLoaded : public LoadedSave {
 public:
  CMp3Info info;
  int Save(const fs::path& target) override { return info.SaveMp3(test::Wide(target), 0); }
};

class Mp3InfoSaveCase : public SaveCase {
 public:
  std::string Name() const override { return "CMp3Info"; }

  Bytes Prepare(const fs::path&, std::size_t frame_count) override {
    return OldTargetContent(frame_count);
  }

  std::unique_ptr<LoadedSave> Load(const fs::path& target) override {
    auto loaded = std::make_unique<Mp3InfoLoaded>();
    if (loaded->info.LoadMp3(test::Wide(target)) != 1) return nullptr;
    ID3_Tag* tag = loaded->info.GetID3Tag();
    // With true an existing title is replaced; id3lib otherwise returns null when the tag already
    // has one.
    if (tag == nullptr || ID3_AddTitle(tag, kNewTitle, true) == nullptr) return nullptr;
    return loaded;
  }

  std::string TitleOf(const fs::path& file) const override { return TitleThroughMp3Info(file); }
};

}  // namespace

std::string TitleThroughMp3Info(const fs::path& file) {
  CMp3Info info;
  // A failed load reads as an empty title.
  if (info.LoadMp3(test::Wide(file)) != 1 || info.GetID3Tag() == nullptr) return "";
  return TakeText(ID3_GetTitle(info.GetID3Tag()));
}

std::unique_ptr<SaveCase> MakeMp3InfoSaveCase() {
  return std::make_unique<Mp3InfoSaveCase>();
}

}  // namespace zolmp3::faults
