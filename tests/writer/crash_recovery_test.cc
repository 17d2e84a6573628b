// Opening a log whose host died in the middle of a write: the lines on
// disk are found whatever the header line still says.
#include <algorithm>
#include <filesystem>
#include <random>

#include "logfile/log_check.h"
#include "logfile/log_recovery.h"
#include "logfile/log_salvage.h"
#include "support/strict_log.h"
#include "support/test_seed.h"
#include "writer/writer_fixture.h"

namespace lorvan::test {
namespace {

using logfile::LogHeader;
using logfile::RecordIndex;

std::string Show(const LogHeader& h) {
  return "R=" + std::to_string(h.record_count) + " W=" + std::to_string(h.wrap_index) +
         " S=" + std::to_string(h.slack) + " last=" + std::to_string(h.last_record_number) +
         " M=" + std::to_string(h.max_size);
}

class CrashRecovery : public WriterTest {
 protected:
  struct Recovered {
    int32_t result = 0;
    LogHeader header{};
    RecordIndex index;
    std::string bytes;  // the file afterwards
  };

  // The bytes that hex digits, two a byte, spell out.
  static std::string FromHex(const char* hex) {
    std::string bytes;
    for (const char* at = hex; at[0] != '\0' && at[1] != '\0'; at += 2) {
      bytes.push_back(static_cast<char>(std::stoi(std::string(at, 2), nullptr, 16)));
    }
    return bytes;
  }

  // Opens `bytes` as a log file through the log-file layer alone.
  Recovered RecoverBytes(uint32_t kind, const std::string& bytes) {
    const std::string path = dir_.path("copy.log");
    WriteBytes(path, bytes);
    std::unique_ptr<platform::File> file =
        platform::CurrentFileSystem()->OpenShared(path, platform::SharedOpen::kExisting);
    EXPECT_NE(file, nullptr);
    Recovered out;
    out.header = logfile::DefaultHeader(kind);
    logfile::RecordCache cache;
    out.result = logfile::RecoverLog({file, out.header, out.index, cache, path}, kind);
    file.reset();
    out.bytes = ReadBytes(path);
    for (const logfile::Problem& problem : logfile::CheckLogFile(path)) {
      ADD_FAILURE() << "offset " << problem.offset << ": " << problem.what;
    }
    return out;
  }

