// The worker thread: builds the engine of each run, runs it in virtual time,
// restarts and chains games, and turns every failure into a fault. Also the
// host calls that start, stop and destroy an instance.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "core/graphics/text_layout.h"
#include "core/vorn/engine_state.h"
#include "core/vorn/game_chain.h"
#include "host/runtime/runtime.h"
#include "host/runtime/soundfont_synth.h"
#include "host/runtime/worker_host.h"

namespace tessel3 {

namespace {

// Set by run_worker on its own thread, so on_worker_thread can tell whether a host call comes from
// inside the worker.
thread_local const WorkerShared* t_worker_of = nullptr;

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Moves the engine's pending warnings into the log at level 2.
void forward_warnings(WorkerShared& shared, RunEngine& engine) {
  for (const std::string& w : engine.take_warnings()) shared.log->log(2, w);
}

// Clears held and latched keys, buttons, wheel and the halted flag, so a rebuilt engine starts
// without the last run's input.
void clear_input(SharedState& s) {
  s.halted = false;
  s.wheel = 0;
  s.keys = 0;
  s.keys_latched = 0;
  s.left_button = s.left_latched = s.right_button = s.right_latched = false;
}

}  // namespace

bool on_worker_thread(const WorkerShared& shared) { return t_worker_of == &shared; }

// Must follow withdraw_mixer. After the wait, the worker's reference is the last one, so the mixer
// is released on this thread.
void WorkerShared::retire_mixer(MixerRef& mine) {
  // The withdraw took the slot's lock, so every pull that copied the mixer
  // before it is counted, and none can copy it now. Their renders are short;
  // yield first, then sleep a little, rather than spin on a small machine.
  for (int tries = 0; pulls_holding_mixer.load(std::memory_order_acquire) != 0; ++tries) {
    if (tries < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  mine.reset();
}

// Copies the runtime configuration, but copies the engine configuration through config_clone
// rather than the plain copy.
RuntimeConfig runtime_config_clone(const RuntimeConfig& c) {
  RuntimeConfig out = c;
  out.engine = config_clone(c.engine);
  return out;
}

GameConfig engine_config_clone(const GameConfig& c) { return config_clone(c); }

// Uses the engine's save directory if set, else the save root, with trailing '@' characters
// removed: "saves@@" becomes "saves", and a value of only '@' becomes empty.
std::string effective_save_dir(const RuntimeConfig& config) {
  std::string dir = config.engine.savedir.value_or(config.save_root);
  while (!dir.empty() && dir.back() == '@') dir.pop_back();
  return dir;
}

// Returns width, height, logical width and logical height for the first frame. For example, game
// 24 gets a 512x424 buffer with a logical width of 582; unlisted games get a default InitialFrame.
InitialFrame initial_frame_for_game(uint8_t game) {
  if (game == 24) return {512, 424, 582, 424};
  if (game == 28 || game == 29) return {640, 480, 640, 480};
  return {};
}

// Any game number not listed gets ADISK.DAT.
std::string scenario_disk_for_game(uint8_t game) {
  switch (game) {
    case 67: return "ADISK.PAT";
    case 52: return "AGAME.DAT";
    case 18: return "GDISK.DAT";
    default: return "ADISK.DAT";
  }
}

// Replaces a non-object document with an empty object. It makes each named section an object if it
// isn't one, sets four keys, then sorts keys bytewise.
nlohmann::ordered_json fault_document(nlohmann::ordered_json doc, std::string_view message) {
  if (!doc.is_object()) doc = nlohmann::ordered_json::object();
  auto member = [&](const char* object, const char* key, nlohmann::ordered_json value) {
    nlohmann::ordered_json& o = doc[object];
    if (!o.is_object()) o = nlohmann::ordered_json::object();
    o[key] = std::move(value);
  };
  member("capture", "status", "fault_cached");
  member("capture", "safepoint", "fault_handler");
  member("execution", "phase", "faulted");
  member("faultContext", "lastErrorMessage", std::string(message));
  sort_keys_bytewise(doc);
  return doc;
}

// Flushes each regular file directly in the directory, then the directory itself. lstat with
// S_ISREG skips symlinks and subdirectories. Open failures and fsync errors other than EINTR are
// ignored.
void fsync_save_dir(const std::string& path) {
  auto flush = [](const std::string& p, int flags) {
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
  };
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string p = path + "/" + e->d_name;
      struct stat st {};
      if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) flush(p, O_RDONLY);
    }
    ::closedir(d);
  }
  flush(path, O_RDONLY | O_DIRECTORY);
}

