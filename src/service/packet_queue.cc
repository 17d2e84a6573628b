// The packet queue.  (stub: replaced by the submission work)
#include "service/packet_queue.h"

namespace lorvan {
PacketQueue::PacketQueue() = default;
PacketQueue::~PacketQueue() = default;
std::vector<PacketRecord> PacketQueue::TakeAll() { return {}; }
}  // namespace lorvan
