// The script states' allocator counts the heap calls a thread makes while it
// is marked as doing the engine's audio work, for the process and for a
// state that keeps its own count; a state readied for the audio thread runs
// deep calls without growing its stacks.
#include "lua/lua_state.h"

#include <gtest/gtest.h>

#include <thread>

#include <lua.hpp>

namespace {

// A state with the base and table libraries and its collector stopped, so
// that nothing but what a test does allocates.
lua_State* quiet_state(bool own_count) {
  lua_State* L = own_count ? lua_state_new_for_audio(nullptr) : lua_state_new(nullptr);
  luaL_openlibs(L);
  lua_gc(L, LUA_GCSTOP, 0);
  return L;
}

TEST(LuaAudioAllocations, OnlyTheMarkedThreadsHeapCallsAreCounted) {
  lua_State* own = quiet_state(true);
  lua_State* plain = quiet_state(false);
  const LuaAudioAllocations start = lua_audio_allocations();

  // Unmarked: nothing counted.
  lua_newuserdata(own, 1000);
  EXPECT_FALSE(lua_in_audio_work());
  EXPECT_EQ(lua_state_audio_allocations(own).calls, 0u);
  EXPECT_EQ(lua_audio_allocations().calls, start.calls);

  {
    AudioWorkScope audio;
    EXPECT_TRUE(lua_in_audio_work());
    // One block of the userdata's size and its header.
    lua_newuserdata(own, 1000);
    const LuaAudioAllocations counted = lua_state_audio_allocations(own);
    EXPECT_EQ(counted.calls, 1u);
    EXPECT_GE(counted.bytes, 1000u);
    EXPECT_LT(counted.bytes, 1100u);
    EXPECT_EQ(counted.firstBytes, counted.bytes);

    // A state without a count of its own counts for the process only.
    lua_newuserdata(plain, 10);
    EXPECT_EQ(lua_state_audio_allocations(plain).calls, 0u);
    EXPECT_EQ(lua_audio_allocations().calls, start.calls + 2);

    // Another thread, unmarked, is not counted meanwhile.
    std::thread other([] {
      lua_State* L = lua_state_new_for_audio(nullptr);
      luaL_openlibs(L);
      EXPECT_EQ(lua_state_audio_allocations(L).calls, 0u);
      lua_state_close(L);
    });
    other.join();
    EXPECT_EQ(lua_audio_allocations().calls, start.calls + 2);

    // Scopes nest: leaving the inner one keeps the outer mark.
    {
      AudioWorkScope inner;
      inner.leave();
      EXPECT_TRUE(lua_in_audio_work());
    }
    EXPECT_TRUE(lua_in_audio_work());
    audio.leave();
    EXPECT_FALSE(lua_in_audio_work());
    lua_newuserdata(own, 1000);
  }
  EXPECT_FALSE(lua_in_audio_work());
  EXPECT_EQ(lua_state_audio_allocations(own).calls, 1u);

  // Frees count too: 100 tables made unmarked, collected marked.
  lua_settop(own, 0);
  ASSERT_TRUE(lua_run_string(own, "for i = 1, 100 do local t = {} end", 0));
  {
    AudioWorkScope audio;
    lua_gc(own, LUA_GCCOLLECT, 0);
  }
  EXPECT_GE(lua_state_audio_allocations(own).calls, 101u);
  lua_state_close(own);
  lua_state_close(plain);
}

TEST(LuaAudioAllocations, NewsOfAStatesFirstHeapCallComeOnce) {
  lua_State* own = quiet_state(true);
  lua_State* plain = quiet_state(false);
  LuaAudioAllocations seen;
  EXPECT_FALSE(lua_state_audio_allocation_news(own, &seen));
  {
    AudioWorkScope audio;
    lua_newuserdata(own, 200);
    lua_newuserdata(own, 3000);
    lua_newuserdata(plain, 200);
  }
  ASSERT_TRUE(lua_state_audio_allocation_news(own, &seen));
  EXPECT_EQ(seen.calls, 2u);
  EXPECT_GE(seen.firstBytes, 200u);
  EXPECT_LT(seen.firstBytes, 300u);
  EXPECT_GE(seen.bytes, 3200u);
  {
    AudioWorkScope audio;
    lua_newuserdata(own, 200);
  }
  EXPECT_FALSE(lua_state_audio_allocation_news(own, &seen));
  EXPECT_EQ(lua_state_audio_allocations(own).calls, 3u);
  EXPECT_FALSE(lua_state_audio_allocation_news(plain, &seen));
  EXPECT_FALSE(lua_state_audio_allocation_news(nullptr, &seen));
  lua_state_close(own);
  lua_state_close(plain);
}

// Calls 30 deep and a call that needs 200 stack slots: a state readied for
// 32 calls and 256 slots runs them without a heap call, a state as made
// grows its stacks for them; the readied state's collector stays stopped.
TEST(LuaAudioAllocations, AReadiedStateRunsDeepCallsWithoutGrowingItsStacks) {
  const char* const functions =
      "function deep(n) if n > 0 then return 1 + deep(n - 1) end return 0 end\n"
      "wideTable = {} for i = 1, 200 do wideTable[i] = i end\n"
      "function wide() return select('#', unpack(wideTable)) end\n";
  for (bool readied : {false, true}) {
    SCOPED_TRACE(readied ? "readied" : "as made");
    lua_State* L = lua_state_new_for_audio(nullptr);
    luaL_openlibs(L);
    ASSERT_TRUE(lua_run_string(L, functions, 0));
    if (readied) {
      lua_state_ready_for_audio(L, 32, 256);
    } else {
      lua_gc(L, LUA_GCSTOP, 0);
    }
    lua_getglobal(L, "deep");
    lua_getglobal(L, "wide");
    {
      AudioWorkScope audio;
      lua_pushvalue(L, 1);
      lua_pushinteger(L, 30);
      ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0);
      EXPECT_EQ(lua_tointeger(L, -1), 30);
      lua_pushvalue(L, 2);
      ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
      EXPECT_EQ(lua_tointeger(L, -1), 200);
    }
    if (readied) {
      EXPECT_EQ(lua_state_audio_allocations(L).calls, 0u);
      const int before = lua_gc(L, LUA_GCCOUNT, 0);
      ASSERT_TRUE(lua_run_string(L, "for i = 1, 2000 do local t = { i } end", 0));
      EXPECT_GT(lua_gc(L, LUA_GCCOUNT, 0), before + 50); // nothing was collected
    } else {
      EXPECT_GT(lua_state_audio_allocations(L).calls, 0u);
    }
    lua_state_close(L);
  }
}

} // namespace
