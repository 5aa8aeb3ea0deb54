#include "host/android_plugin/import.h"

namespace tessel3 {

void import_first_run_saves(std::optional<std::string_view>, std::optional<std::string_view>,
                            const char*) {}

bool is_importable_save_name(std::string_view) { return false; }

void set_import_write_hook(ImportWriteHook, void*) {}
void set_import_save_inspector(SaveInspector) {}

}  // namespace tessel3