// Creates a pthread with an 8 MiB stack. The body is boxed on the heap: the thread takes ownership
// and frees it after running, and the box is deleted here if creation fails.
ThreadSpawner default_thread_spawner() {
  return [](std::function<void()> body) -> std::expected<WorkerThread, std::string> {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    auto* boxed = new std::function<void()>(std::move(body));
    pthread_t tid;
    const int rc = ::pthread_create(
        &tid, &attr,
        [](void* p) -> void* {
          std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
          pthread_setname_np(pthread_self(), "QVTessel3Worker");
          (*f)();
          return nullptr;
        },
        boxed);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      delete boxed;
      return std::unexpected(os_error_text(rc));
    }
    WorkerThread t;
    // Both closures capture only the thread id; the caller uses one or the other.
    t.join = [tid] { ::pthread_join(tid, nullptr); };
    t.detach = [tid] { ::pthread_detach(tid); };
    return t;
  };
}

RuntimeDeps default_runtime_deps() { return RuntimeDeps{interpreter_engine_factory(), default_thread_spawner()}; }

// Each pass builds an engine from the working configuration, sets it up, runs it, and publishes
// its results. It then stops, rebuilds the same game, chains to another game, or ends. A fault
// ends the loop. The tail after the loop runs on every exit and marks the shared record exited.
void run_worker(RuntimeConfig start, std::shared_ptr<WorkerShared> shared, EngineFactory factory,
                FirstBuildSettings first) {
  t_worker_of = shared.get();
  WorkerShared& sh = *shared;
  std::optional<std::string> fault;
  // The worker's own reference to the mixer it published: the engine's may
  // go first, and the last one must not be an audio pull's.
  MixerRef published;
  try {
    WorkerHost host(shared);
    RuntimeConfig working = runtime_config_clone(start);
    bool first_build = true;
    for (;;) {
      // Each build gets its own clone of the engine configuration and a new game file system.
      auto built = factory(engine_config_clone(working.engine), working.identity,
                           gamefs_new(working.engine.game_dir));
      if (!built) {
        fault = built.error();
        break;
      }
      std::unique_ptr<RunEngine> engine = std::move(*built);
      engine->set_layout_store(sh.text_layout);
      uint64_t clock_at_build;
      {
        std::lock_guard lock(sh.mutex);
        engine->set_speed_percent(sh.inner.speed_percent);
        // The virtual clock at build time, compared after the run to find a run that used no time.
        clock_at_build = sh.inner.elapsed_ms;
      }
      // The pointer-warp and text-wait overrides apply to the first engine only and are not
      // reapplied on rebuilds.
      if (first_build) {
        if (first.pointer_warp) engine->set_pointer_warp(*first.pointer_warp);
        if (first.text_wait) engine->set_text_wait(*first.text_wait);
        first_build = false;
      }
      engine->set_output_rate(working.sample_rate);
      if (working.soundfont_path) {
        if (auto make = registered_soundfont_factory()) {
          const std::string path = *working.soundfont_path;
          // The engine calls this with an output rate to create the synthesizer from the captured
          // path; a failed set only logs and leaves MIDI music off.
          SoftSynthSource source = [path, make](uint32_t rate) { return make(path, int32_t(rate)); };
          if (!engine->set_synth_source(std::move(source))) {
            sh.log->log(1, "Cannot load the SoundFont " + path + "; MIDI music is off");
          }
        } else {
          sh.log->log(1, "A SoundFont is set, but no SoundFont synthesizer is registered; MIDI music is off");
        }
      }
      // Device 2 is set when asked for outright, or when the setting is negative and fm is off,
      // and only if the playlist has entries.
      if ((working.bgm_device == 2 || (working.bgm_device < 0 && !working.engine.fm)) &&
          !engine->playlist_empty()) {
        engine->set_music_device(2);
      }
      if (working.skip_unread) engine->set_read_tracking(true, false);
      // The worker takes its own reference before publishing, so it can retire the mixer after the
      // engine is gone.
      published = engine->mixer();
      sh.publish_mixer(published);
      // The closure holds the shared record by shared_ptr, keeping it alive as long as the engine
      // keeps the safepoint.
      engine->set_safepoint([ini = working.ini_font_file, shared](RunEngine& e, EngineHost& h) {
        return apply_safepoint(ini, *shared, e, h);
      });

      engine->present(host);
      RunResult result;
      // Exceptions from the run become an error result, so they take the same fault path as a
      // returned error.
      try {
        result = engine->run(host);
      } catch (const std::exception& ex) {
        result = std::unexpected(std::string("VORN worker panic: ") + ex.what());
      } catch (...) {
        result = std::unexpected(std::string("VORN worker panic"));
      }

      // On fault, the state document is tagged as faulted, and the step count, page and command
      // address are published before the engine is destroyed. Mixer withdrawal and retirement
      // happen after the loop.
      if (!result) {
        fault = result.error();
        forward_warnings(sh, *engine);
        nlohmann::ordered_json doc = fault_document(engine->state_document(), *fault);
        const EngineStatus st = engine->status();
        {
          std::lock_guard lock(sh.mutex);
          sh.inner.engine_steps = st.engine_steps;
          sh.inner.page = st.page;
          sh.inner.command_address = st.command_address;
          sh.inner.fault_doc = std::move(doc);
        }
        engine->save_read_messages();
        engine.reset();
        break;
      }

      // On a clean exit, the frame is presented once more, and the state document and save count
      // are published before the mixer goes.
      forward_warnings(sh, *engine);
      nlohmann::ordered_json doc = engine->state_document();
      engine->present(host);
      engine->save_read_messages();
      const EngineStatus st = engine->status();
      {
        std::lock_guard lock(sh.mutex);
        sh.inner.saves_written = st.saves_written;
        sh.inner.engine_steps = st.engine_steps;
        sh.inner.state_doc = std::move(doc);
      }
      // Order matters: withdrawing first stops new pulls copying the mixer, destroying the engine
      // drops its reference, and retiring waits out the pulls before dropping the worker's own.
      sh.withdraw_mixer();
      const GameIdentity ran = engine->identity();
      engine.reset();
      sh.retire_mixer(published);

      bool stop;
      {
        std::lock_guard lock(sh.mutex);
        stop = sh.inner.stop_requested;
      }
      if (stop) break;
      const int32_t code = *result;
      // -2 is what poll returns after a restart request; it rebuilds the unchanged working
      // configuration. Any other code asks the chain for the next game, or falls back to the start
      // configuration after the missing-minigame notice, or ends the worker.
      if (code != -2) {
        ChainOutcome next = next_game_after_exit(start.engine, start.identity, ran, code);
        if (next.kind == ChainOutcome::Kind::NextGame) {
          working.engine = std::move(next.config);
          working.identity = next.identity;
        } else if (next.kind == ChainOutcome::Kind::MinigameMissing) {
          sh.log->log(2, kMinigameMissingNotice);
          working = runtime_config_clone(start);
        } else {
          break;
        }
      }
      bool used_no_time;
      {
        std::lock_guard lock(sh.mutex);
        clear_input(sh.inner);
        used_no_time = sh.inner.elapsed_ms == clock_at_build;
      }
      // A game that ends at once without sleeping would otherwise be rebuilt
      // in a tight loop; one virtual millisecond hands control to the host.
      if (used_no_time) {
        host.sleep_ms(1);
        std::lock_guard lock(sh.mutex);
        if (sh.inner.stop_requested) break;
      }
    }
  } catch (const std::exception& ex) {
    fault = std::string("Tessel3 worker panicked: ") + ex.what();
  } catch (...) {
    fault = std::string("Tessel3 worker panicked");
  }

  // Covers the fault and exception paths, which leave the loop before withdrawing or retiring. On
  // the clean path, the reference was already dropped.
  sh.withdraw_mixer();
  sh.retire_mixer(published);
  if (fault) sh.log->log(3, *fault);
  // Drops any pending request, marks the worker exited and idle, sets faulted only when there is a
  // fault message, and wakes a host waiting in runtime_start or on the worker.
  std::lock_guard lock(sh.mutex);
  sh.inner.request.reset();
  sh.inner.halted = false;
  sh.inner.exited = true;
  if (fault) sh.inner.faulted = true;
  sh.inner.worker_idle = true;
  sh.wake_host();
}

