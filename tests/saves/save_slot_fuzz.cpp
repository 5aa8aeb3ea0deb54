// Random bytes as a save-slot file: loading never reads outside the file,
// never faults, and either refuses with the cursor unchanged or leaves the
// cursor on a command address of a page that exists. The first two bytes
// choose the page and address words (so that loads also succeed); the rest
// is the file.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/config.h"
#include "core/vorn/save_slot.h"
#include "core/vorn/vorn.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;

namespace {

struct World {
  fixtures::TempDir dir;
  fixtures::TempDir saves;
  std::unique_ptr<Interpreter> ctx;
  World() {
    fixtures::PageAsm p0(fixtures::ExprGen::Tes3), p1(fixtures::ExprGen::Tes3);
    p0.raw("C");
    for (int i = 0; i < 40; ++i) p1.u8(0x20);
    fixtures::write_scenario(dir, {p0.build(), p1.build()});
    GameIdentity id;
    id.game = 50;
    id.generation = 3;
    auto r = interpreter_build(config_default(), id, gamefs_new(dir.path()), 1);
    if (!r) std::abort();
    ctx = std::move(*r);
    set_save_dir(*ctx->fs, saves.path(), std::nullopt);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  Interpreter& c = *world.ctx;
  if (size < 2) return 0;
  Bytes file(data + 2, data + size);
  if (file.size() >= 114) {
    file[112] = uint8_t(data[0] % 4);  // pages 0 and 1 exist, 2 does not
    file[113] = 0;
  }
  if (file.size() >= 126) {
    file[124] = data[1];
    file[125] = 0;
  }
  world.saves.write("ASLEEP_A.DAT", file);
  c.scenario.page = 1;
  c.scenario.jump(3);
  const bool ok = load_save_slot(c, 1);
  const Scenario& s = c.scenario;
  if (!ok) {
    if (s.page != 1 || s.addr != 3 || s.cmd_addr != 3) std::abort();
    return 0;
  }
  const Bytes* page = s.current();
  if (page == nullptr || s.addr < 2 || s.addr >= page->size() || s.cmd_addr != s.addr) std::abort();
  return 0;
}
