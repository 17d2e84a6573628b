// Damper throughput: Security folds with 1, 100 and 1000 held entries, and
// Traffic folds with 10,000 held records beside the cost of building the
// 2304-byte Traffic record alone (the peer the fold is judged against).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "damper/ev_damper.h"
#include "platform/platform.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"

namespace {

using lorvan::damper::CEventDamper;
using lorvan::damper::CTraEventDamper;
using lorvan::damper::DamperEntry;
using lorvan::damper::FreeRecord;
using lorvan::damper::NewRecord;

int32_t SameSecurityCode(const void* a, const void* b) {
  return static_cast<const SecurityRecord*>(a)->code1 ==
         static_cast<const SecurityRecord*>(b)->code1;
}

// A trivial traffic compare: the key codes and code 4.
int32_t SameTraffic(const void* a, const void* b) {
  const auto* x = static_cast<const TrafficRecord*>(a);
  const auto* y = static_cast<const TrafficRecord*>(b);
  return x->code1 == y->code1 && x->code2 == y->code2 && x->code3 == y->code3 &&
         x->code6 == y->code6 && x->code4 == y->code4;
}

// The cheapest compare: every record of the bucket is alike.
int32_t AlwaysAlike(const void*, const void*) { return 1; }

void CopySecurity(const DamperEntry* entry, void* buffer) {
  std::memcpy(buffer, entry->record, sizeof(SecurityRecord));
}
void CopyTraffic(const DamperEntry* entry, void* buffer) {
  std::memcpy(buffer, entry->record, sizeof(TrafficRecord));
}

// N held entries with distinct events, all inside the window.  The record
// submitted folds into the oldest entry (every entry is compared: the worst
// case) or into the newest (one comparison).  The fold hands back the held
// record, which is submitted next, so nothing is allocated in the loop.
void BM_SecurityFold(benchmark::State& state, bool into_newest) {
  const auto held = static_cast<uint32_t>(state.range(0));
  CEventDamper damper(sizeof(SecurityRecord));
  damper.SetCompare(&SameSecurityCode);
  damper.SetOutput(&CopySecurity);
  damper.SetWindow(3600);
  damper.SetEnabled(1);
  // Room for all N records (the default limit holds about 240 of them).
  damper.SetMemoryLimit(uint64_t{held} * sizeof(SecurityRecord));
  for (uint32_t i = 0; i < held; ++i) {
    auto* r = static_cast<SecurityRecord*>(NewRecord(sizeof(SecurityRecord)));
    r->code1 = i;
    void* p = r;
    if (damper.Submit(p) != 0) {
      FreeRecord(p);
      state.SkipWithError("not held");
      return;
    }
  }
  const uint32_t target = into_newest ? held - 1 : 0;
  void* record = NewRecord(sizeof(SecurityRecord));
  static_cast<SecurityRecord*>(record)->code1 = target;
  for (auto _ : state) {
    const int32_t result = damper.Submit(record);  // hands back the held record
    if (result != 101) state.SkipWithError("no fold");
    benchmark::DoNotOptimize(record);
  }
  FreeRecord(record);
  state.SetItemsProcessed(state.iterations());
  std::unique_ptr<SecurityRecord> out(new SecurityRecord);
  while (damper.EmitOldest(out.get()) == 0) {
  }
}

void BM_SecurityFoldOldestOfN(benchmark::State& state) { BM_SecurityFold(state, false); }
void BM_SecurityFoldNewestOfN(benchmark::State& state) { BM_SecurityFold(state, true); }

// Fills a Traffic record from submission arguments the way a submission
// does: zero it, stamp it, copy the codes, cut each text to its field.
void CopyText(char* field, size_t width, const char* text) {
  if (text == nullptr) return;
  const size_t n = strnlen(text, width - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

struct TrafficArgs {
  uint32_t code1, code2, code3, code4, code5, code6, code7, code8, code9;
  const char* name;
  const char* path;
  const char* text1;
  const char* text2;
  const char* text3;
  const char* text4;
  uint8_t value[16];
  uint8_t hw1[16];
  uint8_t hw2[16];
  uint16_t address1[8];
  uint16_t address2[8];
};

void BuildTraffic(TrafficRecord* r, const TrafficArgs& a) {
  std::memset(r, 0, sizeof *r);
  r->time = lorvan::platform::NowFileTime();
  r->code1 = a.code1;
  r->code2 = a.code2;
  r->code3 = a.code3;
  CopyText(r->name, sizeof r->name, a.name);
  r->code4 = a.code4;
  r->code5 = a.code5;
  r->code6 = a.code6;
  CopyText(r->path, sizeof r->path, a.path);
  r->code7 = a.code7;
  r->code8 = a.code8;
  r->code9 = a.code9;
  CopyText(r->text1, sizeof r->text1, a.text1);
  std::memcpy(r->value, a.value, 16);
  std::memcpy(r->hw_address1, a.hw1, 16);
  std::memcpy(r->hw_address2, a.hw2, 16);
  CopyText(r->text2, sizeof r->text2, a.text2);
  CopyText(r->text3, sizeof r->text3, a.text3);
  CopyText(r->text4, sizeof r->text4, a.text4);
  r->family1 = 2;
  r->family2 = 2;
  std::memcpy(r->address1, a.address1, sizeof r->address1);
  std::memcpy(r->address2, a.address2, sizeof r->address2);
}

TrafficArgs ArgsFor(uint32_t i) {
  TrafficArgs a{};
  a.code1 = i * 2654435761u;
  a.code2 = 6;
  a.code3 = 443;
  a.code4 = i;
  a.code6 = i % 7;
  a.name = "svchost.exe";
  a.path = "C:\\Windows\\System32\\svchost.exe";
  a.text1 = "outbound connection";
  a.text2 = "rule: default allow";
  a.text3 = "10.0.0.1";
  a.text4 = "10.0.0.2";
  return a;
}

constexpr uint32_t kHeldTraffic = 10000;

std::vector<TrafficArgs> HeldArgs() {
  std::vector<TrafficArgs> args;
  for (uint32_t i = 0; i < kHeldTraffic; ++i) args.push_back(ArgsFor(i));
  return args;
}

void BM_TrafficBuildOnly(benchmark::State& state) {
  const auto args = HeldArgs();
  TrafficRecord record;
  uint32_t i = 0;
  for (auto _ : state) {
    BuildTraffic(&record, args[i]);
    benchmark::DoNotOptimize(&record);
    benchmark::ClobberMemory();
    if (++i == kHeldTraffic) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Build plus Submit that folds into one of 10,000 held records.
void BM_TrafficBuildAndFold(benchmark::State& state) {
  const auto args = HeldArgs();
  CTraEventDamper damper;
  damper.SetCompare(&SameTraffic);
  damper.SetOutput(&CopyTraffic);
  damper.SetWindow(3600);
  damper.SetEnabled(1);
  TrafficRecord record;
  for (const auto& a : args) {
    BuildTraffic(&record, a);
    void* p = &record;
    (void)damper.Submit(p);  // the fill: held or folded alike
  }
  uint32_t i = 0;
  for (auto _ : state) {
    BuildTraffic(&record, args[i]);
    void* p = &record;
    if (damper.Submit(p) != 101) state.SkipWithError("no fold");
    if (++i == kHeldTraffic) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["held"] = static_cast<double>(damper.GetCount());
}

// Submit alone (record already built), for reference.
void BM_TrafficFoldOnly(benchmark::State& state) {
  const auto args = HeldArgs();
  CTraEventDamper damper;
  damper.SetCompare(&SameTraffic);
  damper.SetOutput(&CopyTraffic);
  damper.SetWindow(3600);
  std::vector<TrafficRecord> built(kHeldTraffic);
  for (uint32_t k = 0; k < kHeldTraffic; ++k) {
    BuildTraffic(&built[k], args[k]);
    void* p = &built[k];
    (void)damper.Submit(p);  // the fill: held or folded alike
  }
  uint32_t i = 0;
  for (auto _ : state) {
    void* p = &built[i];
    if (damper.Submit(p) != 101) state.SkipWithError("no fold");
    if (++i == kHeldTraffic) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// The whole damped submission through the service: AddTrafficRecordV2
// builds the record, checks the held count and folds it into one of 10,000
// held records.  Argument 0: the key-and-code-4 compare (about five calls a
// lookup); 1: a compare that always matches (one call).
void BM_ServiceTrafficFold(benchmark::State& state) {
  const lorvan::bench::ScratchDir dir("damper_bench_");
  auto path = [&](const char* name) { return dir.File(name); };
  const auto args = HeldArgs();
  {
    lorvan::CLorvan lv(path("sys.log").c_str(), path("sec.log").c_str(), path("tra.log").c_str(),
                       path("pkt.log").c_str(), path("aud.log").c_str(), 0);
    // Traffic is a damped kind: the results are 0.
    (void)lv.ConfigureDamper(1, 3600, 3600, kLvTraffic, &SameTraffic);
    const bool always = state.range(0) == 1;
    auto submit = [&](const TrafficArgs& a) {
      return lv.AddTrafficRecordV2(a.code1, a.code2, a.code3, a.name, a.code4, a.code5, a.code6,
                                   0, 0, 0, a.path, a.code7, a.code8, a.code9, a.text1, a.value,
                                   a.hw1, a.hw2, a.text2, a.text3, a.text4, 2,
                                   reinterpret_cast<const uint8_t*>(a.address1), 2,
                                   reinterpret_cast<const uint8_t*>(a.address2));
    };
    for (const auto& a : args) submit(a);
    if (lorvan::ServiceTestPeer(lv).TrafficDamper().GetCount() != kHeldTraffic) state.SkipWithError("not all held");
    if (always) (void)lv.ConfigureDamper(1, 3600, 3600, kLvTraffic, &AlwaysAlike);
    uint32_t i = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(submit(args[i]));
      if (++i == kHeldTraffic) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["held"] = static_cast<double>(lorvan::ServiceTestPeer(lv).TrafficDamper().GetCount());
  }
}

}  // namespace

BENCHMARK(BM_SecurityFoldOldestOfN)->Arg(1)->Arg(100)->Arg(1000);
BENCHMARK(BM_SecurityFoldNewestOfN)->Arg(1)->Arg(100)->Arg(1000);
BENCHMARK(BM_TrafficBuildOnly);
BENCHMARK(BM_TrafficBuildAndFold);
BENCHMARK(BM_TrafficFoldOnly);
BENCHMARK(BM_ServiceTrafficFold)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
