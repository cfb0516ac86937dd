// The library registers nothing and runs no code when it is loaded or unloaded: every object
// is independent and all work happens inside the calls of the exported classes.
namespace zolmp3::platform {
extern const char kLibraryName[];
const char kLibraryName[] = "zolmp3info";
}  // namespace zolmp3::platform
