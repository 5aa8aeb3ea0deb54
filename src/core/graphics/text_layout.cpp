/*
 * Builds text layouts as blocks of clusters, each cluster a byte range of its block's UTF-8 text
 * plus a box. Layouts are published into a mutex-guarded store and served from there as a JSON
 * document. Publishing replaces the store's canvas and blocks, takes a new process-wide revision
 * and updates the sequence. The sequence moves only when the content hash changes, or when content
 * appears or disappears. copy_text_layout refreshes the sequence on every call and rebuilds its
 * cached document only when the sequence moved.
 */
#include "core/graphics/text_layout.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <nlohmann/json.hpp>

namespace tessel3 {

namespace {

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// FNV-1a: each byte is xored in, then the state is multiplied by the prime. u32 feeds the least
// significant byte first on any host, so hashes do not depend on byte order.
struct Fnv {
  uint64_t h = kFnvOffset;
  void bytes(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= kFnvPrime;
    }
  }
  void str(std::string_view s) { bytes(s.data(), s.size()); }
  void u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(b, 4);
  }
};

// round(v * 10) as a signed 32-bit value; coordinates beyond the 32-bit range
// saturate rather than wrap.
int32_t tenths(float v) {
  double r = std::round(double(v) * 10.0);
  if (!(r == r)) return 0;
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(r);
}

// round(v * 10) / 10 with negative zero made positive, for the document.
double rounded_coordinate(float v) {
  double r = std::round(double(v) * 10.0) / 10.0;
  // -0.04 rounds to -0.0, which compares equal to 0.0; the assignment makes it +0.0, so the
  // document never prints "-0.0".
  if (r == 0.0) r = 0.0;
  return r;
}

size_t key_prefix_length(std::string_view key) {
  if (key.size() <= kLayoutMaxKeyBytes) return key.size();
  size_t n = kLayoutMaxKeyBytes;
  while (n > 0 && (uint8_t(key[n]) & 0xC0) == 0x80) --n;
  return n;
}

// A coordinate as round(v * 10) / 10 in fixed notation with one decimal
// digit, however large (no exponent form); std::to_chars ignores the locale.
void append_coordinate(std::string& out, float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, rounded_coordinate(v), std::chars_format::fixed, 1);
  out.append(buf, r.ptr);
}

void append_u32(std::string& out, uint32_t v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string block_json(const LayoutBlock& b) {
  std::string o = "{\"block_id\":";
  write_json_string(o, b.block_id);
  o += ",\"role\":";
  write_json_string(o, layout_role_name(b.role));
  o += ",\"writing_mode\":";
  write_json_string(o, layout_writing_mode_name(b.writing_mode));
  o += ",\"utf8_text\":";
  write_json_string(o, b.utf8_text);
  o += ",\"clusters\":[";
  for (size_t i = 0; i < b.clusters.size(); ++i) {
    const LayoutCluster& c = b.clusters[i];
    if (i > 0) o += ',';
    // s and e are byte offsets into the block's utf8_text, with e exclusive.
    o += "{\"s\":";
    append_u32(o, c.s);
    o += ",\"e\":";
    append_u32(o, c.e);
    o += ",\"x\":";
    append_coordinate(o, c.x);
    o += ",\"y\":";
    append_coordinate(o, c.y);
    o += ",\"w\":";
    append_coordinate(o, c.w);
    o += ",\"h\":";
    append_coordinate(o, c.h);
    o += '}';
  }
  o += "]}";
  return o;
}

// Skips 0 on wraparound, since holds_already treats sequence 0 as nothing published yet.
uint64_t next_sequence(uint64_t s) {
  ++s;
  return s == 0 ? 1 : s;
}

}  // namespace

const char* layout_role_name(uint8_t role) {
  switch (role) {
    case kRoleDialogue: return "dialogue";
    case kRoleSpeaker: return "speaker";
    case kRoleChoice: return "choice";
    // Unknown roles print as "ui", and unknown writing modes as "vertical_rl" below.
    default: return "ui";
  }
}

const char* layout_writing_mode_name(uint8_t mode) {
  switch (mode) {
    case kWritingLtr: return "ltr";
    case kWritingRtl: return "rtl";
    default: return "vertical_rl";
  }
}

TextLayout new_text_layout(uint32_t canvas_width, uint32_t canvas_height) {
  TextLayout t;
  t.canvas_width = canvas_width;
  t.canvas_height = canvas_height;
  return t;
}