// Swallows any exception so the deleter stays noexcept.
void RuntimeDestroy::operator()(QVTessel3Runtime* rt) const noexcept {
  try {
    runtime_destroy(rt);
  } catch (...) {
  }
}

RuntimeHandle runtime_new(RuntimeConfig config, RuntimeLogCallback callback, void* user, RuntimeDeps deps) {
  return runtime_new(std::move(config), std::make_shared<RuntimeLog>(callback, user), std::move(deps));
}

// Builds the handle and shared record without starting a thread. Both frame buffers take the
// game's initial size. The shared copy is all zero bytes and the handle's is opaque black. The
// pointer starts centred, for example at 320,240 for 640x480.
RuntimeHandle runtime_new(RuntimeConfig config, std::shared_ptr<RuntimeLog> log, RuntimeDeps deps) {
  RuntimeHandle rt(new QVTessel3Runtime());
  auto shared = std::make_shared<WorkerShared>();
  shared->log = log ? std::move(log) : std::make_shared<RuntimeLog>();
  shared->text_layout = std::make_shared<TextLayoutStore>();
  const InitialFrame f = initial_frame_for_game(config.identity.game);
  SharedState& s = shared->inner;
  s.frame_width = f.width;
  s.frame_height = f.height;
  s.logical_width = f.logical_width;
  s.logical_height = f.logical_height;
  s.frame_rgba.assign(size_t(f.width) * size_t(f.height) * 4, 0);
  s.pointer_x = uint32_t(f.width / 2);
  s.pointer_y = uint32_t(f.height / 2);
  s.scenario_disk = scenario_disk_for_game(config.identity.game);
  s.generation = config.identity.generation;
  // Only an explicit device 2 is reported; any other value, including negative, reports 0.
  s.bgm_device = config.bgm_device == 2 ? 2 : 0;
  s.auto_copy_mode = config.engine.texthook;
  s.read_tracking = config.skip_unread;
  s.scanline = config.engine.scanline;
  s.antialias = !config.engine.noantialias;
  s.playlist_available = config.engine.playlist.has_value();
  s.tarlow_vesk_active = config.identity.game == 68;

  rt->frame.assign(size_t(f.width) * size_t(f.height) * 4, 0);
  for (size_t i = 3; i < rt->frame.size(); i += 4) rt->frame[i] = 0xFF;
  rt->frame_width = f.width;
  rt->frame_height = f.height;
  rt->config = std::move(config);
  rt->shared = std::move(shared);
  // Missing dependencies fall back to the interpreter factory and the pthread spawner.
  if (!deps.engine_factory) deps.engine_factory = interpreter_engine_factory();
  if (!deps.spawner) deps.spawner = default_thread_spawner();
  rt->deps = std::move(deps);
  return rt;
}

