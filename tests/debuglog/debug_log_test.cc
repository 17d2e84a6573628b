// The debug log: queued and waiting messages, the line prefix, roll-over,
// the queue bound, start and stop, and a file that cannot be reopened.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "debuglog/debug_log.h"
#include "debuglog/debug_log_file.h"
#include "lorvan.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lorvan::test::MessageTexts;
using lorvan::test::ReadTextFile;
using lorvan::test::SplitMessages;

// Drives the log through its calls and checks two results: the log file, split back into messages,
// and the debugger echo, which a hook collects in g_echoed. The fixture empties that list,
// installs the hook, and stops the log before removing the hook. Tests of the queue hold the
// writer, log, release it, then stop the log so that the queue is drained before the file is read.
// Lines that arrive asynchronously are awaited with WaitUntil, which polls for about 20 seconds
// and then returns false instead of hanging.
bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// What the debug log sends to the debugger output, prefixes removed.
std::mutex g_echo_mutex;
// Guarded by g_echo_mutex. Texts stay in order of arrival, which the checks by index rely on.
std::vector<std::string> g_echoed;

// Strips a leading prefix so that tests can compare exact texts; status lines without one pass
// through unchanged.
void CaptureEcho(const char* text) {
  static const std::regex kPrefix(R"(^\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d \[\d+:\d+\] )");
  std::lock_guard<std::mutex> lock(g_echo_mutex);
  g_echoed.push_back(std::regex_replace(std::string(text), kPrefix, ""));
}

// Returns a copy, so callers can walk the list without the lock while further echoes arrive.
std::vector<std::string> Echoed() {
  std::lock_guard<std::mutex> lock(g_echo_mutex);
  return g_echoed;
}

// Compares whole texts, so the line end has to be given too.
bool WasEchoed(const std::string& text) {
  for (const auto& line : Echoed()) {
    if (line == text) return true;
  }
  return false;
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_echo_mutex);
      g_echoed.clear();
    }
    lorvan::debuglog::SetEchoHookForTesting(&CaptureEcho);
  }
  // Also runs after tests that stopped the log themselves or failed halfway, so a repeated stop
  // has to be harmless. Stopping comes first because the stop still echoes through the hook.
  void TearDown() override {
    DbgUninitializeLog();
    lorvan::debuglog::SetEchoHookForTesting(nullptr);
  }

  // The default limit is far above what these tests write, so roll-over happens only where a test
  // passes a small one.
  void Start(LvULong size_limit = 0x7FFFFFFF, LvLong echo = 0, bool start_afresh = true) {
    outputstr name(log_.c_str());
    DbgInitializeLog(name, size_limit, echo, start_afresh);
  }

  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the log opens it.
  static void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // Declaration order matters: log_ is built from dir_, and bak_ from log_.
  lorvan::test::TempDir dir_;
  std::string log_ = dir_.path("trace.log");
  std::string bak_ = log_ + ".bak";
};

TEST_F(DebugLogTest, WaitingMessageIsInTheFileWhenTheCallReturns) {
  Start();
  for (int i = 0; i < 20; ++i) {
    const std::string text = "waited " + std::to_string(i) + "\n";
    // Flag 0 makes the call wait for the write, so the file can be read at once with the log still
    // running.
    DbgLog(outputstr(text.c_str()), 0);
    const auto messages = MessageTexts(log_);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), text);
  }
}

TEST_F(DebugLogTest, QueuedMessageReturnsWithoutTheWriterAndIsWrittenInOrder) {
  Start();
  // With the writer held, both messages must stay in the queue, which makes the byte count exact
  // and the file empty.
  lorvan::debuglog::HoldWriterForTesting();
  DbgLog("first\n", 1);
  DbgLog("second\n", 3);  // only bit 0 counts
  // The texts have 6 and 7 bytes and both pad to 8, giving 2 * 56 = 112.
  EXPECT_EQ(lorvan::debuglog::QueuedBytesForTesting(), 2 * (48 + 8) + 0 * 16) << "48 bytes plus the padded text";
  EXPECT_EQ(ReadTextFile(log_), "");
  lorvan::debuglog::ReleaseWriterForTesting();
  // The stop returns only after the queued messages are written, so no polling is needed here.
  DbgUninitializeLog();
  EXPECT_EQ(MessageTexts(log_), (std::vector<std::string>{"first\n", "second\n"}));
  EXPECT_EQ(lorvan::debuglog::QueuedBytesForTesting(), 0);
}

