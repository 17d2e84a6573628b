// The exported entry points and the installer object.
#include <gtest/gtest.h>

#include "lorvan.h"

namespace {

// The codes are part of the binary interface: their values never change.
static_assert(sizeof(LvResult) == sizeof(int32_t));
// Checked while compiling, so a renumbered code stops the build before any test runs.
static_assert(kLvOk == 0 && kLvExtensionClosed == 1 && kLvNameMissing == 2 &&
              kLvNameTooLong == 3 && kLvNullArgument == 4 && kLvNameTaken == 5 &&
              kLvNotInMap == 6 && kLvHexIncomplete == 7 && kLvAllRead == 8);
// Other tests compare with the bare numbers, such as -104 and -108, and rely on these values as
// well.
static_assert(kLvFailed == -1 && kLvRecordUnreadable == -101 && kLvNoRoom == -102 &&
              kLvBadKind == -103 && kLvNotLive == -104 && kLvSizeTooSmall == -105 &&
              kLvNoScratchFile == -106 && kLvOutOfRange == -107 && kLvNoFile == -108 &&
              kLvNoSlot == -109 && kLvExtensionNotCreated == -110 && kLvNoExtensionMap == -111 &&
              kLvExtensionUnreadable == -112 && kLvNullBuffer == -113);

TEST(Exports, VersionAndVersionCheck) {
  EXPECT_EQ(LvGetVersion(), 0x010003E9u);
  struct Case {
    LvULong version;
    LvLong good;
  };
  // The library's own version and older ones are good, newer ones are not: ...E8 passes and ...EA
  // fails. 0xFFFFFFFF checks that the comparison is unsigned, since as a signed 32-bit number it
  // would be -1 and pass as old.
  for (const Case& c : {Case{0x010003E9, 1}, Case{0, 1}, Case{0x010003E8, 1}, Case{0x010003EA, 0},
                        Case{0xFFFFFFFF, 0}}) {
    EXPECT_EQ(LvIsGoodVersion(c.version), c.good) << std::hex << c.version;
  }
}

TEST(Exports, DeletingNullDoesNothing) {
  LvDeleteLorvan(nullptr);
  LvDeleteLorvanInstaller(nullptr);
}

TEST(Exports, InstallerAnswersFixedValues) {
  ILorvanInstaller* installer = LvCreateLorvanInstaller();
  ASSERT_NE(installer, nullptr);
  EXPECT_EQ(installer->Operation1(), 0);
  EXPECT_EQ(installer->Operation2(), 1);
  EXPECT_EQ(installer->Operation3(), 0);
  EXPECT_EQ(installer->Operation4(), 0);
  EXPECT_EQ(installer->Operation5(), 0);
  LvDeleteLorvanInstaller(installer);
}

TEST(Exports, EventOutputIsOnlyStored) {
  // The callback fails the test if it is ever called while it is set; passing null afterwards
  // keeps it from staying set for later tests.
  LvSetEventOutput([](__QMV_EVENT_LOG, void*) { FAIL() << "the library never calls it"; });
  LvSetEventOutput(nullptr);
}

}  // namespace
