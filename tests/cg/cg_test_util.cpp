/*
 * Writes a decoded indexed picture as a PNG into the artifact folder, with its width, height and
 * the given palette.
 */
#include "cg_test_util.h"

#include "fixtures/png_writer.h"
#include "fixtures/test_paths.h"

namespace cgtest {

void write_artifact(const std::string& name, const tessel3::Image& img, const Palette& palette) {
  fixtures::write_png_indexed(fixtures::artifact_path(TESSEL_ARTIFACT_DIR, name), img.pixels, uint32_t(img.w),
                              uint32_t(img.h), palette);
}

}  // namespace cgtest
