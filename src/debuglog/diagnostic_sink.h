// The host's diagnostic sink and the protocol every report follows:
// read the pointer, ask IsOutputEnabled, build the text ending in "\n",
// call Output once.  With no sink, or a sink that declines, nothing is built.
#ifndef LORVAN_DEBUGLOG_DIAGNOSTIC_SINK_H_
#define LORVAN_DEBUGLOG_DIAGNOSTIC_SINK_H_

#include "lorvan/debuglog.h"
#include "lorvan/outputstr.h"

namespace lorvan::diag {

// Replaces the sink with an atomic exchange; returns the previous one.
IDebugLog* ExchangeSink(IDebugLog* sink);

// The sink, when one is set and it wants output; else null.
IDebugLog* ActiveSink();

// Sends `text` followed by "\n" by the protocol.
void Report(const char* text);

// Formats into a 256-byte buffer (cut to fit), appends "\n" and sends it by
// the protocol.  The arguments are formatted only when a sink wants them.
void Reportf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// "err: another writer holds the log file <path>": a log or extension file
// that this service leaves alone because another writer has it open.  The
// path is not cut.
void ReportHeldByAnotherWriter(const char* path);

}  // namespace lorvan::diag

#endif  // LORVAN_DEBUGLOG_DIAGNOSTIC_SINK_H_