void add_glyph_cluster(TextLayout& layout, std::string_view key, uint8_t role, uint8_t writing_mode,
                       std::string_view text, float x, float y, float w, float h) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return;
  if (text.empty()) return;
  // Blocks are found by the truncated key, so keys that share their first kLayoutMaxKeyBytes bytes
  // land in one block.
  key = key.substr(0, key_prefix_length(key));
  LayoutBlock* block = nullptr;
  for (auto& b : layout.blocks) {
    if (b.block_id == key) {
      block = &b;
      break;
    }
  }
  // A block's role and writing mode come from its first cluster; later clusters with other values
  // join it unchanged.
  if (!block) {
    if (layout.blocks.size() >= kLayoutMaxBlocks) return;
    LayoutBlock nb;
    nb.block_id = std::string(key);
    nb.role = role;
    nb.writing_mode = writing_mode;
    layout.blocks.push_back(std::move(nb));
    block = &layout.blocks.back();
  }
  // Past the cluster or text-byte limit the cluster is dropped silently.
  if (block->clusters.size() >= kLayoutMaxClusters) return;
  if (block->utf8_text.size() + text.size() > kLayoutMaxTextBytes) return;
  LayoutCluster c;
  c.s = uint32_t(block->utf8_text.size());
  block->utf8_text.append(text);
  c.e = uint32_t(block->utf8_text.size());
  c.x = x;
  c.y = y;
  c.w = w < 1.0f ? 1.0f : w;
  c.h = h < 1.0f ? 1.0f : h;
  block->clusters.push_back(c);
}

uint64_t text_layout_content_hash(uint32_t canvas_width, uint32_t canvas_height,
                                  const std::vector<LayoutBlock>& blocks) {
  Fnv f;
  f.u32(canvas_width);
  f.u32(canvas_height);
  f.u32(uint32_t(blocks.size()));
  for (const auto& b : blocks) {
    f.str(b.block_id);
    // A 0xFF byte after each id keeps the id and the role name that follows apart in the hashed
    // stream.
    uint8_t sep = 0xFF;
    f.bytes(&sep, 1);
    f.str(layout_role_name(b.role));
    f.str(layout_writing_mode_name(b.writing_mode));
    f.str(b.utf8_text);
    f.u32(uint32_t(b.clusters.size()));
    for (const auto& c : b.clusters) {
      f.u32(c.s);
      f.u32(c.e);
      // Coordinates are hashed in tenths, as the document prints them: 12.34 gives 123.
      f.u32(uint32_t(tenths(c.x)));
      f.u32(uint32_t(tenths(c.y)));
      f.u32(uint32_t(tenths(c.w)));
      f.u32(uint32_t(tenths(c.h)));
    }
  }
  // 0 is kept free, because blocks_hash 0 means "not hashed yet" and content_hash 0 means "no
  // content published".
  return f.h == 0 ? 1 : f.h;
}

LayoutSequence update_text_layout_sequence(TextLayoutStore& store) {
  bool content = store.canvas_width != 0 && store.canvas_height != 0 && !store.blocks.empty();
  if (content) {
    // Every copy asks again; the content is hashed once per publication.
    if (store.blocks_hash == 0)
      store.blocks_hash = text_layout_content_hash(store.canvas_width, store.canvas_height, store.blocks);
    const uint64_t h = store.blocks_hash;
    // A new sequence comes only with the first content or a different hash. Example: publishing A
    // gives 1, a copy of A keeps 1, B gives 2, emptying gives 3, and A again gives 4.
    if (!(store.sequence != 0 && h == store.content_hash)) {
      store.sequence = next_sequence(store.sequence);
      store.content_hash = h;
      store.published = true;
      store.cached_json.reset();
    }
    return {store.sequence, true};
  }
  // Losing content bumps the sequence once; setting content_hash to 0 stops later calls from
  // bumping it again.
  if (store.published && store.content_hash != 0) {
    store.sequence = next_sequence(store.sequence);
    store.content_hash = 0;
    store.cached_json.reset();
  }
  return {store.sequence, false};
}

