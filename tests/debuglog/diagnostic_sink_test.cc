// The diagnostic sink protocol and the pure virtual call handler.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "debuglog/diagnostic_sink.h"
#include "lorvan.h"
#include "service/pure_call.h"
#include "support/capture_sink.h"

namespace {

using lorvan::test::CaptureSink;
using lorvan::test::ScopedSink;

// Counts the questions too: the query is asked anew for every message.
class CountingSink : public CaptureSink {
 public:
  bool IsOutputEnabled() override {
    ++asked;
    return CaptureSink::IsOutputEnabled();
  }
  int asked = 0;
};

TEST(DiagnosticSinkTest, MessagesFollowTheProtocol) {
  lorvan::diag::Report("no sink: nothing happens");
  lorvan::diag::Reportf("no sink %d", 1);

  CountingSink sink;
  ScopedSink scoped(&sink);
  lorvan::diag::Report("LORVAN: Damper list is corrupted.");
  lorvan::diag::Reportf("<CircularLogFile> set log file size to %d", -5);
  lorvan::diag::Reportf("creating tech extension %s", "ext");
  EXPECT_EQ(sink.messages(), (std::vector<std::string>{"LORVAN: Damper list is corrupted.\n",
                                                       "<CircularLogFile> set log file size to -5\n",
                                                       "creating tech extension ext\n"}));
  EXPECT_EQ(sink.asked, 3);

  sink.enabled = false;
  lorvan::diag::Report("declined");
  lorvan::diag::Reportf("declined %d", 2);
  EXPECT_EQ(sink.messages().size(), 3u);
  EXPECT_EQ(sink.asked, 5);

  sink.enabled = true;
  LvSetDebugOutput(nullptr);
  lorvan::diag::Report("after the sink was removed");
  EXPECT_EQ(sink.messages().size(), 3u);
}

TEST(DiagnosticSinkTest, FormattedMessageIsCutTo256Bytes) {
  CaptureSink sink;
  ScopedSink scoped(&sink);
  const std::string name(400, 'n');
  lorvan::diag::Reportf("err: failed to create tech extension %s", name.c_str());
  ASSERT_EQ(sink.messages().size(), 1u);
  const std::string message = sink.messages()[0];
  EXPECT_EQ(message.size(), 255u + 1);
  EXPECT_EQ(message.back(), '\n');
  EXPECT_EQ(message.substr(0, 37), "err: failed to create tech extension ");
}

TEST(DiagnosticSinkTest, SinkIsExchangedAtomically) {
  CaptureSink first, second;
  EXPECT_EQ(lorvan::diag::ExchangeSink(&first), nullptr);
  EXPECT_EQ(lorvan::diag::ExchangeSink(&second), &first);
  EXPECT_EQ(lorvan::diag::ExchangeSink(nullptr), &second);
}

// A sink that writes straight to stderr, so that the parent sees what
// arrived before the process died.
class StderrSink : public CaptureSink {
 public:
  void Output(const outputstr& message) override {
    std::fprintf(stderr, "sink got: %s", message.c_str());
    std::fflush(stderr);
  }
};


}  // namespace

// The probe classes have external linkage and a derived class with a side
// effect, so that an optimising build cannot prove which override a call
// reaches and drop it: the call from the constructor must go through the
// slot, which still holds the pure-call handler then.
class PureCallProbe;
[[gnu::noinline]] void CallThroughTheTable(PureCallProbe* object);

class PureCallProbe {
 public:
  PureCallProbe() { CallThroughTheTable(this); }
  virtual ~PureCallProbe() = default;
  virtual int Pure() = 0;
};

class PureCallProbeDerived : public PureCallProbe {
 public:
  int Pure() override { return std::fprintf(stderr, "the override ran\n"); }
};

void CallThroughTheTable(PureCallProbe* object) { object->Pure(); }

namespace {

#if !defined(_WIN32)
// The test program links the library statically, where the compiler's weak
// references alone would not bring the library's handler in.  A volatile
// pointer keeps an optimising build from dropping the reference.
void (*volatile g_link_the_handler)() = &lorvan::HandlePureCall;

void CallPureVirtual() {
  StderrSink sink;
  LvSetDebugOutput(&sink);
  PureCallProbeDerived derived;
  std::fprintf(stderr, "returned from the break\n");
  std::_Exit(3);
}
#endif

TEST(DiagnosticSinkDeathTest, PureVirtualCallIsReportedBeforeTheBreak) {
#if defined(_WIN32)
  GTEST_SKIP() << "the debugger break ends the process differently on Windows";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CallPureVirtual(), ::testing::KilledBySignal(SIGTRAP), "sink got: Lorvan: pure function exception\\.\n");
#endif
}

}  // namespace
