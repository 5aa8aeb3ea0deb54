// The Debug Adapter Protocol front end: the message layer (framed outgoing
// responses and events, incoming request texts from a channel), the request
// dispatcher, the events with the loop that serves requests while the
// program is stopped, and the stack, scope and variable answers. Everything
// here runs on the interpreter's worker thread; only the channel is shared.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/debugger/dap_channel.h"
#include "core/debugger/dap_frontend.h"
#include "core/debugger/debug_expr.h"
#include "core/debugger/debug_state.h"

namespace tessel3 {

// Outgoing messages are documents with keys in ascending byte order.
using DapJson = nlohmann::json;

inline constexpr size_t kDapMaxDepth = 127;

// A payload taken from the front end: a text, the end marker, or nothing.
struct DapPayload {
  enum class Kind { None, Text, End };
  Kind kind = Kind::None;
  std::string text;
};

// Neutral operations: what a front end serves before a game exists.
class NullDebugTarget final : public DebugTarget {
 public:
  uint32_t page() override { return 0; }
  uint32_t cmd_addr() override { return 0; }
  uint64_t step_count() override { return 0; }
  uint32_t pc() override { return 0; }
  void set_pc(int32_t) override {}
  uint8_t fetch_u8() override { return 0; }
  uint16_t fetch_u16() override { return 0; }
  uint16_t eval_expr() override { return 0; }
  std::vector<DebugFrame> call_frames() override { return {}; }
  std::optional<uint8_t> poke_byte(int32_t, int32_t, uint8_t) override { return std::nullopt; }
  uint16_t get_var(size_t) override { return 0; }
  void set_var(size_t, uint16_t) override {}
  std::string get_string(size_t) override { return {}; }
  void set_string(size_t, std::string) override {}
  uint8_t text_encoding() override { return 0; }
  std::vector<uint32_t> palette() override { return std::vector<uint32_t>(256, 0); }
  bool quit_requested() override { return false; }
  void request_quit(int32_t) override {}
};

using DapIdle = std::function<void(DebugTarget&)>;

// ---- transport ----
// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD. Never throws.
std::string dap_dump(const DapJson& value);
void dap_send_message(DapFrontend& frontend, DapJson message);
DapPayload dap_next_payload(DapFrontend& frontend);
// True: keep serving; false: resume the program.
bool dap_handle_payload(DapFrontend& frontend, DebugState& state, DebugTarget& target, std::string_view text);
// The SAX check: one JSON value, trailing blanks only, at most 127 levels.
bool dap_payload_is_valid_json(std::string_view text);

// ---- requests ----
struct DapCommandEntry {
  const char* name;
  bool resumes;  // what dap_handle_request returns after it (true: resume)
};
// The accepted commands in table order.
const std::vector<DapCommandEntry>& dap_commands();
// The response envelope for a request: "type", "request_seq", "command".
DapJson dap_response(const DapJson& request);
bool dap_handle_request(DapFrontend& frontend, DebugState& state, DebugTarget& target, const DapJson& request);
DapJson dap_continue_response(DapJson response);
// The source name that "setBreakpoints" reads from its "source" argument.
std::string dap_source_name(const DapJson& source);

// ---- events ----
void dap_stopped(DapFrontend& frontend, DebugState& state, DebugTarget& target, int32_t breakpoint_id,
                 const DapIdle& idle);
void dap_send_terminated(DapFrontend& frontend);
void dap_send_output(DapFrontend& frontend, const DebugState& state, std::string_view text, int32_t page,
                     int32_t address);
void dap_send_palette_changed(DapFrontend& frontend);

// ---- stack, scopes, variables ----
void dap_stack_trace(DapFrontend& frontend, const DebugState& state, DebugTarget& target, const DapJson& arguments,
                     DapJson& response);
void dap_scopes(size_t named_count, DapJson& response);
void dap_variables(const std::vector<std::string>& names, DebugTarget& target, const DapJson& arguments,
                   DapJson& response);
void dap_set_variable(const std::vector<std::string>& names, DebugTarget& target, const DapJson& arguments,
                      DapJson& response);
DapJson dap_source(const DapFrontend& frontend, std::string_view name);
std::string dap_value_to_string(const DebugValue& value);

}  // namespace tessel3
