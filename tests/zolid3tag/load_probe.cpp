// Loads each file named on the command line with CZolID3Tag, as a host does, and prints what
// LoadMp3 returned: the process whose opens a test counts.
#include <cstdio>

#include "ZolID3Tag.h"
#include "fixtures.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    CZolID3Tag tag;
    std::printf("%s: %d\n", argv[i], tag.LoadMp3(zolmp3::test::Wide(std::string(argv[i]))));
  }
  return 0;
}
