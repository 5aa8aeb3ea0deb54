// Random bytes as a tarlow_vesk save file: a load never reads outside the
// file, never faults, and either refuses with the cursor unchanged or puts
// it on a command address of a page that exists.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/config.h"
#include "core/vorn/tarlow_vesk.h"
#include "core/vorn/vorn.h"
#include "fixtures/fake_host.h"
#include "fixtures/scenario_asm.h"
#include "fixtures/temp_dir.h"
#include "fixtures/variant_tarlow_vesk.h"

using namespace tessel3;

namespace {

struct World {
  fixtures::TempDir dir;
  fixtures::TempDir saves;
  std::unique_ptr<Interpreter> ctx;
  Bytes good;
  World() {
    fixtures::PageAsm p0(fixtures::ExprGen::Tes3), p1(fixtures::ExprGen::Tes3);
    p0.raw("C");
    for (int i = 0; i < 40; ++i) p1.u8(0x20);
    fixtures::write_tarlow_vesk_game(dir.path(), {p0.build(), p1.build()});
    GameIdentity id;
    id.game = 68;
    id.generation = 3;
    GameConfig config = config_default();
    config.savedir = saves.path();
    auto r = interpreter_build(std::move(config), id, gamefs_new(dir.path()), 1);
    if (!r) std::abort();
    ctx = std::move(*r);
    ctx->sound = std::make_unique<RecordingSoundManager>();
    auto image = tarlow_vesk_save_image(*ctx->tarlow_vesk, *ctx);
    if (!image) std::abort();
    good = *image;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  Interpreter& c = *world.ctx;
  if (size < 3) return 0;
  // The first byte chooses the length; the rest patches a valid file at an
  // offset chosen by the next two bytes, so loads also succeed.
  Bytes file = world.good;
  const size_t at = (size_t(data[1]) << 8 | data[2]) * 2;
  for (size_t i = 3; i < size && at + i - 3 < file.size(); ++i) file[at + i - 3] = data[i];
  if (data[0] < 16) file.resize(file.size() - data[0]);
  if (data[0] % 3 == 0) file[112] = data[0] % 4, file[113] = 0;
  world.saves.write("ASLEEP_A.DAT", file);
  c.scenario.page = 1;
  c.scenario.jump(3);
  fixtures::FakeHost host;
  auto r = tarlow_vesk_load_slot(*c.tarlow_vesk, c, host, 1);
  const Scenario& s = c.scenario;
  if (r && !*r) {
    if (s.page != 1 || s.addr != 3) std::abort();
    return 0;
  }
  const Bytes* page = s.current();
  if (page == nullptr || s.addr < 2 || s.addr >= page->size()) std::abort();
  return 0;
}
