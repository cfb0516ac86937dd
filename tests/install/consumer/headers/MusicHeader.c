/* MusicHeader.h alone, from C: the record's fixed layout. */
#include <MusicHeader.h>

#include <stddef.h>
#include <stdio.h>

int main(void) {
  printf("MusicHeader.h: %zu bytes, bit_rate at %zu\n", sizeof(_music_header_t),
         offsetof(_music_header_t, bit_rate));
  return sizeof(_music_header_t) == 20 && offsetof(_music_header_t, bit_rate) == 4 ? 0 : 1;
}
