// The state of the Debug Adapter Protocol front end, kept apart from the
// protocol's operations (dap.h) so that the debugger's front-end variant can
// hold it without the JSON library.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "core/debugger/dap_channel.h"

namespace tessel3 {

// Where outgoing frames go. Each frame is one write, then a flush when the
// write succeeded.
class DapWriter {
 public:
  virtual ~DapWriter() = default;
  virtual bool write(std::string_view bytes) = 0;
  virtual bool flush() = 0;
};

struct DapFrontend {
  DapReceiver requests;              // JSON texts, or the end marker
  std::deque<std::string> backlog;   // served before the channel; filled only by the creator
  std::string source_folder;         // "srcDir" of the launch
  std::unique_ptr<DapWriter> writer;  // absent: standard output
  int64_t seq = 0;
  uint32_t palette_version = 0;
  bool configured = false;
  bool disconnected = false;
  bool terminated = false;
  // A "disconnect" request was answered (the launcher stops serving then).
  bool disconnect_requested = false;
};

}  // namespace tessel3