TEST_F(DebugLogTest, EveryLineCarriesTheTimeAndIds) {
  Start();
  DbgLog("text\t unchanged \n", 0);
  DbgLog("\n", 0);
  const auto messages = SplitMessages(ReadTextFile(log_));
  ASSERT_EQ(messages.size(), 2u);
  // ThreadId() is taken on the test's thread: the prefix must name the thread that logged, not the
  // writer.
  const std::string ids = "[" + std::to_string(lorvan::platform::ProcessId()) + ":" +
                          std::to_string(lorvan::platform::ThreadId()) + "] ";
  // "MM/DD hh:mm:ss.mmm " is 5 + 1 + 12 + 1 = 19 characters, so the ids begin at index 19.
  EXPECT_EQ(messages[0].prefix.substr(19), ids);
  EXPECT_EQ(messages[0].text, "text\t unchanged \n");
  const lorvan::platform::LocalTime now = lorvan::platform::LocalTimeNow();
  char date[8];
  std::snprintf(date, sizeof date, "%02d/%02d ", now.month, now.day);
  EXPECT_EQ(messages[1].prefix.substr(0, 6), date);
}

TEST_F(DebugLogTest, SizeLimitZeroRollsOverAfterEveryMessage) {
  Start(0);
  for (const char* text : {"one\n", "two\n"}) {
    DbgLog(text, 0);
    EXPECT_EQ(ReadTextFile(log_), "");
    // Exactly one text is expected, so the second roll-over must replace the backup holding "one",
    // not append to it.
    EXPECT_EQ(MessageTexts(bak_), std::vector<std::string>{text});
  }
}

TEST_F(DebugLogTest, StartAfreshMovesTheOldFileToTheBackupElseAppends) {
  WriteFile(log_, "old line\n");
  WriteFile(bak_, "older backup\n");
  Start(0x7FFFFFFF, 0, false);
  DbgLog("appended\n", 0);
  DbgUninitializeLog();
  EXPECT_EQ(ReadTextFile(log_).substr(0, 9), "old line\n");
  // The old line has no prefix and precedes the first message, so SplitMessages leaves it out.
  EXPECT_EQ(MessageTexts(log_), std::vector<std::string>{"appended\n"});
  EXPECT_EQ(ReadTextFile(bak_), "older backup\n");

  const std::string before = ReadTextFile(log_);
  Start(0x7FFFFFFF, 0, true);
  EXPECT_EQ(ReadTextFile(log_), "");
  EXPECT_EQ(ReadTextFile(bak_), before);
}

TEST_F(DebugLogTest, SecondStartChangesNothing) {
  Start(0x7FFFFFFF, 1);
  // "Logger: started" may come after Start has returned; counting the echoes before it arrives
  // could give too few.
  ASSERT_TRUE(WaitUntil([] { return WasEchoed("Logger: started\n"); }));
  const auto after_first = Echoed();
  EXPECT_EQ(after_first.size(), 4u);  // the name, "DbgIninitializeLog", "OK", "Logger: started"
  EXPECT_TRUE(WasEchoed("DbgIninitializeLog\n"));
  EXPECT_TRUE(WasEchoed("DbgInitializeLog: OK\n"));

  outputstr other(dir_.path("other.log").c_str());
  // Each argument differs from the first start. Had the limit 0 been taken over, "kept" would have
  // rolled into the backup and log_ would be empty.
  DbgInitializeLog(other, 0, 1, true);
  DbgLog("kept\n", 0);
  EXPECT_EQ(Echoed().size(), after_first.size() + 1) << "no status line, only the echo of the message";
  EXPECT_FALSE(fs::exists(dir_.path("other.log")));
  EXPECT_EQ(MessageTexts(log_), std::vector<std::string>{"kept\n"});
}

TEST_F(DebugLogTest, StartAndStopEchoTheirStatusLines) {
  Start(0x7FFFFFFF, 1);
  ASSERT_TRUE(WaitUntil([] { return WasEchoed("Logger: started\n"); }));
  DbgUninitializeLog();
  const auto echoed = Echoed();
  // Four lines from the start and three from the stop.
  ASSERT_GE(echoed.size(), 7u);
  EXPECT_EQ(echoed[0], log_);  // the file name, without a line end
  EXPECT_EQ(echoed[1], "DbgIninitializeLog\n");
  EXPECT_TRUE(WasEchoed("Logger: exiting\n"));
  // The last three lines show the order of the stop: it announces itself, the writer exits, and
  // only then is OK reported.
  EXPECT_EQ(echoed[echoed.size() - 3], "DbgUninitializeLog\n");
  EXPECT_EQ(echoed[echoed.size() - 2], "Logger: exiting\n");
  EXPECT_EQ(echoed.back(), "DbgUninitializeLog: OK\n");
}

