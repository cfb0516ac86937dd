#include "zolmp3info_saves.h"

#include "platform/file_services.h"
#include "zol_id3tag.h"

// CMp3Info saves through this library's file services, CZolID3Tag through the tag library's.
void zolmp3info_remove_save_temporaries(void) {
  zolmp3::platform::RemoveSaveTemporaries();
  id3tag_remove_temporaries();
}
