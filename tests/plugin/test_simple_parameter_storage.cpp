/*
 * Checks that a parameter storage reads zero outside its count and ignores writes there, that
 * resizing to a new nonzero size starts over with cleared slots, and that a derived storage can
 * replace the conversion methods.
 */
#include "plugin/simple_parameter_storage.h"

#include <gtest/gtest.h>

TEST(SimpleParameterStorage, EmptyStorageAnswersZero) {
  SimpleParameterStorage storage;
  EXPECT_EQ(storage.count(), 0);
  // 0xFFFFFFFF is what -1 becomes as an unsigned index, so it must fall outside the bounds too.
  for (unsigned i : {0u, 1u, 1000u, 0xFFFFFFFFu}) {
    storage.setStoredValue(i, 1.0f);
    EXPECT_EQ(storage.getStoredValue(i), 0.0f);
    EXPECT_EQ(storage.isAutomatable(i), 0);
  }
}

TEST(SimpleParameterStorage, ResizeAndBounds) {
  SimpleParameterStorage storage(8);
  ASSERT_EQ(storage.count(), 8);
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(storage.getStoredValue(i), 0.0f);
    EXPECT_EQ(storage.isAutomatable(i), 0);
    // Each slot gets its own value, exact in a float, so the equality checks below hold: slot 7
    // stores 7.5.
    storage.setStoredValue(i, 0.5f + i);
    storage.setAutomatable(i, true);
  }
  EXPECT_EQ(storage.getStoredValue(7), 7.5f);
  EXPECT_EQ(storage.isAutomatable(7), 1);
  storage.setStoredValue(8, 1.0f); // at count: ignored
  EXPECT_EQ(storage.getStoredValue(8), 0.0f);

  storage.resize(0); // keeps everything
  EXPECT_EQ(storage.count(), 8);
  EXPECT_EQ(storage.getStoredValue(3), 3.5f);

  // Shrinking also clears the slots that remain: slot 3 held 3.5 and now reads 0.
  storage.resize(4);
  ASSERT_EQ(storage.count(), 4);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(storage.getStoredValue(i), 0.0f);
    EXPECT_EQ(storage.isAutomatable(i), 0);
  }
  EXPECT_EQ(storage.getStoredValue(4), 0.0f);
}

TEST(SimpleParameterStorage, BaseConversionSlotsPassValuesThrough) {
  SimpleParameterStorage storage(3);
  storage.setParameterPlain(2, 0.25f);
  EXPECT_EQ(storage.getStoredValue(2), 0.25f);
  EXPECT_EQ(storage.getParameterNormalized(2), 0.25f);

  // A derived storage converts (as the plug-in does).
  struct Doubling : SimpleParameterStorage {
    Doubling() : SimpleParameterStorage(2) {}
    float getParameterNormalized(int index) override { return getStoredValue(index) / 2.0f; }
    void setParameterPlain(int index, float value) override { setStoredValue(index, value * 2.0f); }
  } doubling;
  // Calling through the base pointer proves virtual dispatch: 0.5 is stored as 1.0, where the base
  // method would store 0.5.
  SimpleParameterStorage* base = &doubling;
  base->setParameterPlain(1, 0.5f);
  EXPECT_EQ(doubling.getStoredValue(1), 1.0f);
  EXPECT_EQ(base->getParameterNormalized(1), 0.5f);
}
