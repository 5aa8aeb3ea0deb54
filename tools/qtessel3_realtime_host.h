// The debugger modes' host (qtessel3_debug.cpp, qtessel3_dap.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "fixtures/fake_host.h"

// The debugger modes' host: time is real here. A sleep of the engine sleeps,
// so a game that waits for keys idles instead of spinning.
class RealTimeHost : public fixtures::FakeHost {
 public:
  void sleep_ms(uint32_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    FakeHost::sleep_ms(ms);
    // The records of a long session are of no use here.
    sleeps.clear();
    presents.clear();
  }
};
