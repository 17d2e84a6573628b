/*
 * Writes logs from a second process while a test follows them. The parent packs a WriterJob into
 * one line of text and starts a child on the disabled test below, which unpacks it and writes
 * either extension entries or passes of System records. From then on the two sides meet through
 * files in the job's directory: the logs, a go file for each later pass and a done file at the
 * end. PrepareWriterLogs has to run first if max_size is to count, because the child never applies
 * it.
 */
#include "tool/writer_child.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "lorvan.h"
#include "platform/platform.h"
#include "support/extension_list.h"

namespace lorvan::test {
namespace {

ILorvan* OpenLogs(const std::string& dir) {
  const char* const names[kLvKindCount] = {"sys.log", "sec.log", "tra.log", "pkt.log", "aud.log"};
  std::string p[kLvKindCount];
  for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = dir + "/" + names[k];
  return LvCreateLorvan(nullptr, p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(),
                        p[4].c_str(), 0);
}

// "max_size passes per_pass pause_ms handshake extension dir", the directory last
// (it may hold spaces).
std::string Encode(const WriterJob& job) {
  // The order must match the one in Decode, which tells the fields apart by position alone.
  std::ostringstream out;
  out << job.max_size << ' ' << job.passes << ' ' << job.per_pass << ' ' << job.pause_ms << ' '
      << job.handshake << ' ' << job.extension << ' ' << job.dir;
  return out.str();
}

bool Decode(const std::string& text, WriterJob* job) {
  std::istringstream in(text);
  in >> job->max_size >> job->passes >> job->per_pass >> job->pause_ms >> job->handshake >>
      job->extension;
  // Takes the one blank after the last number; getline would otherwise make it the first character
  // of the directory.
  in.get();
  std::getline(in, job->dir);
  // A number that does not parse leaves the stream failed through to here, so one check covers all
  // the fields.
  return !in.fail() && !job->dir.empty();
}

}  // namespace

// Pass 0 starts without a signal, so the first file waited for is "go-1".
std::string GoFile(const WriterJob& job, uint32_t pass) {
  return (std::filesystem::path(job.dir) / ("go-" + std::to_string(pass))).string();
}

std::string DoneFile(const WriterJob& job) {
  return (std::filesystem::path(job.dir) / "done").string();
}

std::string WriterEntry(uint32_t seq) { return "entry " + std::to_string(seq) + " of the writer"; }

std::string WriterMessage(uint32_t pass, uint32_t seq) {
  return "pass " + std::to_string(pass) + " seq " + std::to_string(seq);
}

void PrepareWriterLogs(const WriterJob& job) {
  ILorvan* service = OpenLogs(job.dir);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->SetMaxLogSize(job.max_size, kLvSystem), 0);
  LvDeleteLorvan(service);
}

std::unique_ptr<ChildProcess> StartWriter(const WriterJob& job) {
  // GoogleTest leaves out DISABLED_ tests unless told otherwise, so the writer does not run among
  // the ordinary tests. The name must match the TEST below.
  return ChildProcess::StartTest("WriterChild.DISABLED_Run", Encode(job));
}

// Not a test of its own: the writer process of the follow tests.
TEST(WriterChild, DISABLED_Run) {
  WriterJob job;
  ASSERT_TRUE(Decode(ChildArgument(), &job)) << ChildArgument();
  ILorvan* service = OpenLogs(job.dir);
  ASSERT_NE(service, nullptr);
  if (job.extension) {
    ExtensionList list({ExtensionDescription{"web", 0, 0, "web"}});
    // Joining an empty name adds the closing separator, so "/tmp/x" becomes "/tmp/x/".
    const std::string prefix = (std::filesystem::path(job.dir) / "").string();
    ASSERT_EQ(service->CreateExtensionMap(&list, prefix.c_str()), 0);
    // Extension entries are written in a single round; passes and handshake play no part here.
    for (uint32_t seq = 0; seq < job.per_pass; ++seq) {
      const std::string data = WriterEntry(seq);
      ASSERT_EQ(service->AddExtensionRecord("web", 0, 0, seq, static_cast<uint32_t>(data.size()),
                                            reinterpret_cast<const uint8_t*>(data.data())),
                0);
      if (job.pause_ms > 0) platform::SleepMilliseconds(job.pause_ms);
    }
    service->DeleteExtensionMap();
    LvDeleteLorvan(service);
    // Comes after the service is gone, so whoever sees the file knows that the writing is over. A
    // failed ASSERT returns earlier and leaves no such file.
    SignalWithFile(DoneFile(job));
    return;
  }
  for (uint32_t pass = 0; pass < job.passes; ++pass) {
    if (pass > 0) {
      if (job.handshake) {
        // Holds back the clearing until the test gives its go, so that it can first read the pass
        // that is about to vanish.
        ASSERT_TRUE(WaitForFile(GoFile(job, pass))) << "no go for pass " << pass;
      }
      service->ClearLog(kLvSystem);
    }
    for (uint32_t seq = 0; seq < job.per_pass; ++seq) {
      const std::string message = WriterMessage(pass, seq);
      ASSERT_EQ(service->AddSystemRecord(seq, pass, "writer", 0, message.c_str(), "data", 4), 0);
      if (job.pause_ms > 0) platform::SleepMilliseconds(job.pause_ms);
    }
  }
  LvDeleteLorvan(service);
  SignalWithFile(DoneFile(job));
}

}  // namespace lorvan::test