  // The end of the last slot in file order of a state.
  static uint64_t EndOfLastSlot(const std::string& bytes, const RecordIndex& index, uint32_t count) {
    LineStart start;
    EXPECT_TRUE(ParseLineStart(bytes, index[count - 1], &start));
    return static_cast<uint64_t>(index[count - 1]) + start.length;
  }
};

// A record of `kind` whose first code is `tag` and whose slot is the kind's
// base length plus about `extra` bytes, in a text or a raw data field
// (raw data holds tabs, CRs and LFs).
int32_t WriteOfKind(CLorvan& service, uint32_t kind, uint32_t tag, uint32_t extra,
                    std::mt19937& rng) {
  auto raw = [&](uint8_t* data, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>("\t\r\nab0"[rng() % 6]);
  };
  switch (kind) {
    case kLvSystem: {
      const std::string tabs(rng() % 4 == 0 ? rng() % 20 : 0, '\t');
      auto r = SystemOfLength(66 + extra, tag, tabs);
      return service.WriteLogRecord(kind, r.get());
    }
    case kLvSecurity: {
      auto r = NewRecord<SecurityRecord>();
      r->code1 = tag;
      LV_SET_TEXT(*r, message, std::string(extra / 2, 's'));
      r->data_length = extra - extra / 2;
      raw(r->data, r->data_length);
      return service.WriteLogRecord(kind, r.get());
    }
    case kLvTraffic: {
      auto r = NewRecord<TrafficRecord>();
      r->code1 = tag;
      LV_SET_TEXT(*r, path, std::string(std::min<uint32_t>(extra, 780), 't'));
      raw(r->hw_address1, sizeof r->hw_address1);
      return service.WriteLogRecord(kind, r.get());
    }
    case kLvPacket: {
      auto r = NewRecord<PacketRecord>();
      r->code1 = tag;
      r->data_length = std::min<uint32_t>(extra, 1520);
      raw(r->data, r->data_length);
      return service.WriteLogRecord(kind, r.get());
    }
    default: {
      auto r = AuditOfLength(186 + extra, tag);
      return service.WriteLogRecord(kind, r.get());
    }
  }
}

TEST_F(CrashRecovery, APlacementWithoutItsHeaderIsFoundInTheLines) {
  const uint32_t seed = TestSeed32();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    ASSERT_EQ(service_->SetMaxLogSize(4000, kind), 0);
  }
  int line_only = 0;
  int blank_only = 0;
  for (int step = 0; step < 2500; ++step) {
    const uint32_t kind = rng() % kLvKindCount;
    const std::string before = Bytes(kind);
    const LogHeader before_header = Header(kind);
    const RecordIndex before_index = Index(kind);
    const uint32_t tag = static_cast<uint32_t>(before_header.last_record_number + 1);
    clock_.Advance(1 + rng() % 1000);
    ASSERT_EQ(WriteOfKind(*service_, kind, tag, rng() % 700, rng), 0) << "step " << step;
    if (rng() % 300 == 0) {
      ASSERT_EQ(service_->SetMaxLogSize(2500 + static_cast<uint32_t>(rng() % 3000), kind), 0);
      continue;
    }

    // Died after the line, before the header: the placement is found.
    std::string crashed = Bytes(kind);
    crashed.replace(0, 72, before.substr(0, 72));
    Recovered found = RecoverBytes(kind, crashed);
    ASSERT_EQ(found.result, 0) << "step " << step;
    ASSERT_TRUE(SameHeader(found.header, Header(kind)))
        << "step " << step << ": found " << Show(found.header) << ", written "
        << Show(Header(kind)) << ", before " << Show(before_header);
    ASSERT_EQ(found.index, Index(kind)) << "step " << step;
    ASSERT_TRUE(ReadStrictLog(found.bytes).problems.empty()) << "step " << step;
    ++line_only;

    // A wrap of a wrapped log that died after blanking the oldest group:
    // the newest group is kept with its numbers.
    const bool wrapped = before_header.record_count > 0 && Index(kind)[0] == 72 &&
                         (Header(kind).wrap_index == 1 || Header(kind).record_count == 1);
    if (wrapped && before_header.wrap_index > 0) {
      const uint32_t w = before_header.wrap_index;
      std::string blanked = before;
      const uint64_t from = before_index[w];
      const uint64_t to = EndOfLastSlot(before, before_index, before_header.record_count);
      blanked.replace(from, to - from, std::string(to - from, '\t'));
      Recovered kept = RecoverBytes(kind, blanked);
      ASSERT_EQ(kept.result, 0) << "step " << step;
      EXPECT_EQ(kept.header.record_count, w) << "step " << step;
      EXPECT_EQ(kept.header.wrap_index, 0u) << "step " << step;
      EXPECT_EQ(kept.header.last_record_number, before_header.last_record_number);
      EXPECT_EQ(kept.index, RecordIndex(before_index.begin(), before_index.begin() + w));
      StrictLog strict = ReadStrictLog(kept.bytes);
      ASSERT_TRUE(strict.problems.empty()) << "step " << step;
      for (const StrictRecord& r : strict.records) ASSERT_EQ(r.code1, static_cast<uint32_t>(r.number));
      ++blank_only;
    }
  }
  EXPECT_GT(line_only, 2000);
  EXPECT_GT(blank_only, 10);
}

// A placement after the newest record of a wrapped log whose write stopped
// part way (a process killed in a write gets only some of its pages to the
// file): the records past what the write reached keep their numbers, and
// the log is not set aside.  The states come from a fixed seed.
TEST_F(CrashRecovery, APlacementCutShortKeepsTheRecordsPastIt) {
  std::mt19937 rng(20261224);
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    ASSERT_EQ(service_->SetMaxLogSize(4000, kind), 0);
  }
  int torn_lines = 0;
  for (int step = 0; step < 2500; ++step) {
    const uint32_t kind = rng() % kLvKindCount;
    const std::string before = Bytes(kind);
    const LogHeader before_header = Header(kind);
    const RecordIndex before_index = Index(kind);
    const uint32_t tag = static_cast<uint32_t>(before_header.last_record_number + 1);
    clock_.Advance(1 + rng() % 1000);
    ASSERT_EQ(WriteOfKind(*service_, kind, tag, rng() % 700, rng), 0) << "step " << step;

    // Died in the middle of the line's write after the newest record of a
    // wrapped log: only a prefix of the line and its padding reached the
    // file.  The records past what it reached keep their numbers, and the
    // log is not set aside.
    const uint32_t w_before = before_header.wrap_index;
    if (w_before > 0 && Index(kind).size() > w_before &&
        Index(kind)[w_before] == EndOfLastSlot(before, before_index, w_before)) {
      const std::string after = Bytes(kind);
      const size_t p = Index(kind)[w_before];
      size_t end = std::min(after.size(), before.size());
      while (end > p && after[end - 1] == before[end - 1]) --end;
      // The cut falls after the line's length and write time (the first
      // 26 bytes of the write).
      constexpr size_t kStart = 8 + 1 + 16 + 1;
      if (end > p + kStart + 1) {
        const size_t cut = p + kStart + rng() % (end - p - kStart);
        std::string torn = before;
        torn.replace(p, cut - p, after.substr(p, cut - p));
        std::filesystem::remove(dir_.path("copy.log.bad"));
        Recovered kept = RecoverBytes(kind, torn);
        ASSERT_EQ(kept.result, 0) << "step " << step << " cut at " << cut - p;
        EXPECT_FALSE(std::filesystem::exists(dir_.path("copy.log.bad")))
            << "step " << step << " kind " << kind << " cut at " << cut - p << " of " << end - p
            << ", before " << Show(before_header) << ", written " << Show(Header(kind));
        // The record in flight survives only when its line reached the file.
        EXPECT_LE(kept.header.last_record_number, before_header.last_record_number + 1)
            << "step " << step;
        EXPECT_GE(kept.header.last_record_number, before_header.last_record_number)
            << "step " << step;
        EXPECT_GE(kept.header.record_count + 1, Header(kind).record_count) << "step " << step;
        StrictLog strict = ReadStrictLog(kept.bytes);
        ASSERT_TRUE(strict.problems.empty()) << "step " << step;
        for (const StrictRecord& r : strict.records) {
          ASSERT_EQ(r.code1, static_cast<uint32_t>(r.number)) << "step " << step;
        }
        ++torn_lines;
      }
    }
  }
  EXPECT_GT(torn_lines, 300);
}

