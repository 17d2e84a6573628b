// The process-wide debug log: one trace file, written by a writer thread of
// its own so that callers need not wait for the disk, with a bounded queue
// and a roll-over to ".bak" at the size limit.
//
// The debug log takes no Csect: lock-order reports are written through it
// while the ordering lock is held.  Its locks exist for the whole life of
// the process, so that a report from a static section destroyed at exit,
// or from a thread still running while the log stops, finds them intact.
#include "debuglog/debug_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "lorvan/debuglog.h"
#include "platform/platform.h"
#include "platform/platform_debuglog.h"

namespace lorvan::debuglog {
namespace {

namespace pf = lorvan::platform;

// Queued messages are dropped once this much is counted.
constexpr int32_t kQueueBound = 0x20000;
// Counted for a queued item beside its padded text.
constexpr int64_t kItemOverhead = 48;

struct Item {
  Item* next;
  Item* prev;
  pf::LocalTime time;
  uint32_t process_id;
  uint32_t thread_id;
  const char* text;  // zero-terminated; owned (stored behind the item) when queued
  int32_t size;      // counted size of a queued item
};

// A critical section that is never destroyed.
class PlainLock {
 public:
  PlainLock() { pf::OsLockInit(storage_); }
  PlainLock(const PlainLock&) = delete;
  PlainLock& operator=(const PlainLock&) = delete;
  void Enter() { pf::OsLockEnter(storage_); }
  void Leave() { pf::OsLockLeave(storage_); }

