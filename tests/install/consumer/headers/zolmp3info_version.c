/* zolmp3info_version.h alone, from C: prints the version, which the test compares with the
   package's. */
#include <zolmp3info_version.h>

#include <stdio.h>

#if ZOLMP3INFO_VERSION_NUMBER < 10000
#error "the version number is not comparable in #if"
#endif

int main(void) {
  printf("zolmp3info_version.h: %d.%d.%d %s\n", ZOLMP3INFO_VERSION_MAJOR, ZOLMP3INFO_VERSION_MINOR,
         ZOLMP3INFO_VERSION_PATCH, ZOLMP3INFO_VERSION_STRING);
  return 0;
}
