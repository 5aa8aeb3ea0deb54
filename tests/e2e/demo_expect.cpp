#include "e2e/demo_expect.h"

namespace e2e {

const std::vector<DemoExpect>& demo_expectations() {
  static const std::vector<DemoExpect> all = {expect_tes1(),    expect_tes2(),    expect_tes3(),
                                              expect_tarlow_vesk(), expect_fervane2(), expect_brisk4(),
                                              expect_kovent2()};
  return all;
}

const DemoExpect* demo_expect(const std::string& kind) {
  for (const DemoExpect& e : demo_expectations())
    if (e.kind == kind) return &e;
  return nullptr;
}

// ---- tes1 ----------------------------------------------------------------

DemoExpect expect_tes1() {
  DemoExpect e;
  e.kind = "tes1";
  return e;
}

// ---- tes2 ----------------------------------------------------------------

DemoExpect expect_tes2() {
  DemoExpect e;
  e.kind = "tes2";
  return e;
}

// ---- tes3 ----------------------------------------------------------------

DemoExpect expect_tes3() {
  DemoExpect e;
  e.kind = "tes3";
  return e;
}

// ---- tarlow_vesk -----------------------------------------------------------

DemoExpect expect_tarlow_vesk() {
  DemoExpect e;
  e.kind = "tarlow_vesk";
  return e;
}

// ---- fervane2 -------------------------------------------------------------

DemoExpect expect_fervane2() {
  DemoExpect e;
  e.kind = "fervane2";
  return e;
}

// ---- brisk4 ---------------------------------------------------------------

DemoExpect expect_brisk4() {
  DemoExpect e;
  e.kind = "brisk4";
  return e;
}

// ---- kovent2 --------------------------------------------------------------

DemoExpect expect_kovent2() {
  DemoExpect e;
  e.kind = "kovent2";
  return e;
}

}  // namespace e2e
