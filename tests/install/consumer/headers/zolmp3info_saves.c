/* zolmp3info_saves.h alone, from C: the call a signal handler makes links. */
#include <zolmp3info_saves.h>

#include <stdio.h>

int main(void) {
  zolmp3info_remove_save_temporaries();
  printf("zolmp3info_saves.h: linked\n");
  return 0;
}