namespace {

// The layout is what the store holds and the store has settled on it: a
// publication would leave the sequence, the hash and the document as they
// are. (At sequence 0 an update may still be due.)
bool holds_already(const TextLayoutStore& store, const TextLayout& layout) {
  return store.sequence != 0 && store.canvas_width == layout.canvas_width &&
         store.canvas_height == layout.canvas_height && store.blocks == layout.blocks;
}

// Shared by all stores, so each revision comes from one counter. The first is 1, leaving 0 for
// "not published".
std::atomic<uint64_t> g_revisions{0};

// The blocks or the canvas were replaced; caller holds store.mutex.
void content_replaced(TextLayoutStore& store) {
  store.blocks_hash = 0;
  store.revision.store(g_revisions.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

template <class Layout>
uint64_t publish(TextLayoutStore& store, Layout&& layout) {
  std::lock_guard<std::mutex> lock(store.mutex);
  // Tested under the lock: a layout built just before tracking went off
  // cannot land after the store was emptied.
  if (store.unusable || !store.tracking.load(std::memory_order_relaxed)) return 0;
  // A store that already holds equal content keeps its revision, so a caller comparing revisions
  // sees no change.
  if (holds_already(store, layout)) return store.revision.load(std::memory_order_relaxed);
  store.canvas_width = layout.canvas_width;
  store.canvas_height = layout.canvas_height;
  store.blocks = std::forward<Layout>(layout).blocks;
  content_replaced(store);
  store.cached_json.reset();
  update_text_layout_sequence(store);
  return store.revision.load(std::memory_order_relaxed);
}

}  // namespace

void publish_text_layout(TextLayoutStore& store, TextLayout layout) { publish(store, std::move(layout)); }

uint64_t publish_text_layout_copy(TextLayoutStore& store, const TextLayout& layout) {
  return publish(store, layout);
}

void set_text_layout_tracking(TextLayoutStore& store, bool on) {
  std::lock_guard<std::mutex> lock(store.mutex);
  store.tracking.store(on, std::memory_order_relaxed);
  // Turning tracking off empties the store and releases its memory, and the sequence then advances
  // once if content had been published. Turning it on changes nothing until the next publish.
  if (on || store.unusable) return;
  store.blocks.clear();
  store.blocks.shrink_to_fit();
  store.canvas_width = 0;
  store.canvas_height = 0;
  content_replaced(store);
  store.cached_json.reset();
  update_text_layout_sequence(store);
}

void write_json_string(std::string& out, std::string_view bytes) {
  nlohmann::json s = std::string(bytes);
  // Invalid UTF-8 bytes become U+FFFD instead of throwing; with ensure_ascii off, valid non-ASCII
  // text stays raw UTF-8.
  out += s.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string build_text_layout_json(const TextLayoutStore& store, uint64_t sequence) {
  char head[160];
  std::snprintf(head, sizeof head,
                "{\"schema\":1,\"sequence\":%llu,\"canvas_width\":%u,\"canvas_height\":%u,"
                "\"blocks\":[",
                static_cast<unsigned long long>(sequence), unsigned(store.canvas_width),
                unsigned(store.canvas_height));
  std::string doc = head;
  constexpr size_t kClose = 2;  // "]}"
  size_t n = 0;
  for (const auto& b : store.blocks) {
    if (n == kLayoutMaxBlocks) break;
    std::string obj = block_json(b);
    size_t comma = n > 0 ? 1 : 0;
    // Blocks are added whole while the document with its closing "]}" stays within
    // kLayoutMaxDocumentBytes. The first block that does not fit ends the list, even if later ones
    // would fit.
    if (doc.size() + comma + obj.size() + kClose > kLayoutMaxDocumentBytes) break;
    if (comma) doc += ',';
    doc += obj;
    ++n;
  }
  doc += "]}";
  return doc;
}

// Returns -1 if unusable or over the int32 range, and 0 with an empty string when there is no
// content. A null buffer gets the length, as does a copy that fits with its terminator; otherwise
// -2 with an empty string. A 100-byte document needs capacity 101.
int32_t copy_text_layout(TextLayoutStore& store, uint64_t* sequence_out, char* buffer,
                         size_t capacity) {
  std::lock_guard<std::mutex> lock(store.mutex);
  if (store.unusable) return -1;
  try {
    LayoutSequence seq = update_text_layout_sequence(store);
    if (sequence_out) *sequence_out = seq.sequence;
    if (!seq.has_content) {
      if (buffer && capacity > 0) buffer[0] = 0;
      return 0;
    }
    // The document is rebuilt only when the sequence moved, which update_text_layout_sequence does
    // on every content change.
    if (!store.cached_json || store.cache_sequence != seq.sequence) {
      store.cached_json = build_text_layout_json(store, seq.sequence);
      store.cache_sequence = seq.sequence;
    }
    const std::string& doc = *store.cached_json;
    if (doc.size() > size_t(std::numeric_limits<int32_t>::max())) return -1;
    if (!buffer) return int32_t(doc.size());
    if (doc.size() < capacity) {
      std::memcpy(buffer, doc.data(), doc.size());
      buffer[doc.size()] = 0;
      return int32_t(doc.size());
    }
    if (capacity > 0) buffer[0] = 0;
    return -2;
  } catch (...) {
    // Out of memory while serialising: the store can no longer be trusted.
    store.unusable = true;
    // Once unusable is set, publish returns 0, set_text_layout_tracking stops emptying the store
    // and copy returns -1.
    store.cached_json.reset();
    return -1;
  }
}

}  // namespace tessel3
