// The host half of the request exchange (poll, answer) and the queue of
// copied text lines.
#include "core/encoding.h"
#include "host/runtime/json_writer.h"
#include "host/runtime/runtime.h"

namespace tessel3 {

// Every enumerator has its case; the return after the switch only names values outside them
// "shift_jis".
const char* host_request_encoding_name(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::ShiftJis: return "shift_jis";
    case TextEncoding::Utf8: return "utf-8";
    case TextEncoding::Cp949: return "cp949";
    case TextEncoding::Cp1251: return "cp1251";
    case TextEncoding::Gbk: return "gbk";
    case TextEncoding::Big5: return "big5";
  }
  return "shift_jis";
}

// Confirm-quit documents carry only kind and request_id, e.g.
// {"kind":"confirm_quit","request_id":7}; text prompts add initial_text, max_chars,
// max_encoded_bytes and encoding in that order.
std::string host_request_json(const HostRequest& request) {
  JsonWriter w;
  if (request.kind == HostRequestKind::ConfirmQuit) {
    write_json_entry(w, "kind", "confirm_quit");
    write_json_request_id(w, request.request_id);
  } else {
    write_json_entry(w, "kind", "text_prompt");
    write_json_request_id(w, request.request_id);
    write_json_entry(w, "initial_text", request.initial_text);
    write_json_entry(w, "max_chars", request.max_chars);
    write_json_entry(w, "max_encoded_bytes", request.max_encoded_bytes);
    write_json_entry(w, "encoding", host_request_encoding_name(request.encoding));
  }
  return w.take();
}

std::string utf8_from_c_lossy(const char* text) {
  if (!text) return {};
  const std::string_view bytes(text);
  // Decodes the bytes up to the NUL and re-encodes each code point; the reserve is only the input
  // length, so output with replaced sequences may still grow.
  const std::u32string codes =
      converter_decode(TextEncoding::Utf8, ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  std::string out;
  out.reserve(bytes.size());
  for (char32_t c : codes) append_utf8(out, uint32_t(c));
  return out;
}

int32_t runtime_poll_host_request(QVTessel3Runtime* rt, char* out, size_t capacity) {
  if (!rt) return 0;
  WorkerShared& sh = *rt->shared;
  std::string text;
  {
    std::lock_guard lock(sh.mutex);
    if (!sh.inner.request) return 0;
    text = cstring_lossy(host_request_json(*sh.inner.request));
  }
  // 1 when the document was copied, -2 for any other result of copy_to_c_buffer; 0 above when
  // nothing is pending.
  return copy_to_c_buffer(out, capacity, text) == 1 ? 1 : -2;
}

std::optional<PendingRequest> runtime_pending_request(QVTessel3Runtime* rt) {
  if (!rt) return std::nullopt;
  WorkerShared& sh = *rt->shared;
  std::lock_guard lock(sh.mutex);
  if (!sh.inner.request) return std::nullopt;
  return PendingRequest{sh.inner.request->kind, sh.inner.request->request_id};
}

namespace {

// Answers the pending request (only the one with `only_id` when given) and
// waits until the worker took the answer: 0, or -1 when no such request is
// pending.
int32_t answer_pending(QVTessel3Runtime* rt, std::optional<uint64_t> only_id, int32_t accepted,
                       std::optional<std::string> given) {
  WorkerShared& sh = *rt->shared;
  {
    std::unique_lock lock(sh.mutex);
    SharedState& s = sh.inner;
    if (!s.request) return -1;
    if (only_id && s.request->request_id != *only_id) return -1;
    HostAnswer a;
    // A quit confirmation always gets a Flag; a text prompt gets its text only when accepted with
    // text given, and NoText when declined or when no text was passed.
    if (s.request->kind == HostRequestKind::ConfirmQuit) {
      a.kind = HostAnswer::Kind::Flag;
      a.flag = accepted != 0;
    } else if (accepted != 0 && given) {
      a.kind = HostAnswer::Kind::Text;
      a.text = std::move(*given);
    } else {
      a.kind = HostAnswer::Kind::NoText;
    }
    s.answer = std::move(a);
    // worker_idle is cleared before the wake so the wait below ends only once the worker sets it
    // again after taking the answer, or has exited.
    s.worker_idle = false;
    sh.wake_worker();
    // On the worker thread (a log callback answering) there is nobody else
    // to take the answer: do not wait for ourselves.
    if (!on_worker_thread(sh)) sh.wait_host_until(lock, [&] { return s.worker_idle || s.exited; });
  }
  // Done after the shared lock is released, since the lock order puts the handle lock, which the
  // frame refresh takes, before the shared one.
  runtime_refresh_frame(rt);
  return 0;
}

}  // namespace

int32_t runtime_answer_host_request(QVTessel3Runtime* rt, int32_t accepted, const char* text) {
  if (!rt) return -1;
  std::optional<std::string> given;
  // A null text leaves given empty, so even an accepted prompt is answered with NoText.
  if (text) given = utf8_from_c_lossy(text);
  return answer_pending(rt, std::nullopt, accepted, std::move(given));
}

int32_t runtime_decline_host_request(QVTessel3Runtime* rt, uint64_t request_id) {
  if (!rt) return -1;
  return answer_pending(rt, request_id, 0, std::nullopt);
}

void runtime_log_warning(QVTessel3Runtime* rt, std::string_view text) {
  if (rt && rt->shared && rt->shared->log) rt->shared->log->log(2, text);
}

namespace {

// Takes the oldest line when `fits` accepts its C-string form.
template <class Fits>
std::optional<std::string> pop_line_if(WorkerShared& sh, bool& had_line, Fits fits) {
  std::lock_guard lock(sh.mutex);
  auto& q = sh.inner.copied_text;
  had_line = !q.empty();
  if (q.empty()) return std::nullopt;
  std::string line = cstring_lossy(q.front());
  // A line that does not fit stays at the front, so the caller may try again with a larger buffer;
  // had_line tells this case apart from an empty queue.
  if (!fits(line)) return std::nullopt;
  q.pop_front();
  return line;
}

}  // namespace

int32_t runtime_pop_copied_text(QVTessel3Runtime* rt, char* out, size_t capacity) {
  if (!rt) return 0;
  bool had_line = false;
  auto line = pop_line_if(*rt->shared, had_line,
                          [&](const std::string& l) { return out != nullptr && l.size() < capacity; });
  if (!had_line) return 0;
  if (!line) return -2;
  return copy_to_c_buffer(out, capacity, *line) == 1 ? 1 : -2;
}

std::optional<std::string> runtime_pop_copied_text(QVTessel3Runtime* rt) {
  if (!rt) return std::nullopt;
  bool had_line = false;
  return pop_line_if(*rt->shared, had_line, [](const std::string&) { return true; });
}

}  // namespace tessel3
