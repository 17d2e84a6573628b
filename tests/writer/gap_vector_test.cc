// The record index's storage against a plain vector: every edit the writer
// makes, at every place, with the gap anywhere, reads back the same.
#include "logfile/gap_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace lorvan::logfile {
namespace {

void ExpectSame(const GapVector<uint32_t>& gap, const std::vector<uint32_t>& model,
                const char* after) {
  ASSERT_EQ(gap.size(), model.size()) << after;
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(gap[i], model[i]) << after << " at " << i;
  ASSERT_TRUE(std::equal(gap.begin(), gap.end(), model.begin())) << after;
  if (!model.empty()) {
    ASSERT_EQ(gap.front(), model.front()) << after;
    ASSERT_EQ(gap.back(), model.back()) << after;
  }
}

// Random edits at random places: inserts, erases of runs, appends, cuts
// and growth at the end, writes through operator[], and starting over.
TEST(GapVector, RandomEditsReadLikeAVector) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    GapVector<uint32_t> gap;
    std::vector<uint32_t> model;
    for (int step = 0; step < 3000; ++step) {
      const uint32_t value = static_cast<uint32_t>(rng());
      const size_t at = model.empty() ? 0 : rng() % (model.size() + 1);
      switch (rng() % 8) {
        case 0:
        case 1:
          gap.Insert(at, value);
          model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), value);
          ExpectSame(gap, model, "Insert");
          break;
        case 2:
        case 3: {
          const size_t count = at == model.size() ? 0 : rng() % (model.size() - at + 1) % 5;
          gap.Erase(at, count);
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at),
                      model.begin() + static_cast<std::ptrdiff_t>(at + count));
          ExpectSame(gap, model, "Erase");
          break;
        }
        case 4:
          gap.push_back(value);
          model.push_back(value);
          ExpectSame(gap, model, "push_back");
          break;
        case 5: {
          const size_t count = model.empty() ? rng() % 4 : rng() % (model.size() + 4);
          gap.resize(count, value);
          model.resize(count, value);
          ExpectSame(gap, model, "resize");
          break;
        }
        case 6:
          if (!model.empty()) {
            const size_t i = rng() % model.size();
            gap[i] = value;
            model[i] = value;
            ExpectSame(gap, model, "operator[]");
          }
          break;
        default:
          if (rng() % 50 == 0) {
            const size_t count = rng() % 10;
            gap.assign(count, value);
            model.assign(count, value);
            ExpectSame(gap, model, "assign");
          }
          break;
      }
    }
  }
}

// The writer's own pattern in a wrapped log: at a position that moves on
// by one each write, replace, insert or erase, and now and then wrap to
// the start; then copies, comparisons and conversions.
TEST(GapVector, TheWritersPatternAndCopies) {
  std::mt19937 rng(7);
  GapVector<uint32_t> gap(100, 0);
  std::vector<uint32_t> model(100, 0);
  size_t at = 0;
  for (uint32_t write = 1; write <= 20000; ++write) {
    if (at >= model.size()) at = 0;
    switch (rng() % 3) {
      case 0:
        gap.Insert(at, write);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), write);
        break;
      case 1:
        gap[at] = write;
        model[at] = write;
        break;
      default:
        gap[at] = write;
        model[at] = write;
        if (at + 2 < model.size()) {
          gap.Erase(at + 1, 1);
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at + 1));
        }
        break;
    }
    ++at;
  }
  ExpectSame(gap, model, "the writer's edits");

  const GapVector<uint32_t> copy = gap;
  EXPECT_TRUE(copy == gap);
  const GapVector<uint32_t> from_vector(model);
  EXPECT_TRUE(from_vector == gap);
  const GapVector<uint32_t> prefix(gap.begin(), gap.begin() + 10);
  ExpectSame(prefix, std::vector<uint32_t>(model.begin(), model.begin() + 10), "range");
  EXPECT_FALSE(prefix == gap);
}

}  // namespace
}  // namespace lorvan::logfile