 private:
  alignas(16) unsigned char storage_[pf::kOsLockStorage];
};

class Hold {
 public:
  explicit Hold(PlainLock& lock) : lock_(lock) { lock_.Enter(); }
  ~Hold() { lock_.Leave(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  PlainLock& lock_;
};

struct State {
  State() {
    queue.next = queue.prev = &queue;
    waiting.next = waiting.prev = nullptr;
  }

  PlainLock api_lock;    // start, stop and waiting callers
  PlainLock queue_lock;  // the queue and wake_pending; taken after the API lock
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::atomic<int32_t> echo{0};
  std::atomic<int32_t> size_limit{0};
  std::atomic<int32_t> queued_bytes{0};
  outputstr file_name;
  outputstr backup_name;
  // Changed only by the holder of the writer mutex (or by start and stop
  // while no writer thread runs); read by callers to see whether to queue.
  std::atomic<std::FILE*> stream{nullptr};
  // Bytes given to the stream since its last flush; changed by the holder
  // of the writer mutex.
  bool unflushed = false;
  std::unique_ptr<pf::Event> wake;  // manual reset
  bool wake_pending = false;        // the wake event is set and not yet reset
  std::unique_ptr<pf::DebugLogWriterSync> writer_sync;
  std::unique_ptr<pf::Thread> writer;
  Item queue;    // sentinel of the first-in first-out list
  Item waiting;  // the message of the one caller that waits
  std::atomic<EchoHook> echo_hook{nullptr};
};

State& GetState() {
  // Never destroyed: see the note at the top.
  static State* const state = new State();
  return *state;
}

void Link(State& s, Item* item) {
  item->prev = s.queue.prev;
  item->next = &s.queue;
  s.queue.prev->next = item;
  s.queue.prev = item;
}

void Unlink(Item* item) {
  item->prev->next = item->next;
  item->next->prev = item->prev;
  item->next = item->prev = nullptr;
}

char* PutDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

char* PutSigned(char* out, int value) {
  char digits[12];
  int n = 0;
  int64_t rest = value < 0 ? -static_cast<int64_t>(value) : value;
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// "%02d/%02d %02d:%02d:%02d.%03d [%d:%d] ", written out by hand: the writer
// thread prints one for every message.
void FormatPrefix(char (&buffer)[96], const pf::LocalTime& t, uint32_t process_id, uint32_t thread_id) {
  const bool in_range = t.month >= 0 && t.month < 100 && t.day >= 0 && t.day < 100 && t.hour >= 0 && t.hour < 100 &&
                        t.minute >= 0 && t.minute < 100 && t.second >= 0 && t.second < 100 &&
                        t.milliseconds >= 0 && t.milliseconds < 1000;
  if (!in_range) {
    std::snprintf(buffer, sizeof buffer, "%02d/%02d %02d:%02d:%02d.%03d [%d:%d] ", t.month, t.day, t.hour, t.minute,
                  t.second, t.milliseconds, static_cast<int>(process_id), static_cast<int>(thread_id));
    return;
  }
  char* out = buffer;
  out = PutDigits(out, t.month, 2);
  *out++ = '/';
  out = PutDigits(out, t.day, 2);
  *out++ = ' ';
  out = PutDigits(out, t.hour, 2);
  *out++ = ':';
  out = PutDigits(out, t.minute, 2);
  *out++ = ':';
  out = PutDigits(out, t.second, 2);
  *out++ = '.';
  out = PutDigits(out, t.milliseconds, 3);
  *out++ = ' ';
  *out++ = '[';
  out = PutSigned(out, static_cast<int>(process_id));
  *out++ = ':';
  out = PutSigned(out, static_cast<int>(thread_id));
  *out++ = ']';
  *out++ = ' ';
  *out = '\0';
}

void Output(State& s, const char* text) {
  EchoHook hook = s.echo_hook.load();
  if (hook != nullptr) {
    hook(text);
  } else {
    pf::DebugOutput(text);
  }
}

// Prefix + text to the debugger output.
void EchoLine(State& s, const pf::LocalTime& t, uint32_t process_id, uint32_t thread_id, const char* text) {
  char prefix[96];
  FormatPrefix(prefix, t, process_id, thread_id);
  try {
    outputstr line(prefix);
    line.append(text);
    Output(s, line.c_str());
  } catch (const std::bad_alloc&) {
    // No memory for the echo: the debugger misses this line.
  }
}

// A status line of the debug log itself, when echo is on.
void Status(State& s, const char* text) {
  if (s.echo.load() == 0) return;
  EchoLine(s, pf::LocalTimeNow(), pf::ProcessId(), pf::ThreadId(), text);
}

void DiscardQueue(State& s) {
  Hold hold(s.queue_lock);
  while (s.queue.next != &s.queue) {
    Item* item = s.queue.next;
    Unlink(item);
    if (item == &s.waiting) {
      s.writer_sync->SetWritten();
    } else {
      s.queued_bytes.fetch_sub(item->size);
      std::free(item);
    }
  }
}

void CloseStream(State& s) {
  std::FILE* file = s.stream.exchange(nullptr);
  if (file == nullptr) return;
  // Flushed on its own first, so that the platform layer sees the write.
  if (s.unflushed) pf::FlushStream(file);
  s.unflushed = false;
  std::fclose(file);
}

// Opens the log file, first copying it to the backup when rolling over.
// A copy that fails leaves the log's lines in the log: it is opened for
// appending, and the next write past the size limit rolls over again.
bool OpenFile(State& s, bool roll_over) {
  if (roll_over && !pf::CurrentFileSystem()->CopyReplace(s.file_name.c_str(), s.backup_name.c_str())) {
    roll_over = false;
  }
  std::FILE* file = pf::OpenShared(s.file_name.c_str(), roll_over ? "w" : "a");
  if (file == nullptr) {
    Status(s, "SwitchAndOpen: fopen failed\n");
    s.stream.store(nullptr);
    DiscardQueue(s);
    return false;
  }
  // A stream that has been positioned once knows its position from then
  // on, so that reading it after every message needs no system call.
  std::fseek(file, 0, SEEK_END);
  s.stream.store(file);
  return true;
}

bool Print(State& s, std::FILE* file, const Item& item) {
  char prefix[96];
  FormatPrefix(prefix, item.time, item.process_id, item.thread_id);
  s.unflushed = true;
  if (!pf::WriteStream(file, prefix, std::strlen(prefix))) return false;
  return pf::WriteStream(file, item.text, std::strlen(item.text));
}

// Writes one item; only the holder of the writer mutex calls this.
void WriteItem(State& s, const Item& item) {
  std::FILE* file = s.stream.load();
  if (file == nullptr) return;
  if (!Print(s, file, item)) {
    CloseStream(s);
    if (!OpenFile(s, true)) return;
    file = s.stream.load();
    if (!Print(s, file, item)) {
      CloseStream(s);
      DiscardQueue(s);
      return;
    }
  }
  const long position = std::ftell(file);
  if (static_cast<int64_t>(position) >= static_cast<int64_t>(s.size_limit.load())) {
    CloseStream(s);
    OpenFile(s, true);
  }
}

void Flush(State& s) {
  std::FILE* file = s.stream.load();
  // Nothing given to the stream since the last flush: nothing to flush.
  if (file == nullptr || !s.unflushed) return;
  s.unflushed = false;
  if (!pf::FlushStream(file)) {
    s.unflushed = true;
    CloseStream(s);
    OpenFile(s, true);
  }
}

void WriterMain(void*) {
  State& s = GetState();
  Status(s, "Logger: started\n");
  for (;;) {
    const bool stop_requested = s.stop.load();
    s.writer_sync->AcquireWriter();
    s.queue_lock.Enter();
    while (s.queue.next != &s.queue) {
      Item* item = s.queue.next;
      Unlink(item);
      s.queue_lock.Leave();
      WriteItem(s, *item);
      if (item == &s.waiting) {
        s.writer_sync->SetWritten();
      } else {
        s.queued_bytes.fetch_sub(item->size);
        std::free(item);
      }
      if (s.stream.load() == nullptr) {
        s.writer_sync->ReleaseWriter();
        Status(s, "Logger: exiting\n");
        return;
      }
      s.queue_lock.Enter();
    }
    s.queue_lock.Leave();
    Flush(s);
    if (s.stream.load() == nullptr) {
      s.writer_sync->ReleaseWriter();
      Status(s, "Logger: exiting\n");
      return;
    }
    s.writer_sync->ReleaseWriter();
    if (stop_requested) {
      Status(s, "Logger: exiting\n");
      return;
    }
    s.wake->Wait();
    {
      Hold hold(s.queue_lock);
      s.wake_pending = false;
      s.wake->Reset();
    }
  }
}

void QueueMessage(State& s, const Item& item) {
  // Cheap early outs; the decision is taken again under the queue lock.
  if (!s.running.load(std::memory_order_relaxed) || s.queued_bytes.load(std::memory_order_relaxed) >= kQueueBound) {
    return;
  }
  const size_t length = std::strlen(item.text);
  const int64_t size = kItemOverhead + static_cast<int64_t>((length + 1 + 7) & ~static_cast<size_t>(7));
  if (size > INT32_MAX - kQueueBound) return;  // larger than any queue could count
  Item* copy = static_cast<Item*>(std::malloc(sizeof(Item) + length + 1));
  if (copy == nullptr) return;
  *copy = item;
  char* text = reinterpret_cast<char*>(copy + 1);
  std::memcpy(text, item.text, length + 1);
  copy->text = text;
  copy->size = static_cast<int32_t>(size);

  Hold hold(s.queue_lock);
  if (!s.running.load() || s.stream.load() == nullptr || s.queued_bytes.load() >= kQueueBound) {
    std::free(copy);
    return;
  }
  s.queued_bytes.fetch_add(copy->size);
  Link(s, copy);
  // Set under the queue lock: a stop that follows cannot close the event
  // under a caller that is still setting it.
  if (!s.wake_pending) {
    s.wake_pending = true;
    s.wake->Set();
  }
}

void WriteAndWait(State& s, const Item& item) {
  Hold api(s.api_lock);
  if (!s.running.load() || s.stream.load() == nullptr) return;
  s.waiting.time = item.time;
  s.waiting.process_id = item.process_id;
  s.waiting.thread_id = item.thread_id;
  s.waiting.text = item.text;
  s.waiting.size = 0;
  s.writer_sync->ResetWritten();
  {
    // No wake-up: a writer thread that is draining takes the item, an idle
    // one leaves it to this caller.
    Hold hold(s.queue_lock);
    Link(s, &s.waiting);
  }
  if (s.writer_sync->WaitWrittenOrWriter()) return;
  // The writer thread is idle and has not taken the item.
  {
    Hold hold(s.queue_lock);
    if (s.waiting.next != nullptr) Unlink(&s.waiting);
  }
  if (s.stream.load() != nullptr) {
    WriteItem(s, s.waiting);
    if (s.stream.load() != nullptr) Flush(s);
  }
  s.writer_sync->ReleaseWriter();
}

}  // namespace

int32_t QueuedBytesForTesting() { return GetState().queued_bytes.load(); }

void HoldWriterForTesting() {
  State& s = GetState();
  if (s.writer_sync != nullptr) s.writer_sync->AcquireWriter();
}

void ReleaseWriterForTesting() {
  State& s = GetState();
  if (s.writer_sync != nullptr) s.writer_sync->ReleaseWriter();
}

void SetEchoHookForTesting(EchoHook hook) { GetState().echo_hook.store(hook); }

}  // namespace lorvan::debuglog

using lorvan::debuglog::GetState;
using lorvan::debuglog::State;
namespace pf = lorvan::platform;

LORVAN_API void DbgInitializeLog(outputstr& name, LvULong size_limit, LvLong echo, bool start_afresh) {
  State& s = GetState();
  lorvan::debuglog::Hold api(s.api_lock);
  if (s.running.load()) return;

  s.file_name = name;
  s.backup_name = name + ".bak";
  s.size_limit.store(static_cast<int32_t>(size_limit));
  s.echo.store(echo);
  if (echo != 0) lorvan::debuglog::EchoLine(s, pf::LocalTimeNow(), pf::ProcessId(), pf::ThreadId(), name.c_str());
  lorvan::debuglog::Status(s, "DbgIninitializeLog\n");

  s.stop.store(false);
  s.queued_bytes.store(0);

  s.wake = pf::CreateEvent(true, false);
  if (s.wake == nullptr) return;
  s.wake_pending = false;

  bool started = false;
  s.writer_sync = pf::CreateDebugLogWriterSync();
  if (s.writer_sync != nullptr && lorvan::debuglog::OpenFile(s, start_afresh)) {
    s.writer = pf::StartThread(&lorvan::debuglog::WriterMain, nullptr);
    started = s.writer != nullptr;
  }
  if (!started) {
    lorvan::debuglog::CloseStream(s);
    s.writer_sync.reset();
    s.wake.reset();
    lorvan::debuglog::Status(s, "DbgInitializeLog: failed\n");
    return;
  }

  s.running.store(true);
  lorvan::debuglog::Status(s, "DbgInitializeLog: OK\n");
}

LORVAN_API void DbgLog(const outputstr& text, LvULong flags) {
  State& s = GetState();
  lorvan::debuglog::Item item{};
  item.time = pf::LocalTimeNow();
  // The process id does not change; asking for it costs a system call on
  // some systems.
  static const uint32_t process_id = pf::ProcessId();
  item.process_id = process_id;
  item.thread_id = pf::ThreadId();
  item.text = text.c_str();

  if (s.echo.load(std::memory_order_relaxed) != 0) {
    lorvan::debuglog::EchoLine(s, item.time, item.process_id, item.thread_id, item.text);
  }

  if ((flags & 1u) != 0) {
    lorvan::debuglog::QueueMessage(s, item);
  } else {
    lorvan::debuglog::WriteAndWait(s, item);
  }
}

LORVAN_API void DbgUninitializeLog() {
  State& s = GetState();
  lorvan::debuglog::Status(s, "DbgUninitializeLog\n");
  {
    lorvan::debuglog::Hold api(s.api_lock);
    if (!s.running.load()) return;

    s.running.store(false);
    // A queueing call in progress completes before the stop.
    { lorvan::debuglog::Hold queue(s.queue_lock); }

    s.stop.store(true);
    s.wake->Set();
    s.writer->Join();
    s.writer.reset();
    s.writer_sync.reset();
    s.wake.reset();
    // Closed before the API lock goes, so that a start that follows at once
    // keeps its own file.
    lorvan::debuglog::CloseStream(s);
  }
  lorvan::debuglog::Status(s, "DbgUninitializeLog: OK\n");
}
