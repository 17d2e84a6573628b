/*
 * Keeps one shared sink pointer and sends finished lines through it. Each report loads the pointer
 * once, in ActiveSink, and uses that copy up to Output. An exchange made meanwhile affects later
 * reports only.
 */
#include "debuglog/diagnostic_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace lorvan::diag {
namespace {
std::atomic<IDebugLog*> g_sink{nullptr};
}  // namespace

IDebugLog* ExchangeSink(IDebugLog* sink) { return g_sink.exchange(sink); }

IDebugLog* ActiveSink() {
  IDebugLog* sink = g_sink.load();
  if (sink == nullptr || !sink->IsOutputEnabled()) return nullptr;
  return sink;
}

void Report(const char* text) {
  IDebugLog* sink = ActiveSink();
  if (sink == nullptr) return;
  outputstr message(text);
  message.append("\n");
  sink->Output(message);
}

void Reportf(const char* format, ...) {
  IDebugLog* sink = ActiveSink();
  if (sink == nullptr) return;
  char buffer[256];
  va_list args;
  va_start(args, format);
  // At most 255 characters and the terminator fit; the newline is appended afterwards, so cutting
  // never loses it.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  outputstr message(buffer);
  message.append("\n");
  sink->Output(message);
}

void ReportHeldByAnotherWriter(const char* path) {
  IDebugLog* sink = ActiveSink();
  if (sink == nullptr) return;
  outputstr message("err: another writer holds the log file ");
  message.append(path);
  message.append("\n");
  sink->Output(message);
}

}  // namespace lorvan::diag