// Damaged files, found by a fuzzer, whose headers name data areas far
// larger than the files.  Each opens, and its file never grows towards the
// size its header names:
//  - a 496-byte Audit file whose header names a wrapped log of 1 GiB, with
//    a record where a placement seems cut short.  No crash leaves a wrapped
//    log's file that far short of its size, so it is rebuilt from its
//    intact records instead of padded out;
//  - a 454-byte Traffic file whose header names almost 4 GiB, one of whose
//    lines has a length field of gigabytes.  The salvage takes no slot
//    longer than any line can be, instead of copying gigabytes of zeros
//    behind that line.
TEST_F(CrashRecovery, DamagedFilesWithHugeSizesOpenWithoutGrowing) {
  struct Case {
    const char* what;
    uint32_t kind;
    size_t size;
    const char* hex;
  };
  const Case cases[] = {
      {"short file under a huge wrapped header", kLvAudit, 496,
          "303030303030303409343030383030303009303030303030303409303030303030303309303030303030303109303030"
          "303030303030303030303030390930303030303031650d0a653509303164393430303030303030303030330934093232"
          "0930096666666666666666096175646974206d6573736167652033096669727374206e616d6509313131313131313131"
          "3131313131313109303030303030303030303030303030300966656463626139383736353433323130097365636f6e64"
          "206e616d65093609433a5c66697273745c70617468093709433a5c730a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a"
          "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a65636f6e645c7061746809666f75"
          "727468206e616d65313131313131313131093030303030303030303030303030303009433a5c7365636f6e645c706174"
          "6809666f75727468206e616d303030303209330932320930096666666666666666096175646974206d65737361676520"
          "32096669727374206e616d6509313131313131313131313131313131310930303030303030303030303030303030090e"
          "00006128650961756469742074657831093030307468206e616d65097369787468206e616d6509383909310935350974"
          "68697264206e616d6509343434340d0a"},
      {"line with a length field of gigabytes", kLvTraffic, 454,
          "303030303030303030303909663165656530303030303209303030303030303209303030303030303309303030303030"
          "30340930303030303030350930303030303030360930ffffff0530303030303030303031310930316439303030303030"
          "303030313334093030303030303033093030303030303037093030303030303038093030303030303039096631656565"
          "626538653565326466646364396436643364306364636163376334093031643932303030303030303030303109303030"
          "303030303209303030303030303209303030303030303309303030303030303409303030303030303509303030303030"
          "303609303164393030303030303030303031310930316439303030303030303030303132093030303030303033093030"
          "303030303037093030303030303038093030303030303039096631656565626538653565326466646364396436643364"
          "3063646361633763340974726166666963206e616d650966697273742074657874092f7573722f62696e2f746f6f6c09"
          "0d080f0a1d2400323920474eff5c630909200b12ff202709353c0d4a510a5f6600097365636f6e642074657874097468"
          "697264207465787409666f7572746820746578740d0a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = FromHex(c.hex);
    ASSERT_EQ(bytes.size(), c.size);
    Recovered opened = RecoverBytes(c.kind, bytes);
    EXPECT_EQ(opened.result, 0);
    EXPECT_LE(opened.bytes.size(), bytes.size());
  }
}

// Crash states that randomised runs found, each as the file's bytes and
// the header the recovery must settle on; every one opens to a log that
// the check calls sound, with each record under its own number (its first
// code):
//  - a System log wrapped with one record in its oldest group, whose wrap
//    died after blanking that group (to the end of its slot; the padding
//    of an earlier layout runs on from there to the end of the data area).
//    The newest record's line ends 16 bytes short of its slot, and those
//    bytes hold the tail of an older line.  The tabs from the write
//    position on read as the undoing of a failed placement, whose padding
//    this writer puts after the newest record's line: the recovery writes
//    it there.
TEST_F(CrashRecovery, CrashStatesFromRandomRunsOpenSound) {
  struct Case {
    const char* what;
    uint32_t kind;
    size_t size;
    uint32_t record_count;
    uint32_t wrap_index;
    uint32_t last_record_number;
    const char* hex;
  };
  const Case cases[] = {
      {"oldest group blanked up to an earlier layout's padding, newest line short of its slot",
          kLvSystem, 4513, 8, 0, 0x186,
          "303030303030303009303030303131613109303030303030303009303030303030303909303030303030303809303030"
          "303030303030303030303138360930303030303031650d0a303030303032613409303164613732653237613465616337"
          "64093030303030313766093030303030303030093030303030303030093030303030303030096d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d09090d0a09090909090909090909090909090909093030303030323530093031646137326532376134"
          "6562336636093030303030313830093030303030303030093030303030303030093030303030303030096d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d09090d0a30303030"
          "303039650930316461373265323761346563303366093030303030313831093030303030303030093030303030303030"
          "093030303030303030096d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d09090d0a090909090909090909"
          "090909090909090909093030303030313436093031646137326532376134656332333009303030303031383209303030"
          "3030303030093030303030303030093030303030303030096d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d09090d0a"
          "303030303032633109303164613732653237613465636565640930303030303138330930303030303030300930303030"
          "30303030093030303030303030096d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d09090d0a303030303031613309303164613732"
          "65323761346564313639093030303030313834093030303030303030093030303030303030093030303030303030096d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d09090d0a090909090930303030303237380930316461373265323761346565373235093030"
          "303030313835093030303030303030093030303030303030093030303030303030096d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d09090d0a3030303030316463093031646137326532376134"
          "6565393363093030303030313836093030303030303030093030303030303030093030303030303030096d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d"
          "6d6d6d6d09090d0a6d6d6d6d6d6d6d6d6d6d6d6d09090d0a090909090909090909090909090909090909090909090909"
          "090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909"
          "090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909"
          "090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909"
          "090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909"
          "090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909"
          "090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909"
          "090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909"
          "090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909"
          "09090909090909090909090909090909090909090909090909090909090909090909090909090909090909090909090d"
          "0a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = FromHex(c.hex);
    ASSERT_EQ(bytes.size(), c.size);
    Recovered opened = RecoverBytes(c.kind, bytes);
    ASSERT_EQ(opened.result, 0);
    EXPECT_EQ(opened.header.record_count, c.record_count);
    EXPECT_EQ(opened.header.wrap_index, c.wrap_index);
    EXPECT_EQ(opened.header.last_record_number, c.last_record_number);
    StrictLog strict = ReadStrictLog(opened.bytes);
    ASSERT_TRUE(strict.problems.empty());
    EXPECT_EQ(strict.records.size(), c.record_count);
    for (const StrictRecord& r : strict.records) EXPECT_EQ(r.code1, static_cast<uint32_t>(r.number));
  }
}

// Salvage of a file whose header line is one placement behind its lines:
// the line where that placement goes, newer than every record the header
// counts, takes the next number and the others keep theirs.
TEST_F(CrashRecovery, SalvageNumbersAPlacementTheHeaderMissedNext) {
  ASSERT_EQ(service_->SetMaxLogSize(2000, kLvSystem), 0);
  for (uint32_t tag = 1; tag <= 30; ++tag) {
    clock_.Advance(kTicksPerSecond);
    ASSERT_EQ(WriteSystem(100 + (tag * 37) % 131, tag), 0);
  }
  const LogHeader h = Header(kLvSystem);
  ASSERT_GT(h.wrap_index, 0u);
  const std::string header_before = Bytes(kLvSystem).substr(0, logfile::kHeaderSize);
  clock_.Advance(kTicksPerSecond);
  const uint32_t tag = static_cast<uint32_t>(h.last_record_number + 1);
  ASSERT_EQ(WriteSystem(120, tag), 0);
  ASSERT_GT(Header(kLvSystem).wrap_index, h.wrap_index) << "placed after the newest";
  std::string bytes = Bytes(kLvSystem);
  bytes.replace(0, logfile::kHeaderSize, header_before);

  const std::string path = dir_.path("copy.log");
  WriteBytes(path, bytes);
  std::unique_ptr<platform::File> file =
      platform::CurrentFileSystem()->OpenShared(path, platform::SharedOpen::kExisting);
  ASSERT_NE(file, nullptr);
  LogHeader header = logfile::DefaultHeader(kLvSystem);
  RecordIndex index;
  logfile::RecordCache cache;
  EXPECT_EQ(logfile::SalvageLog({file, header, index, cache, path}, kLvSystem, &h), 0);
  file.reset();
  EXPECT_EQ(header.last_record_number, h.last_record_number + 1);
  StrictLog strict = ReadStrictLog(ReadBytes(path));
  ASSERT_TRUE(strict.problems.empty());
  ASSERT_FALSE(strict.records.empty());
  EXPECT_EQ(strict.records.back().code1, tag);
  for (const StrictRecord& r : strict.records) EXPECT_EQ(r.code1, static_cast<uint32_t>(r.number));
}

TEST_F(CrashRecovery, HeaderOverARecordsThatWereCutAwayOpensCleared) {
  ASSERT_EQ(service_->SetMaxLogAge(9, kLvSystem), 0);
  for (uint32_t tag = 1; tag <= 3; ++tag) ASSERT_EQ(WriteSystem(100, tag), 0);
  const std::string header = Bytes(kLvSystem).substr(0, 72);
  Recovered cleared = RecoverBytes(kLvSystem, header);
  EXPECT_EQ(cleared.header.record_count, 0u);
  EXPECT_EQ(cleared.header.last_record_number, 0u);
  EXPECT_EQ(cleared.header.max_age, 9u) << "the limits stay";
  EXPECT_EQ(cleared.index, RecordIndex{72});
  EXPECT_EQ(cleared.bytes,
            "00000000\t00080000\t00000000\t00000000\t00000000\t0000000000000000\t00000009\r\n");
}

TEST_F(CrashRecovery, AnEmptyLogsFirstRecordIsFoundButNotBytesLeftByAClear) {
  const std::string empty = Bytes(kLvSystem);
  ASSERT_EQ(WriteSystem(100, 1), 0);
  std::string crashed = Bytes(kLvSystem);
  crashed.replace(0, 72, empty);
  EXPECT_EQ(RecoverBytes(kLvSystem, crashed).header.record_count, 1u);
  // More bytes than that one line: what a clear left behind, not a record.
  ASSERT_EQ(WriteSystem(100, 2), 0);
  crashed = Bytes(kLvSystem);
  crashed.replace(0, 72, empty);
  const Recovered stale = RecoverBytes(kLvSystem, crashed);
  EXPECT_EQ(stale.header.record_count, 0u);
  EXPECT_EQ(stale.index, RecordIndex{72});
}

}  // namespace
}  // namespace lorvan::test
