/* zolmp3info_export.h alone, from C: the macro a declaration takes. */
#include <zolmp3info_export.h>

#include <stdio.h>

#ifndef ZOLMP3INFO_EXPORT
#error "ZOLMP3INFO_EXPORT is not defined"
#endif

int main(void) {
  printf("zolmp3info_export.h: included\n");
  return 0;
}
