// When the service makes what it wrote durable.
//
// A record the library has written sits in the operating system's page
// cache until the system writes it out; a power cut or a crash of the
// system may lose it, or keep some of its pages and not others.  Two
// registry values, beside "DamperControlSleepMS", bound what that costs:
//
//   "SyncIntervalMS" (REG_DWORD, default 1000): the maintenance thread
//   makes every main log and extension file written since its last sync
//   durable once that many milliseconds have passed, on the first tick
//   after they have (a tick lasts the damper sleep interval).  The disk works with no lock of
//   the service held: submissions never wait for it.  0 never syncs.  The
//   service syncs once more when it is destroyed (unless the value is 0).
//
//   "SyncEachWriteKinds" (REG_DWORD, default 0): a mask of log kinds, bit
//   k for kind k (1 System, 2 Security, 4 Traffic, 8 Packet, 0x10 Audit),
//   whose every record is durable when the call that wrote it returns.
//   The writer syncs under the main lock, so every submission of the
//   service then waits for that disk.  Bit 0x20 (kExtensionFilesBit) is
//   for the extension files: each entry's line is synced before the header
//   that counts it (EntrySync::kEachEntry), so that after a power cut the
//   header is never newer than its lines: the file delivers, in order,
//   every entry written before the last sync (the newest entry's header is
//   made durable by the next entry's sync, or the periodic one), and
//   entries read since then may come again.  Each AddExtensionRecord then
//   waits for its disk (under the extension's own lock, not the main
//   lock).  Without the bit an extension file waits for the periodic sync,
//   like a main log, and a power cut may lose entries written since it,
//   deliver some again, or deliver them out of order.
//
// A missing value, or one that is not a 32-bit number, keeps the default;
// a value read is reported to the diagnostic sink as "<name> = <value>".
// Compactions, salvage and the side files make themselves durable at
// their own steps, whatever the values say (log_rewrite.h, log_salvage.h).
#ifndef LORVAN_SERVICE_SYNC_POLICY_H_
#define LORVAN_SERVICE_SYNC_POLICY_H_

#include <atomic>
#include <cstdint>

namespace lorvan {

struct SyncSettings {
  static constexpr uint32_t kDefaultIntervalMs = 1000;
  uint32_t interval_ms = kDefaultIntervalMs;
  uint32_t each_write_kinds = 0;

  static constexpr uint32_t kExtensionFilesBit = 0x20;
  bool SyncsEachWrite(uint32_t kind) const { return kind < 32 && (each_write_kinds >> kind & 1u); }
  bool SyncsEachExtensionEntry() const { return (each_write_kinds & kExtensionFilesBit) != 0; }
};

// Reads both values from the registry.
SyncSettings ReadSyncSettings();

// The kinds written since their last sync, as a mask (bit k for kind k).
// Any thread marks; the maintenance thread takes.
class UnsyncedKinds {
 public:
  void Mark(uint32_t kind) { mask_.fetch_or(1u << kind, std::memory_order_release); }
  // The kinds marked, and none marked afterwards.
  uint32_t Take() { return mask_.exchange(0, std::memory_order_acq_rel); }
  // The kind is synced; marks of it are made under the main lock, which
  // the caller holds.
  void Clear(uint32_t kind) { mask_.fetch_and(~(1u << kind), std::memory_order_acq_rel); }
  // Marks again the kinds whose sync failed.
  void Restore(uint32_t kinds) { mask_.fetch_or(kinds, std::memory_order_release); }

 private:
  std::atomic<uint32_t> mask_{0};
};

// The maintenance thread's timing of the periodic sync, on the tick count.
class SyncTimer {
 public:
  SyncTimer(uint32_t interval_ms, uint32_t now_ms) : interval_ms_(interval_ms), last_ms_(now_ms) {}
  // True once the interval has passed since the last time it answered
  // true (or since construction); never with interval 0.
  bool Due(uint32_t now_ms) {
    if (interval_ms_ == 0 || now_ms - last_ms_ < interval_ms_) return false;
    last_ms_ = now_ms;
    return true;
  }

 private:
  uint32_t interval_ms_;
  uint32_t last_ms_;  // the tick count wraps at 2^32; differences do not mind
};

}  // namespace lorvan

#endif  // LORVAN_SERVICE_SYNC_POLICY_H_
