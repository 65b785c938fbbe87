// The maker's own host turns the process-wide standalone flag on for every
// script state prepared afterwards; it is never turned off. (Its own program:
// the flag stays set for the rest of the process.)
#include <gtest/gtest.h>

#include <string>

#include "tests/plugin/vst_plugin_test_host.h"

using namespace plugin_test;

namespace {

std::string environmentOf(AEffect* effect) {
  std::string command = "ENV";
  dispatch(effect, effSetChunk, 0, static_cast<intptr_t>(command.size()), &command[0]);
  void* data = nullptr;
  const intptr_t size = dispatch(effect, effGetChunk, 0, 0, &data);
  return size > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : "";
}

}  // namespace

using VstPluginStandalone = PluginFixture;

TEST_F(VstPluginStandalone, OnlyTheExactHostNameSetsTheFlagAndItStaysSet) {
  host.product = "KVF Universal Host ";
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(environmentOf(effect), "zelphar_2|KVF Universal Host |VST2|false");
  close();

  host.product = "KVF Universal Host";
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(environmentOf(effect), "zelphar_2|KVF Universal Host|VST2|true");
  close();

  host.product = "Another Host";
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(environmentOf(effect), "zelphar_2|Another Host|VST2|true");
}
