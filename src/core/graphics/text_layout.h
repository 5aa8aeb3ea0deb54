// The laid-out text of the visible layer, published for host threads.
//
// The worker builds a TextLayout after every render and overlay change and
// publishes it into the shared TextLayoutStore; host threads copy the store's
// JSON document whenever they like. The sequence number tells the host
// whether anything changed since its last copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel3 {

inline constexpr size_t kLayoutMaxBlocks = 64;
inline constexpr size_t kLayoutMaxClusters = 2048;
inline constexpr size_t kLayoutMaxTextBytes = 8192;
inline constexpr size_t kLayoutMaxKeyBytes = 64;
inline constexpr size_t kLayoutMaxDocumentBytes = 0x40000;

// Block roles and writing modes, as codes; their names appear in the document.
enum : uint8_t { kRoleDialogue = 0, kRoleSpeaker = 1, kRoleChoice = 2, kRoleUi = 3 };
enum : uint8_t { kWritingLtr = 0, kWritingRtl = 1, kWritingVerticalRl = 2 };

struct LayoutCluster {
  uint32_t s = 0;  // byte offset of the first byte in the block text
  uint32_t e = 0;  // byte offset just past the last byte
  float x = 0, y = 0, w = 1, h = 1;
  friend bool operator==(const LayoutCluster&, const LayoutCluster&) = default;
};

struct LayoutBlock {
  std::string block_id;   // at most 64 bytes
  std::string utf8_text;  // at most 8,192 bytes
  std::vector<LayoutCluster> clusters;  // at most 2,048
  uint8_t writing_mode = kWritingLtr;
  uint8_t role = kRoleDialogue;
  friend bool operator==(const LayoutBlock&, const LayoutBlock&) = default;
};

struct TextLayout {
  std::vector<LayoutBlock> blocks;  // at most 64, in order of first use
  uint32_t canvas_width = 0;
  uint32_t canvas_height = 0;
};

struct TextLayoutStore {
  std::mutex mutex;
  // Whether the worker records layouts at all. Off, nothing is built or
  // published and the store stays empty; the host switches it at any time.
  std::atomic<bool> tracking{true};
  // Set when an operation failed while holding the lock; the store then
  // refuses every later operation.
  bool unusable = false;
  std::vector<LayoutBlock> blocks;
  uint64_t cache_sequence = 0;
  std::optional<std::string> cached_json;
  uint64_t sequence = 0;
  uint64_t content_hash = 0;
  uint32_t canvas_width = 0;
  uint32_t canvas_height = 0;
  bool published = false;
  // text_layout_content_hash of the canvas and blocks above, 0 while not
  // computed; whatever replaces the blocks or the canvas resets it.
  uint64_t blocks_hash = 0;
  // Taken from one process-wide count whenever the blocks or the canvas are
  // replaced (never 0 afterwards), so that a publisher can tell, without the
  // lock, that the store still holds what it published last.
  std::atomic<uint64_t> revision{0};
};

TextLayout new_text_layout(uint32_t canvas_width, uint32_t canvas_height);

// Adds one character box to the block `key`; silently ignored at any limit,
// for non-finite boxes and for empty text.
void add_glyph_cluster(TextLayout& layout, std::string_view key, uint8_t role, uint8_t writing_mode,
                       std::string_view text, float x, float y, float w, float h);

// FNV-1a 64 over canvas and blocks; never 0 (0 means "no content").
uint64_t text_layout_content_hash(uint32_t canvas_width, uint32_t canvas_height,
                                  const std::vector<LayoutBlock>& blocks);

struct LayoutSequence {
  uint64_t sequence = 0;
  bool has_content = false;
};
// Caller holds store.mutex.
LayoutSequence update_text_layout_sequence(TextLayoutStore& store);

// Ignored while tracking is off. Content equal to what the store holds
// changes nothing (it would hash the same), so it is not even hashed.
void publish_text_layout(TextLayoutStore& store, TextLayout layout);
// The same for a layout the caller keeps: copied only when it differs.
// Answers the store's revision afterwards (0 when the store refused it).
uint64_t publish_text_layout_copy(TextLayoutStore& store, const TextLayout& layout);

// Switches tracking. Off empties the store at once: copies answer 0 and the
// sequence moves on, so a host sees the layout vanish. On, the next
// rendered frame publishes again.
void set_text_layout_tracking(TextLayoutStore& store, bool on);

// Copies the JSON document: the length when delivered (or when buffer is null),
// 0 when there is no content, -2 when capacity <= length, -1 when the store is
// unusable. Never writes more than `capacity` bytes.
int32_t copy_text_layout(TextLayoutStore& store, uint64_t* sequence_out, char* buffer,
                         size_t capacity);

// Appends `bytes` as a JSON string; byte sequences that are not UTF-8 are
// written as U+FFFD so the document always parses.
void write_json_string(std::string& out, std::string_view bytes);

// The document for the store's current content (caller holds the mutex).
std::string build_text_layout_json(const TextLayoutStore& store, uint64_t sequence);

// Name of a role / writing-mode code in the document.
const char* layout_role_name(uint8_t role);
const char* layout_writing_mode_name(uint8_t mode);

}  // namespace tessel3
