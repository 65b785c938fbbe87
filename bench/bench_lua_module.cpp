// One 1024-frame block of a script-defined module: per-sample buffer access
// from the script against the native buffer methods.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <lua.hpp>

#include "lua/lua_module.h"
#include "lua/lua_state.h"
#include "tests/support/module_rig.h"

namespace {

class LuaModuleBench {
public:
  explicit LuaModuleBench(const char* process) {
    // A state made as the engine makes its own, which keeps its buffer set
    // at hand.
    L = lua_state_new_for_audio(nullptr);
    luaL_openlibs(L);
    lua_synth_buffer_register(L);
    const std::string setup =
        std::string("local R = debug.getregistry()\n"
                    "for _, t in ipairs{'PROCESS', 'SET', 'GET', 'INPUTS', 'OUTPUTS'} do\n"
                    "  R['LUA_SYNTH_MODULE_' .. t] = {}\n"
                    "end\n"
                    "R.LUA_SYNTH_MODULE_INPUTS.m = {}\n"
                    "R.LUA_SYNTH_MODULE_OUTPUTS.m = {}\n"
                    "R.LUA_SYNTH_MODULE_PROCESS.m = ") +
        process + "\ncollectgarbage('stop')\n";
    if (luaL_dostring(L, setup.c_str()) != 0)
      std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    char line[128];
    std::snprintf(line, sizeof line, "44100 1024 2 1 %p m", static_cast<void*>(L));
    rig = new ModuleRig(create_lua_module(line));
    for (int k = 0; k < 1024; ++k) {
      rig->in(1)[k] = static_cast<float>(k % 64) / 64.0f;
      rig->in(2)[k] = 0.25f;
    }
  }
  ~LuaModuleBench() {
    delete rig;
    lua_state_close(L);
  }

  lua_State* L;
  ModuleRig* rig;
};

void run_blocks(benchmark::State& state, const char* process) {
  LuaModuleBench bench(process);
  for (auto _ : state) {
    bench.rig->run(1024);
    benchmark::DoNotOptimize(bench.rig->out(1)[1023]);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}

void BM_LuaModulePerSample(benchmark::State& state) {
  run_blocks(state, "function(n, ins, outs)\n"
                    "  local a, b, o = ins[1], ins[2], outs[1]\n"
                    "  for i = 1, n do o[i] = a[i] * 0.5 + b[i] end\n"
                    "end");
}
BENCHMARK(BM_LuaModulePerSample);

void BM_LuaModuleBufferMethods(benchmark::State& state) {
  run_blocks(state, "function(n, ins, outs)\n"
                    "  local o = outs[1]\n"
                    "  o:Copy(ins[1]); o:Multiply(0.5); o:Add(ins[2])\n"
                    "end");
}
BENCHMARK(BM_LuaModuleBufferMethods);

} // namespace
