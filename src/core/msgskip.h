// The read-message bitmap ("MSGSKIP.DAT") and the dates of save-slot files.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/gamefs.h"

namespace tessel3 {

inline constexpr uint32_t kMsgSkipHeader = 0x00080000;  // the bitmap's bit count
inline constexpr size_t kMsgSkipBytes = 65536;

struct MsgSkip {
  std::vector<uint8_t> bitmap = std::vector<uint8_t>(kMsgSkipBytes, 0);
  bool dirty = false;
  // Bit 1: a new message counts as read; bit 2: stop skipping at unread text;
  // bit 4: stop skipping at menus; bit 8: stop skipping on a click.
  uint16_t options = 0x0E;
  bool skip_active = false;
  bool message_read = true;
};

// Sets the eight bits of the message at (page, address) in the bitmap; when
// one of them was not set before, sets the dirty flag and returns true. The
// text command and the host's read-tracking switch share this rule.
bool msgskip_mark(MsgSkip& msgskip, uint32_t page, uint32_t address);

void msgskip_load(std::vector<uint8_t>& bitmap, GameFs& fs);
// Writes the file when dirty; returns whether it was dirty on entry (also when
// the write failed, in which case the flag stays set and a warning line is
// printed to the error stream).
bool msgskip_save(MsgSkip& msgskip, GameFs& fs);

struct SlotTime {
  uint16_t present = 0;
  int16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t weekday = 0;  // 1 Sunday .. 7 Saturday
};

SlotTime save_slot_time(GameFs& fs, int slot);

}  // namespace tessel3
