// The stop request that does not wait for the worker.
#include "host/runtime/runtime.h"

namespace tessel3 {

void runtime_request_stop(QVTessel3Runtime* rt) {
  if (!rt || !rt->shared) return;
  WorkerShared& sh = *rt->shared;
  sh.suspended.store(true);
  sh.withdraw_mixer();
  std::lock_guard lock(sh.mutex);
  sh.inner.stop_requested = true;
  sh.inner.request.reset();
  sh.inner.worker_idle = false;
  sh.wake_worker();
  sh.wake_host();
}

}  // namespace tessel3