TEST_F(DebugLogTest, StartFailsInAMissingDirectoryAndLoggingOnlyEchoes) {
  const std::string missing = dir_.path("no/such/dir/trace.log");
  outputstr name(missing.c_str());
  DbgInitializeLog(name, 0x7FFFFFFF, 1, false);
  EXPECT_TRUE(WasEchoed("SwitchAndOpen: fopen failed\n"));
  EXPECT_TRUE(WasEchoed("DbgInitializeLog: failed\n"));
  DbgLog("queued\n", 1);
  DbgLog("waited\n", 0);  // returns: the log is not running
  EXPECT_TRUE(WasEchoed("queued\n"));
  EXPECT_TRUE(WasEchoed("waited\n"));
  const size_t before_stop = Echoed().size();
  DbgUninitializeLog();
  // With no writer to end, the stop echoes just its first line, neither an exit nor an OK.
  EXPECT_EQ(Echoed().size(), before_stop + 1);
  EXPECT_EQ(Echoed().back(), "DbgUninitializeLog\n");
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(DebugLogTest, LoggingWhileNotRunningOnlyEchoes) {
  // Whether these two are echoed depends on the flag left by an earlier start, so only their
  // absence from the file is checked.
  DbgLog("before\n", 0);
  DbgLog("before\n", 1);
  Start(0x7FFFFFFF, 1);
  DbgLog("during\n", 0);
  DbgUninitializeLog();
  // The echo flag keeps its value after the stop.
  DbgLog("after\n", 1);
  DbgLog("after\n", 0);
  EXPECT_EQ(MessageTexts(log_), std::vector<std::string>{"during\n"});
  EXPECT_EQ(Echoed().back(), "after\n");

  // A start with echo 0 clears the flag, and that too must outlast the stop.
  Start(0x7FFFFFFF, 0);
  DbgUninitializeLog();
  const size_t echoed = Echoed().size();
  DbgLog("silent\n", 0);
  EXPECT_EQ(Echoed().size(), echoed);
}

TEST_F(DebugLogTest, QueueOverItsBoundDropsMessages) {
  Start();
  lorvan::debuglog::HoldWriterForTesting();
  const std::string text(99, 'x');  // + "\n": 100 bytes, counted as 48 + 104
  const outputstr message((text + "\n").c_str());
  // 2000 * 152 = 304000 bytes, well past the bound of 0x20000 = 131072.
  for (int i = 0; i < 2000; ++i) DbgLog(message, 1);
  const int32_t queued = lorvan::debuglog::QueuedBytesForTesting();
  EXPECT_GE(queued, 0x20000);
  // A message is accepted while the total is still below the bound, so the last one may overshoot
  // it, but by less than its own 152 bytes.
  EXPECT_LT(queued, 0x20000 + 152);
  lorvan::debuglog::ReleaseWriterForTesting();
  DbgUninitializeLog();
  // Rounds up: 862 messages make 131024 bytes, still below the bound, so one more gets in and 863
  // are written.
  EXPECT_EQ(MessageTexts(log_).size(), (0x20000 + 151) / 152u);
}

TEST_F(DebugLogTest, FileThatCannotBeReopenedStopsLoggingCleanly) {
  // Limit 0 forces a roll-over, and so a reopening, after the very next message.
  Start(0, 1);
  // Put a directory where the file is, so that the roll-over after the next
  // message cannot open it again.
  std::error_code error;
  fs::remove(log_, error);
  if (error || fs::exists(log_)) GTEST_SKIP() << "an open file cannot be removed here";
  fs::create_directory(log_);
  DbgLog("last\n", 1);
  // The writer ends by itself here, before any stop is requested.
  ASSERT_TRUE(WaitUntil([] { return WasEchoed("Logger: exiting\n"); }));
  EXPECT_TRUE(WasEchoed("SwitchAndOpen: fopen failed\n"));
  DbgLog("echoed only\n", 1);
  // A waiting call must return although no writer is left to wake it.
  DbgLog("echoed only\n", 0);
  DbgUninitializeLog();
  EXPECT_EQ(Echoed().back(), "DbgUninitializeLog: OK\n");
  EXPECT_EQ(lorvan::debuglog::QueuedBytesForTesting(), 0);

  // A new start after the failure works.
  fs::remove(log_);
  Start();
  DbgLog("again\n", 0);
  EXPECT_EQ(MessageTexts(log_), std::vector<std::string>{"again\n"});
}

TEST_F(DebugLogTest, QueuingAndWaitingThreadsAllReachTheFile) {
  Start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i) {
        const std::string text = "t" + std::to_string(t) + " " + std::to_string(i) + "\n";
        DbgLog(outputstr(text.c_str()), t % 2);  // two threads wait, two queue
      }
    });
  }
  for (auto& thread : threads) thread.join();
  DbgUninitializeLog();
  // Every message is whole, and each thread's messages keep their order.
  const std::vector<std::string> texts = MessageTexts(log_);
  EXPECT_EQ(texts.size(), 1200u);
  // Starts at -1 so that message 0 passes the strict comparison below.
  std::vector<int> last(4, -1);
  std::regex line(R"(t(\d) (\d+)\n)");
  for (const auto& text : texts) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    const int t = std::stoi(match[1]);
    const int i = std::stoi(match[2]);
    // Strictly rising numbers rule out duplicates and reordering; with 1200 texts in total, none
    // can be missing.
    EXPECT_GT(i, last[t]);
    last[t] = i;
  }
  for (int t = 0; t < 4; ++t) EXPECT_EQ(last[t], 299);
}

}  // namespace