// Returns 0 at once if already started, and -1 when called from the worker itself. Otherwise it
// blocks until the worker first goes idle or exits, then refreshes the frame. It returns -1 with
// the log's last error if the worker had faulted by then.
int32_t runtime_start(QVTessel3Runtime* rt) {
  if (!rt) {
    set_last_error("runtime is NULL");
    return -1;
  }
  WorkerShared& sh = *rt->shared;
  if (on_worker_thread(sh)) return -1;
  {
    std::unique_lock hl(rt->handle_mutex);
    if (rt->started) return 0;
    rt->started = true;
    // The worker gets its own clone, so later edits to rt->config under the handle lock do not
    // reach the running worker.
    RuntimeConfig copy = runtime_config_clone(rt->config);
    FirstBuildSettings first = rt->first_build;
    auto spawned = rt->deps.spawner([copy = std::move(copy), shared = rt->shared, factory = rt->deps.engine_factory,
                                     first]() mutable {
      run_worker(std::move(copy), std::move(shared), std::move(factory), first);
    });
    // On spawn failure, the shared record is marked exited, faulted and idle, as the worker's own
    // tail would do, so waiters do not hang. The log call is made after the handle lock is
    // released.
    if (!spawned) {
      const std::string msg = "Failed to spawn QVTessel3Worker: " + spawned.error();
      {
        std::lock_guard lock(sh.mutex);
        sh.inner.exited = true;
        sh.inner.faulted = true;
        sh.inner.worker_idle = true;
        sh.wake_host();
      }
      hl.unlock();
      sh.log->log(3, msg);
      set_last_error(msg);
      return -1;
    }
    // Any leftover worker handle is detached before being replaced.
    if (rt->worker && rt->worker->detach) rt->worker->detach();
    rt->worker = std::move(*spawned);
  }
  bool faulted;
  {
    std::unique_lock lock(sh.mutex);
    sh.wait_host_until(lock, [&] { return sh.inner.worker_idle || sh.inner.exited; });
    faulted = sh.inner.faulted;
  }
  runtime_refresh_frame(rt);
  if (faulted) {
    set_last_error(sh.log->last_error());
    return -1;
  }
  return 0;
}

