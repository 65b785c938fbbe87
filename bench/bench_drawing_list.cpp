// Costs of the editor's drawing: one paint of a 500-operation list with 50
// texts that come from the text image cache, next to the same list whose
// texts are laid out and rasterised every time; the first glyph loads of a
// FreeType typeface (each gathers kerning against every mapped character);
// and the scan of a font folder. Needs an X server (run under scripts/with_x_server.sh).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <lua.hpp>

#include "gui/freetype_fonts.h"
#include "gui/gui_api.h"
#include "gui/lua_component.h"

namespace {

const char kDejaVuFolder[] = "/usr/share/fonts/truetype/dejavu";

// 450 shapes of every kind and 50 texts; cached texts have keys.
std::string paintScript(bool cached) {
  return std::string(R"(
local font = platformGUI.createFont(')") + kDejaVuFolder + R"(|DejaVu Sans', 0, 14)
local cached = )" + (cached ? "true" : "false") + R"(
local list = {}
for i = 0, 449 do
  local x, y, k = (i * 37) % 560, (i * 53) % 360, i % 6
  if k == 0 then list[#list + 1] = {250, x, y, 30, 20, i % 256, 80, 160, 255}
  elseif k == 1 then list[#list + 1] = {260, x, y, 30, 20, 200, i % 256, 40, 255, 5}
  elseif k == 2 then list[#list + 1] = {100, x, y, x + 40, y + 25, 10, 10, 10, 255, 2}
  elseif k == 3 then list[#list + 1] = {210, x, y, 40, 30, 0, 0, 0, 255, 2, 6}
  elseif k == 4 then list[#list + 1] = {251, x, y, 40, 30, 255, 0, 0, 255, 0, 0, 255, 255}
  else list[#list + 1] = {270, x, y, 30, 30, 0, 128, 0, 255, 0, 2} end
end
for i = 0, 49 do
  list[#list + 1] = {410, (i % 5) * 120, math.floor(i / 5) * 36, 110, 0, 0, 0, 255,
                     'Label number ' .. i, 1, font, 0, 0, 1, cached and ('label' .. i) or ''}
end
callbacks = {}
function callbacks.onPaint() return list end
)";
}

void paint(benchmark::State& state, bool cached) {
  t_gui_handle keeper = gui_create(nullptr, nullptr, 50, 50, 1, nullptr);
  auto component = std::make_unique<LuaComponent>(nullptr, nullptr, paintScript(cached).c_str(), 600, 400);
  component->stopTimer();
  juce::Image image(juce::Image::ARGB, 600, 400, true);
  {
    // The first paint scans the font folder and fills the cache.
    juce::Graphics g(image);
    component->paint(g);
  }
  for (auto _ : state) {
    juce::Graphics g(image);
    component->paint(g);
  }
  component.reset();
  gui_destroy(keeper);
}

void BM_PaintCachedTexts(benchmark::State& state) { paint(state, true); }
void BM_PaintUncachedTexts(benchmark::State& state) { paint(state, false); }

// A new typeface each round: its first loads of the capital letters.
void BM_FirstGlyphLoads(benchmark::State& state) {
  t_gui_handle keeper = gui_create(nullptr, nullptr, 50, 50, 1, nullptr);
  const juce::Font font(juce::String(kDejaVuFolder) + "|DejaVu Sans", 14.0f, 0);
  for (auto _ : state) {
    juce::Typeface::Ptr typeface = freetype_find_typeface(font);
    for (juce::juce_wchar c = 'A'; c <= 'Z'; ++c) benchmark::DoNotOptimize(typeface->getStringWidth(juce::String::charToString(c)));
  }
  state.SetItemsProcessed(state.iterations() * 26);
  gui_destroy(keeper);
}

void BM_FolderScan(benchmark::State& state) {
  for (auto _ : state) {
    t_font_folder folder;
    FT_Init_FreeType(&folder.library);
    freetype_scan_folder(&folder, juce::File(kDejaVuFolder));
    benchmark::DoNotOptimize(folder.families.families.size());
    FT_Done_FreeType(folder.library);
  }
}

BENCHMARK(BM_PaintCachedTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintUncachedTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstGlyphLoads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderScan)->Unit(benchmark::kMillisecond);

}  // namespace
