/*
 * Runs the Debug Adapter Protocol side of the debugger: it checks each incoming text payload for
 * nesting depth, parses it, and dispatches requests through a fixed table of handlers that fill in
 * a shared response object. Each reply and event goes out as a Content-Length framed message,
 * either through the frontend's writer or to stdout under a process-wide lock. dap_stopped
 * announces a stop, then serves payloads from the frontend's backlog or request channel until a
 * resuming request arrives, a quit is requested, or the client goes away. The DapFrontend carries
 * the shared state: sequence counter, backlog, connection and termination flags, source folder and
 * palette version.
 */
#include "core/debugger/dap.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/debugger/scenario_debugger.h"
#include "core/encoding.h"

namespace tessel3 {

namespace {

// ---- JSON helpers -----------------------------------------------------------

const DapJson* member(const DapJson& object, const char* key) {
  // Only objects have members, so a key looked up on an array or scalar is absent. The returned
  // pointer points into the object and is valid only as long as that object lives.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const DapJson& object, const char* key) {
  // A member that exists but is not a JSON string counts as absent, so a number in place of a path
  // or name is ignored.
  const DapJson* v = member(object, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

bool true_member(const DapJson& object, const char* key) {
  // Only a real JSON true counts: "true" as a string, or the number 1, reads as false.
  const DapJson* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// A non-negative JSON integer that fits in 64 bits; anything else is absent.
std::optional<uint64_t> count_member(const DapJson& object, const char* key) {
  // Floats are never accepted, because is_number_integer is false for them. For example 5 gives 5,
  // while -3 and 2.0 both give nothing.
  const DapJson* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) {
    const int64_t x = v->get<int64_t>();
    if (x >= 0) return uint64_t(x);
  }
  return std::nullopt;
}

// "variablesReference": a negative integer keeps its value.
std::optional<int64_t> reference_member(const DapJson& object) {
  const DapJson* v = member(object, "variablesReference");
  // An unsigned value above INT64_MAX is refused rather than wrapped, so a huge reference cannot
  // turn into a negative one.
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t x = v->get<uint64_t>();
    if (x > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(x);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

// The text between double quotes, nothing escaped.
std::string in_quotes(std::string_view text) {
  // A quote character inside the text is kept as it is. For example ab becomes "ab".
  std::string q;
  q.reserve(text.size() + 2);
  q.push_back('"');
  q.append(text);
  q.push_back('"');
  return q;
}

std::string register_name(uint64_t k) {
  // Maps the zero-based string slot to a one-based bracketed name: slot 0 becomes [1] and slot 9
  // becomes [10]. dap_set_variable parses the same form back.
  std::string n = "[";
  n += std::to_string(k + 1);
  n.push_back(']');
  return n;
}

// Arrays, scalars and {} all count as having no arguments, which the stack, variable and
// set-variable handlers treat specially.
bool has_members(const DapJson& v) { return v.is_object() && !v.empty(); }

void fail(DapJson& response, std::string message) {
  // Handlers return right after this call, and dap_handle_request reads "success" back to decide
  // whether to send follow-up events.
  response["success"] = false;
  response["message"] = std::move(message);
}

// Counts nesting while the text is read, refusing a value deeper than the
// limit before anything is built.
class DepthCheck final : public nlohmann::json_sax<DapJson> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Returning false aborts the SAX parse. With a limit of N, the N+1th open container nested
  // inside the others rejects the whole payload.
  bool start_object(std::size_t) override { return ++depth_ <= kDapMaxDepth; }
  bool key(string_t&) override { return true; }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return ++depth_ <= kDapMaxDepth; }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Syntax errors make sax_parse report failure instead of continuing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  size_t depth_ = 0;
};

std::recursive_mutex& stdout_lock() {
  // A function-local static, so the mutex exists before its first use. It is recursive, so a
  // thread that already holds it can lock it again.
  static std::recursive_mutex m;
  return m;
}

void write_stderr_line(const std::string& line) {
  // Flushed at once so each diagnostic line appears even while the process waits for input.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// ---- the command table ----------------------------------------------------

struct RequestContext {
  // One per request. response is the very object dap_handle_request sends after the handler
  // returns. The two flags ask for events that must follow that response.
  DapFrontend& frontend;
  DebugState& state;
  DebugTarget& target;
  const DapJson& arguments;
  DapJson& response;
  bool send_initialized = false;
  bool send_terminated = false;
};

using Handler = void (*)(RequestContext&);

void record_origin(DebugState& state, DebugTarget& target) {
  // Saves the current page and the source line of the current command address as the step origin.
  // on_step_in sets this before switching to Step mode.
  const int32_t page = int32_t(target.page());
  state.step_origin_page = page;
  state.step_origin_line = state.line_for_address(page, int32_t(target.cmd_addr()));
}

void on_initialize(RequestContext& c) {
  c.response["body"] = {{"supportsConfigurationDoneRequest", true},
                        {"supportsEvaluateForHovers", true},
                        {"supportsSetVariable", true},
                        {"supportsTerminateRequest", true}};
}

void on_launch(RequestContext& c) {
  // With noDebug the session counts as configured at once, and no initialized event is sent.
  if (true_member(c.arguments, "noDebug")) {
    c.frontend.configured = true;
    return;
  }
  if (!c.state.symbols_loaded) {
    fail(c.response, "tessel3: Cannot load debug symbols");
    return;
  }
  // The folder is kept so that dap_source can build full paths for this session's source
  // references.
  if (const std::string* dir = string_member(c.arguments, "srcDir")) c.frontend.source_folder = *dir;
  if (true_member(c.arguments, "stopOnEntry")) c.state.step_mode = step::StopOnEntry{};
  // The initialized event goes out only after this response, and only when the launch succeeded.
  c.send_initialized = true;
}

void on_configuration_done(RequestContext& c) { c.frontend.configured = true; }

int32_t breakpoint_line(const DapJson& element) {
  // An absent or non-integer line gives 0. Other values keep only their low 32 bits: 4294967297
  // gives 1, and -5 stays -5.
  const DapJson* v = member(element, "line");
  if (!v) return 0;
  if (v->is_number_unsigned()) {
    const uint64_t x = v->get<uint64_t>();
    return x > uint64_t(INT64_MAX) ? 0 : int32_t(uint32_t(x));
  }
  if (v->is_number_integer()) return int32_t(uint32_t(uint64_t(v->get<int64_t>())));
  return 0;
}

void on_set_breakpoints(RequestContext& c) {
  // A missing source gives an empty name. Every breakpoint on a resolved page is removed first,
  // because the request lists that source's complete set.
  const DapJson* source = member(c.arguments, "source");
  const std::string name = source ? dap_source_name(*source) : std::string();
  const std::optional<int32_t> page = c.state.find_page_by_source_name(name);
  if (page) c.state.clear_page_breakpoints(c.target, *page);
  DapJson list = DapJson::array();
  const DapJson* elements = member(c.arguments, "breakpoints");
  if (elements && elements->is_array()) {
    // Every element adds exactly one result, in request order, whether or not it was planted.
    for (const DapJson& e : *elements) {
      const int32_t line = breakpoint_line(e);
      std::optional<std::string> condition;
      if (const std::string* cond = string_member(e, "condition")) {
        std::string_view t = trim_space(*cond);
        // A condition that is blank after trimming is dropped, so the breakpoint is unconditional.
        if (!t.empty()) condition = std::string(t);
      }
      if (!page) {
        list.push_back({{"verified", false}, {"message", "no source file named " + name}});
        continue;
      }
      const std::optional<int32_t> address = c.state.address_for_line(*page, line);
      if (!address) {
        list.push_back(
            {{"verified", false}, {"message", "no line " + std::to_string(line) + " in file " + name}});
        continue;
      }
      auto [planted, id] = c.state.set_breakpoint(c.target, *page, *address, false, std::move(condition));
      if (!planted) {
        list.push_back({{"verified", false},
                        {"message", "failed to set breakpoint at " + std::to_string(*page) + ":0x" +
                                        hex_unpadded(*address)}});
        continue;
      }
      // The reported line is recomputed from the planted address, so the client sees where the
      // breakpoint landed. A negative lookup falls back to the requested line.
      const int32_t moved = c.state.line_for_address(*page, *address);
      list.push_back({{"id", id},
                      {"verified", true},
                      {"source", dap_source(c.frontend, name)},
                      {"line", moved >= 0 ? moved : line}});
    }
  }
  c.response["body"] = {{"breakpoints", std::move(list)}};
}

void on_threads(RequestContext& c) {
  // A single thread with id 1, matching the threadId sent in stopped events.
  c.response["body"] = {{"threads", DapJson::array({{{"id", 1}, {"name", "main thread"}}})}};
}

void on_stack_trace(RequestContext& c) { dap_stack_trace(c.frontend, c.state, c.target, c.arguments, c.response); }

void on_scopes(RequestContext& c) { dap_scopes(c.state.variable_names.size(), c.response); }

void on_variables(RequestContext& c) { dap_variables(c.state.variable_names, c.target, c.arguments, c.response); }

void on_set_variable(RequestContext& c) {
  dap_set_variable(c.state.variable_names, c.target, c.arguments, c.response);
}

void on_evaluate(RequestContext& c) {
  const std::string* e = string_member(c.arguments, "expression");
  // A missing or non-string expression is evaluated as empty text. An evaluation with no value
  // becomes a failed response.
  auto v = eval_condition(c.state, c.target, e ? std::string_view(*e) : std::string_view());
  if (!v) {
    fail(c.response, "Invalid expression");
    return;
  }
  // variablesReference 0 tells the client the result has no children.
  c.response["body"] = {{"result", dap_value_to_string(*v)}, {"variablesReference", 0}};
}

// The step mode is not touched here, so the program resumes in the Run mode that dap_stopped set.
void on_continue(RequestContext& c) { c.response = dap_continue_response(std::move(c.response)); }

void on_next(RequestContext& c) { debugger_step(c.state, c.target); }

void on_step_in(RequestContext& c) {
  record_origin(c.state, c.target);
  c.state.step_mode = step::Step{};
}

void on_step_out(RequestContext& c) { debugger_finish(c.state, c.target); }

// Only changes the mode. The row keeps the loop serving, so the pause takes effect once execution
// runs again.
void on_pause(RequestContext& c) { c.state.step_mode = step::Pause{}; }

void on_terminate(RequestContext& c) {
  // Asks the target to quit with code 0. The terminated event follows the response and is sent at
  // most once.
  c.target.request_quit(0);
  c.send_terminated = true;
}

void on_disconnect(RequestContext& c) {
  c.target.request_quit(0);
  // Quits the target without a terminated event and records that the client asked to disconnect.
  c.frontend.disconnect_requested = true;
}

void on_palette(RequestContext& c) {
  std::vector<uint32_t> words = c.target.palette();
  // The list always has exactly 256 words: missing entries become 0 and extra ones are dropped.
  // The version lets the client match the list to the latest paletteChanged event.
  words.resize(256, 0);
  DapJson list = DapJson::array();
  for (uint32_t w : words) list.push_back(w);
  c.response["body"] = {{"palette", std::move(list)}, {"version", c.frontend.palette_version}};
}

struct CommandRow {
  DapCommandEntry entry;
  Handler handler;
};

// Keep-serving answers: false for the commands that let a stopped program run.
const std::vector<CommandRow>& command_rows() {
  // Built once on first use. The row order is also the order dap_commands reports.
  static const std::vector<CommandRow> rows = {
      {{"initialize", false}, on_initialize},
      {{"launch", false}, on_launch},
      {{"configurationDone", false}, on_configuration_done},
      {{"setBreakpoints", false}, on_set_breakpoints},
      {{"threads", false}, on_threads},
      {{"stackTrace", false}, on_stack_trace},
      {{"scopes", false}, on_scopes},
      {{"variables", false}, on_variables},
      {{"setVariable", false}, on_set_variable},
      {{"evaluate", false}, on_evaluate},
      {{"continue", true}, on_continue},
      {{"next", true}, on_next},
      {{"stepIn", true}, on_step_in},
      {{"stepOut", true}, on_step_out},
      {{"pause", false}, on_pause},
      {{"terminate", true}, on_terminate},
      {{"disconnect", true}, on_disconnect},
      {{"quorrel.palette", false}, on_palette},
  };
  return rows;
}

}  // namespace

// ---- transport ----------------------------------------------------------------

std::string dap_dump(const DapJson& value) {
  try {
    // Compact output with non-ASCII left unescaped. Invalid UTF-8 is replaced instead of throwing,
    // and any other exception yields "null", so sending never throws here.
    return value.dump(-1, ' ', false, DapJson::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
}

void dap_send_message(DapFrontend& frontend, DapJson message) {
  // The counter grows for every message, including a non-object one, which gets no seq field.
  frontend.seq += 1;
  if (message.is_object()) message["seq"] = frontend.seq;
  const std::string text = dap_dump(message);
  // The header gives the body's byte length, then a blank line separates it from the body. For
  // example {} is framed as "Content-Length: 2\r\n\r\n{}".
  std::string frame = "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n";
  frame += text;
  if (frontend.writer) {
    // Flushes only after a successful write. Write failures are dropped without a report.
    if (frontend.writer->write(frame)) frontend.writer->flush();
    return;
  }
  std::lock_guard lock(stdout_lock());
  if (std::fwrite(frame.data(), 1, frame.size(), stdout) == frame.size()) std::fflush(stdout);
}

DapPayload dap_next_payload(DapFrontend& frontend) {
  // Queued payloads come first and are still delivered after a disconnect. The channel is only
  // polled without waiting.
  if (!frontend.backlog.empty()) {
    DapPayload p{DapPayload::Kind::Text, std::move(frontend.backlog.front())};
    frontend.backlog.pop_front();
    return p;
  }
  if (frontend.disconnected) return {};
  DapReceived r = frontend.requests.try_receive();
  if (r.status != DapReceiveStatus::Message) return {};
  // A received message with no text means the client's input has ended.
  if (!r.message) return {DapPayload::Kind::End, {}};
  return {DapPayload::Kind::Text, std::move(*r.message)};
}

bool dap_payload_is_valid_json(std::string_view text) {
  DepthCheck check;
  try {
    // The strict flag rejects trailing content after the value, and any exception counts as
    // invalid.
    return DapJson::sax_parse(text, &check, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    return false;
  }
}

bool dap_handle_payload(DapFrontend& frontend, DebugState& state, DebugTarget& target, std::string_view text) {
  DapJson value;
  // The depth check runs first, so an overly deep payload is refused before a DOM is built. The
  // DOM parse then runs without exceptions, and a discarded result marks failure.
  bool ok = dap_payload_is_valid_json(text);
  if (ok) {
    value = DapJson::parse(text, nullptr, false);
    ok = !value.is_discarded();
  }
  if (!ok) {
    write_stderr_line("Debug Adapter Protocol error: invalid JSON payload\n");
    // Bad input is reported but does not stop serving. Responses and events from the client are
    // ignored for the same reason.
    return true;
  }
  const std::string* type = string_member(value, "type");
  if (!type || *type != "request") return true;
  return dap_handle_request(frontend, state, target, value);
}

// ---- requests ---------------------------------------------------------------

const std::vector<DapCommandEntry>& dap_commands() {
  // Copies only the public part of each row, in table order.
  static const std::vector<DapCommandEntry> list = [] {
    std::vector<DapCommandEntry> l;
    for (const CommandRow& r : command_rows()) l.push_back(r.entry);
    return l;
  }();
  return list;
}

DapJson dap_response(const DapJson& request) {
  DapJson r = DapJson::object();
  r["type"] = "response";
  const DapJson* seq = member(request, "seq");
  // The request's seq is copied whatever its JSON type. A missing seq gives 0, and a missing or
  // non-string command gives "".
  r["request_seq"] = seq ? *seq : DapJson(0);
  const std::string* command = string_member(request, "command");
  r["command"] = command ? *command : std::string();
  return r;
}

DapJson dap_continue_response(DapJson response) {
  response["body"] = {{"allThreadsContinued", true}};
  return response;
}

std::string dap_source_name(const DapJson& source) {
  // A name is preferred over a path. The path yields its last component that is neither empty nor
  // ".", split on '/' only.
  if (const std::string* name = string_member(source, "name")) return *name;
  const std::string* path = string_member(source, "path");
  if (!path) return {};
  std::string_view rest(*path);
  std::string_view last;
  bool found = false;
  while (true) {
    const size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") {
      last = part;
      found = true;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Examples: "/a/b/c.tsl" gives c.tsl, "a/b/" gives b, and "x/..", "./" and "/" all give an empty
  // name.
  if (!found || last == "..") return {};
  return std::string(last);
}

bool dap_handle_request(DapFrontend& frontend, DebugState& state, DebugTarget& target, const DapJson& request) {
  DapJson response = dap_response(request);
  const DapJson* args = member(request, "arguments");
  const DapJson empty = DapJson::object();
  // Handlers always get an object, so member lookups need no null check.
  const DapJson& arguments = args ? *args : empty;
  // This is always a string, because dap_response stores "" when the command is missing.
  const std::string command = response["command"].get<std::string>();

  const CommandRow* row = nullptr;
  for (const CommandRow& r : command_rows())
    if (command == r.entry.name) row = &r;
  // An unknown command gets a failure response and leaves the loop serving.
  if (!row) {
    write_stderr_line("Unknown command '" + command + "'\n");
    fail(response, "Unknown command " + command);
    dap_send_message(frontend, std::move(response));
    return true;
  }
  RequestContext c{frontend, state, target, arguments, response};
  // Set before the handler runs, so only handlers that call fail mark the request failed.
  response["success"] = true;
  row->handler(c);
  // Read before the response is moved out to be sent.
  const bool succeeded = response["success"].get<bool>();
  dap_send_message(frontend, std::move(response));
  if (c.send_initialized && succeeded) dap_send_message(frontend, {{"type", "event"}, {"event", "initialized"}});
  if (c.send_terminated) dap_send_terminated(frontend);
  // A resuming command returns false, which ends the serving loop in dap_stopped.
  return !row->entry.resumes;
}

// ---- events -----------------------------------------------------------------

void dap_stopped(DapFrontend& frontend, DebugState& state, DebugTarget& target, int32_t breakpoint_id,
                 const DapIdle& idle) {
  // The stop reason comes from the step mode in effect when execution stopped.
  DapJson body = {{"threadId", 1}, {"allThreadsStopped", true}};
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, step::Run>) body["reason"] = "unknown";
        else if constexpr (std::is_same_v<M, step::StopOnEntry>) body["reason"] = "entry";
        else if constexpr (std::is_same_v<M, step::Next> || std::is_same_v<M, step::Step>) body["reason"] = "step";
        else if constexpr (std::is_same_v<M, step::Pause>) body["reason"] = "pause";
        else if constexpr (std::is_same_v<M, step::Breakpoint>) {
          body["reason"] = "breakpoint";
          // The mode's own id wins when positive, otherwise the passed id is used. For example
          // mode id 0 with breakpoint_id 3 gives [3], and with both 0 the field is left out.
          const int32_t id = m.id > 0 ? m.id : breakpoint_id;
          if (m.id > 0 || breakpoint_id > 0) body["hitBreakpointIds"] = DapJson::array({id});
        } else if constexpr (std::is_same_v<M, step::Exception>) {
          body["reason"] = "exception";
          if (!m.message.empty()) body["text"] = m.message;
        }
      },
      state.step_mode);
  dap_send_message(frontend, {{"type", "event"}, {"event", "stopped"}, {"body", std::move(body)}});
  // Reset after the announcement, so a resume request that sets no mode (continue) runs freely,
  // while step and pause handlers overwrite it.
  state.step_mode = step::Run{};

  // Serves one payload per round until a request resumes execution, a quit is requested, or the
  // client disconnects or ends its input.
  for (;;) {
    if (target.quit_requested() || frontend.disconnected) return;
    DapPayload p = dap_next_payload(frontend);
    if (p.kind == DapPayload::Kind::None) {
      if (frontend.disconnected || target.quit_requested()) return;
      // Waits in rounds of at most 10 ms, calling the idle hook before each round and checking the
      // backlog again after it.
      for (;;) {
        if (idle) idle(target);
        if (!frontend.backlog.empty()) {
          p = {DapPayload::Kind::Text, std::move(frontend.backlog.front())};
          frontend.backlog.pop_front();
          break;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
        DapReceived r = frontend.requests.receive_until(deadline);
        if (r.status == DapReceiveStatus::Message) {
          p = r.message ? DapPayload{DapPayload::Kind::Text, std::move(*r.message)}
                        : DapPayload{DapPayload::Kind::End, {}};
          break;
        }
        if (r.status == DapReceiveStatus::Disconnected) {
          frontend.disconnected = true;
          return;
        }
        // On a timeout, a quit request also ends the wait.
        if (target.quit_requested()) return;
      }
    }
    if (p.kind == DapPayload::Kind::End) {
      // Marking the frontend disconnected makes later calls return at once instead of waiting
      // again.
      frontend.disconnected = true;
      return;
    }
    if (!dap_handle_payload(frontend, state, target, p.text)) return;
  }
}

void dap_send_terminated(DapFrontend& frontend) {
  // The flag makes the event go out at most once, however many callers ask for it.
  if (frontend.terminated) return;
  frontend.terminated = true;
  dap_send_message(frontend, {{"type", "event"}, {"event", "terminated"}});
}

void dap_send_output(DapFrontend& frontend, const DebugState& state, std::string_view text, int32_t page,
                     int32_t address) {
  DapJson body = {{"output", std::string(text)}};
  // A source is attached only when the page has debug info with a non-empty source name, and a
  // line only when the address maps to a non-negative line.
  if (page >= 0) {
    if (const PageDebugInfo* info = state.page_info(page)) {
      if (!info->source_name.empty()) body["source"] = dap_source(frontend, info->source_name);
      const int32_t line = state.line_for_address(page, address);
      if (line >= 0) body["line"] = line;
    }
  }
  dap_send_message(frontend, {{"type", "event"}, {"event", "output"}, {"body", std::move(body)}});
}

void dap_send_palette_changed(DapFrontend& frontend) {
  // Incremented before sending, so the event and later palette responses carry the same new
  // version.
  frontend.palette_version += 1;
  dap_send_message(frontend,
                   {{"type", "event"}, {"event", "quorrel.paletteChanged"}, {"body", {{"version", frontend.palette_version}}}});
}

// ---- stack, scopes, variables ---------------------------------------------

DapJson dap_source(const DapFrontend& frontend, std::string_view name) {
  DapJson s = {{"name", std::string(name)}, {"sourceReference", 0}};
  // A path is added only when a source folder was set at launch. For example "/src" and a.tsl give
  // "/src/a.tsl".
  if (!frontend.source_folder.empty()) s["path"] = frontend.source_folder + "/" + std::string(name);
  return s;
}

std::string dap_value_to_string(const DebugValue& value) {
  // An integer prints in decimal, and any other value is shown as quoted text.
  if (const int32_t* i = std::get_if<int32_t>(&value)) return std::to_string(*i);
  return in_quotes(std::get<std::string>(value));
}

void dap_stack_trace(DapFrontend& frontend, const DebugState& state, DebugTarget& target, const DapJson& arguments,
                     DapJson& response) {
  const std::vector<StackFrame> frames = state.stack_frames(target);
  uint64_t start = 0, levels = 0;
  // Without arguments every frame is returned. A levels value of 0 also means no limit.
  if (has_members(arguments)) {
    start = count_member(arguments, "startFrame").value_or(0);
    levels = count_member(arguments, "levels").value_or(0);
  }
  DapJson list = DapJson::array();
  // Frame ids are one-based indexes. For example, with 5 frames, startFrame 1 and levels 2, the
  // reply holds frames 1 and 2 with ids 2 and 3, and totalFrames is 5.
  for (uint64_t i = start; i < frames.size(); ++i) {
    if (levels > 0 && i - start >= levels) break;
    const StackFrame& f = frames[size_t(i)];
    DapJson o = {{"id", int32_t(uint32_t(i + 1))}, {"column", 0}, {"line", f.line > 0 ? f.line : 0}};
    if (f.source_name) {
      o["name"] = *f.source_name;
      o["source"] = dap_source(frontend, *f.source_name);
    } else {
      // A frame with no source is named by its page and four-digit hex address.
      o["name"] = std::to_string(f.page) + ":" + hex4(f.address);
    }
    list.push_back(std::move(o));
  }
  response["success"] = true;
  response["body"] = {{"stackFrames", std::move(list)}, {"totalFrames", frames.size()}};
}

void dap_scopes(size_t named_count, DapJson& response) {
  response["success"] = true;
  // References 1 and 2 are the only ones dap_variables and dap_set_variable accept. Strings has 10
  // entries, matching register_name's range.
  response["body"] = {
      {"scopes", DapJson::array({{{"name", "All Variables"},
                                  {"variablesReference", 1},
                                  {"namedVariables", named_count},
                                  {"expensive", false}},
                                 {{"name", "Strings"},
                                  {"variablesReference", 2},
                                  {"indexedVariables", 10},
                                  {"expensive", false}}})}};
}

void dap_variables(const std::vector<std::string>& names, DebugTarget& target, const DapJson& arguments,
                   DapJson& response) {
  if (!has_members(arguments)) return fail(response, "Invalid variables reference");
  const uint64_t start = count_member(arguments, "start").value_or(0);
  uint64_t count = count_member(arguments, "count").value_or(0);
  // A missing or zero count means 768. The end is clamped at UINT64_MAX rather than wrapping.
  if (count == 0) count = 768;
  const uint64_t end = start > UINT64_MAX - count ? UINT64_MAX : start + count;
  const std::optional<int64_t> ref = reference_member(arguments);
  DapJson list = DapJson::array();
  // For example, with start 5, no count and 10 names, end is 773 and stop is 10, so items 5 to 9
  // are returned.
  if (ref == 1) {
    const uint64_t stop = std::min<uint64_t>(end, names.size());
    for (uint64_t k = start; k < stop; ++k)
      list.push_back({{"name", names[size_t(k)]},
                      {"value", std::to_string(target.get_var(size_t(k)))},
                      {"variablesReference", 0}});
  } else if (ref == 2) {
    // String slots are decoded from the target's text encoding to UTF-8 and shown in quotes.
    const auto enc = TextEncoding(target.text_encoding());
    const uint64_t stop = std::min<uint64_t>(end, 10);
    for (uint64_t k = start; k < stop; ++k)
      list.push_back({{"name", register_name(k)},
                      {"value", in_quotes(decode_to_utf8(enc, target.get_string(size_t(k))))},
                      {"variablesReference", 0}});
  } else {
    return fail(response, "Invalid variables reference");
  }
  response["success"] = true;
  response["body"] = {{"variables", std::move(list)}};
}

void dap_set_variable(const std::vector<std::string>& names, DebugTarget& target, const DapJson& arguments,
                      DapJson& response) {
  if (!has_members(arguments)) return fail(response, "Invalid variables reference");
  const std::optional<int64_t> ref = reference_member(arguments);
  const std::string* name_p = string_member(arguments, "name");
  const std::string* value_p = string_member(arguments, "value");
  const std::string name = name_p ? *name_p : std::string();
  const std::string value = value_p ? *value_p : std::string();
  // The first variable whose name matches exactly is used, and an empty name never matches.
  if (ref == 1) {
    std::optional<size_t> index;
    if (!name.empty())
      for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) {
          index = k;
          break;
        }
    if (!index) return fail(response, "Invalid variable name");
    const std::optional<int32_t> v = parse_integer_literal(value);
    if (!v) return fail(response, "Syntax error");
    // Only the low 16 bits are stored: -1 becomes 65535 and 65537 becomes 1. The reply reads the
    // value back from the target.
    target.set_var(*index, uint16_t(uint32_t(*v)));
    response["success"] = true;
    response["body"] = {{"value", std::to_string(target.get_var(*index))}};
    return;
  }
  if (ref == 2) {
    const std::string_view n = trim_space(name);
    std::optional<int32_t> index;
    // Accepts [3] or [ 3 ]. Bracketed numbers 1 to 10 map to slots 0 to 9.
    if (n.size() >= 2 && n.front() == '[' && n.back() == ']') index = parse_integer_literal(trim_space(n.substr(1, n.size() - 2)));
    if (!index || *index < 1 || *index > 10) return fail(response, "Invalid string index");
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return fail(response, "Syntax error");
    const auto enc = TextEncoding(target.text_encoding());
    // The text between the outer quotes is taken as it is and encoded into the target's encoding.
    // The reply decodes what was stored.
    target.set_string(size_t(*index - 1), encode_from_utf8(std::string_view(value).substr(1, value.size() - 2), enc));
    response["success"] = true;
    response["body"] = {{"value", in_quotes(decode_to_utf8(enc, target.get_string(size_t(*index - 1))))}};
    return;
  }
  fail(response, "Invalid variables reference");
}

}  // namespace tessel3
