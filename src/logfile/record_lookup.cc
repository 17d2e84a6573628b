#include "logfile/record_lookup.h"

#include <memory>

#include "logfile/line_format.h"
#include "logfile/line_parse.h"
#include "logfile/record_parse.h"
#include "lorvan/records.h"
#include "lorvan/result_codes.h"

namespace lorvan::logfile {

bool RecordPosition(const LogHeader& header, uint64_t number, uint32_t* position) {
  const uint32_t count = header.record_count;
  const uint32_t low_last = static_cast<uint32_t>(header.last_record_number);
  // Steps from the oldest live record, modulo 2^32. With count 5, last number 12 and wrap index 2,
  // number 8 gives 0 and position 2; number 11 gives 3 and position 5 - 5 = 0. Numbers 7 and 13
  // give 2^32 - 1 and 5, so the one comparison below rejects both sides, and an empty log rejects
  // every number.
  const uint32_t distance = (count - low_last) + static_cast<uint32_t>(number) - 1u;
  if (distance >= count) return false;
  uint32_t at = header.wrap_index + distance;
  // Compared in 64 bits: a damaged wrap index must not wrap round to a
  // position that looks valid.
  if (static_cast<uint64_t>(header.wrap_index) + distance >= count) at -= count;
  *position = at;
  return true;
}

namespace {

// Most lines are far shorter than this: their slot comes in one read.
constexpr size_t kFirstRead = 1024;
constexpr size_t kLocalBytes = 4096;

// The bytes of the slot of one record line, read from the file: from the
// line's start up to the slot's end, or fewer where the file ends.
class SlotBytes {
 public:
  // Reads the slot at `offset`, whose length the line's own length field
  // gives when `slot` is 0.  False when the file cannot be positioned.
  bool Read(platform::File* file, uint32_t offset, uint32_t kind, uint32_t slot) {
    LineCursor in(file);
    if (!in.Seek(offset)) return false;
    // No writer gives a line a longer slot than the kind's longest line: a
    // length beyond it is damage, and the bytes past that are not read.
    const size_t longest = MaxLineLength(kind);
    size_t want = slot != 0 ? std::min<size_t>(slot, longest) : std::min(kFirstRead, longest);
    Reserve(want);
    size_ = in.ReadBytes(data_, want);
    if (slot != 0 || size_ < want) return true;
    uint32_t length = 0;
    if (!ReadSlotLength(kind, data_, size_, &length) || length <= size_) return true;
    want = std::min<size_t>(length, longest);
    if (want <= size_) return true;
    Reserve(want);
    size_ += in.ReadBytes(data_ + size_, want - size_);
    return true;
  }

  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Reserve(size_t bytes) {
    if (bytes <= capacity_) return;
    auto more = std::make_unique<unsigned char[]>(bytes);
    std::copy(data_, data_ + size_, more.get());
    heap_ = std::move(more);
    data_ = heap_.get();
    capacity_ = bytes;
  }

  unsigned char local_[kLocalBytes];
  std::unique_ptr<unsigned char[]> heap_;
  unsigned char* data_ = local_;
  size_t capacity_ = kLocalBytes;
  size_t size_ = 0;
};

// The line in `bytes` measured, its fields stored into `scratch`: decoded
// inside `slot` bytes (and inside the slot its own length field gives).
bool MeasureIn(const unsigned char* bytes, size_t size, uint32_t slot, uint32_t kind,
               void* scratch, uint32_t* line_length) {
  LineExtent extent;
  if (DecodeLine(kind, bytes, std::min<size_t>(size, slot), scratch, &extent) != 0) return false;
  *line_length = extent.length;
  return true;
}

}  // namespace

int32_t DecodeRecordAt(platform::File* file, uint32_t offset, uint32_t kind, void* record) {
  if (kind >= kLvKindCount) return kLvBadKind;
  SlotBytes slot;
  if (file == nullptr || !slot.Read(file, offset, kind, 0)) return kLvNotLive;
  return DecodeLine(kind, slot.data(), slot.size(), record, nullptr);
}

bool MeasureLineAt(platform::File* file, uint32_t offset, uint32_t slot, uint32_t kind, void* scratch,
                   uint32_t* line_length) {
  if (kind >= kLvKindCount || file == nullptr || slot == 0) return false;
  SlotBytes bytes;
  if (!bytes.Read(file, offset, kind, slot)) return false;
  return MeasureIn(bytes.data(), bytes.size(), slot, kind, scratch, line_length);
}

bool MeasureLineIn(const unsigned char* bytes, size_t size, uint32_t offset, uint32_t slot,
                   uint32_t kind, void* scratch, uint32_t* line_length) {
  (void)offset;
  if (kind >= kLvKindCount || bytes == nullptr || slot == 0) return false;
  return MeasureIn(bytes, size, slot, kind, scratch, line_length);
}

int32_t ReadRecord(platform::File* file, const LogHeader& header, const RecordIndex& index,
                   uint32_t kind, uint64_t number, void* record) {
  const int32_t not_live = kind == kLvPacket ? kLvOutOfRange : kLvNotLive;
  uint32_t position = 0;
  if (!RecordPosition(header, number, &position)) return not_live;
  if (position >= index.size()) return kLvNotLive;
  return DecodeRecordAt(file, index[position], kind, record);
}

}  // namespace lorvan::logfile