// Withdraws the mixer first, so audio pulls stop at once, then requests the stop and wakes the
// worker. Off the worker thread, it joins the worker outside the handle lock and then flushes the
// save directory.
int32_t runtime_stop(QVTessel3Runtime* rt) {
  if (!rt) return -1;
  WorkerShared& sh = *rt->shared;
  sh.withdraw_mixer();
  {
    std::lock_guard lock(sh.mutex);
    sh.inner.stop_requested = true;
    sh.inner.worker_idle = false;
    sh.wake_worker();
  }
  // The worker cannot wait for its own end.
  if (on_worker_thread(sh)) return -1;
  std::optional<WorkerThread> worker;
  std::string save_dir;
  {
    std::lock_guard hl(rt->handle_mutex);
    // The worker handle is taken out under the handle lock, so only one caller joins it; a later
    // call finds none and only flushes.
    worker = std::exchange(rt->worker, std::nullopt);
    save_dir = effective_save_dir(rt->config);
  }
  if (worker && worker->join) worker->join();
  fsync_save_dir(save_dir);
  return 0;
}

// Either path stops the worker first and then frees the handle.
void runtime_destroy(QVTessel3Runtime* rt) {
  if (!rt) return;
  if (on_worker_thread(*rt->shared)) {
    // Called from the log callback: ask the worker to stop, let it end on
    // its own and free the handle; the worker keeps the shared record alive.
    runtime_stop(rt);
    if (rt->worker && rt->worker->detach) rt->worker->detach();
    delete rt;
    return;
  }
  // Off the worker, runtime_stop has already joined and taken the worker handle, so the detach
  // below finds nothing.
  runtime_stop(rt);
  if (rt->worker && rt->worker->detach) rt->worker->detach();
  delete rt;
}

}  // namespace tessel3
