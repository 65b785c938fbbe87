// The product's own scripts (product/) in a plain Lua state: value
// conversion and display texts, the state text of the controller script,
// and the engine-side parameter converter, each with stand-ins for the
// engine's libraries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <lua.hpp>

#include "tests/plugin/product_scripts_fixture.h"

namespace {

using ProductScripts = ProductScriptState;

}  // namespace

TEST_F(ProductScripts, ConversionsRoundTripForEveryParameter) {
  // Continuous parameters: toNormal(fromNormal(x)) = x; parameters with
  // labels or whole numbers: every plain value survives the way back.
  ASSERT_TRUE(run(R"(
    bad = {}
    for i, p in ipairs(appParams) do
      if params.isDiscrete(p) then
        local low, high = params.range(p)
        for v = low, high do
          if params.fromNormal(p, params.toNormal(p, v)) ~= v then bad[#bad + 1] = p.key .. ' ' .. v end
        end
      else
        for k = 0, 20 do
          local x = k / 20
          local back = params.toNormal(p, params.fromNormal(p, x))
          if math.abs(back - x) > 1e-9 then bad[#bad + 1] = p.key .. ' ' .. x .. ' ' .. back end
        end
      end
      local d = params.defaultValue(p)
      local low, high = params.range(p)
      if d < low or d > high then bad[#bad + 1] = p.key .. ' default' end
      if params.fromNormal(p, -1) ~= low or params.fromNormal(p, 2) ~= high then
        bad[#bad + 1] = p.key .. ' range'
      end
      if type(p.key) ~= 'string' or type(p.name) ~= 'string' or type(p.group) ~= 'string' then
        bad[#bad + 1] = 'description ' .. i
      end
    end
    badText = table.concat(bad, '; ')
  )")) << error;
  EXPECT_EQ(answer("badText"), "");
}

TEST_F(ProductScripts, DisplayTexts) {
  const struct {
    const char* description;
    const char* value;
    const char* ascii;
  } cases[] = {
      {"{kind='linear', min=-60, max=6, unit='dB', digits=1, minusInfinity=true}", "-60", "-inf dB"},
      {"{kind='linear', min=-60, max=6, unit='dB', digits=1, minusInfinity=true}", "-6", "-6.0 dB"},
      {"{kind='linear', min=-60, max=6, unit='dB', digits=1}", "-0.01", "0.0 dB"},
      {"{kind='exponential', min=0.001, max=5, unit='s'}", "0.005", "5.00 ms"},
      {"{kind='exponential', min=0.001, max=5, unit='s'}", "2.5", "2.50 s"},
      {"{kind='exponential', min=20, max=20000, unit='Hz'}", "8000", "8.00 kHz"},
      {"{kind='exponential', min=20, max=20000, unit='Hz'}", "12345", "12.3 kHz"},
      {"{kind='exponential', min=20, max=20000, unit='Hz'}", "440", "440 Hz"},
      {"{kind='linear', min=0, max=100, unit='percent sign'}", "55.5", "55.5"},
      {"{kind='integer', min=1, max=16, unit='voicecount'}", "7.4", "7"},
      {"{kind='enum', labels={'Sine', 'Triangle wave'}}", "2", "Triangle"},
      {"{kind='switch'}", "2", "On"},
      {"{kind='switch'}", "1", "Off"},
  };
  for (const auto& c : cases) {
    const std::string call = std::string("params.formatAscii(") + c.description + ", " + c.value + ", 8)";
    EXPECT_EQ(answer(call), c.ascii) << call;
  }
  EXPECT_EQ(answer("params.formatAscii(nil, 1, 8)"), "");

  // The editor's typeface gets a true minus sign and the infinity sign; the
  // host's ASCII text stays the same.
  ASSERT_TRUE(run("params.useRobotoFormatting()"));
  EXPECT_EQ(answer("params.format({kind='linear', min=-60, max=6, unit='dB', digits=1}, -6)"),
            "\xE2\x88\x92" "6.0 dB");
  EXPECT_EQ(answer("params.format({kind='linear', min=-60, max=6, unit='dB', minusInfinity=true}, -60)"),
            "\xE2\x88\x92\xE2\x88\x9E dB");
  EXPECT_EQ(answer("params.formatAscii({kind='linear', min=-60, max=6, unit='dB', digits=1}, -6, 8)"),
            "-6.0 dB");
  // Every parameter's text at its ends and default fits the host's 8 ASCII characters.
  ASSERT_TRUE(run(R"(
    bad = {}
    for _, p in ipairs(appParams) do
      local low, high = params.range(p)
      for _, v in ipairs({ low, high, params.defaultValue(p) }) do
        local text = params.formatAscii(p, v, 8)
        if #text == 0 or #text > 8 or text:find('[\128-\255]') then bad[#bad + 1] = p.key .. '=' .. text end
      end
    end
    badText = table.concat(bad, '; ')
  )")) << error;
  EXPECT_EQ(answer("badText"), "");
}

// What a player types reads back as the value meant: in the unit typed, else
// in the unit shown when typing began; labels in any case or by a unique
// start; nothing for a unit of another kind or no number.
TEST_F(ProductScripts, TypedTextsReadBackInTheirUnits) {
  const char* time = "{kind='exponential', min=0.001, max=2, unit='s'}";
  const char* level = "{kind='linear', min=-60, max=6, unit='dB', minusInfinity=true}";
  const char* octaves = "{kind='linear', min=-1, max=1, unit='oct'}";
  const char* semitones = "{kind='integer', min=-24, max=24, unit='st'}";
  const char* share = "{kind='exponential', min=0.001, max=1, unit='%', scale=100}";
  const char* plain = "{kind='linear', min=-3, max=1}";
  const char* frequency = "{kind='exponential', min=20, max=20000, unit='Hz'}";
  const char* choice = "{kind='enum', labels={'Beam', 'Stiff beam', 'Plate', 'Plane', '17'}}";
  const struct {
    const char *description, *text, *shownUnit, *value;
  } cases[] = {
      {time, "20", "ms", "0.02"},          {time, "20 ms", "s", "0.02"},     {time, "0.02 s", "ms", "0.02"},
      {time, "0,5s", "ms", "0.5"},         {time, "1.5", "s", "1.5"},        {time, "20", "s", "2"},
      {time, "-5 ms", "ms", "0.001"},      {time, "20 dB", "ms", "nil"},     {time, "ms", "ms", "nil"},
      {level, "-12 dB", "dB", "-12"},      {level, "-12", "dB", "-12"},      {level, "-inf", "dB", "-60"},
      {level, "\xE2\x88\x92" "3 dB", "dB", "-3"},                          {level, "3 s", "dB", "nil"},
      {octaves, "0.5", "oct", "0.5"},      {octaves, "6 st", "oct", "0.5"},  {octaves, "-300 ct", "oct", "-0.25"},
      {semitones, "7", "st", "7"},         {semitones, "1 oct", "st", "12"}, {semitones, "6.6", "st", "7"},
      {share, "25", "%", "0.25"},          {share, "25 %", "%", "0.25"},     {plain, "-1.5", "", "-1.5"},
      {plain, "-1.5 dB", "", "nil"},       {plain, "", "", "nil"},           {plain, "abc", "", "nil"},
      {frequency, "2.5 kHz", "Hz", "2500"}, {frequency, "2.5", "kHz", "2500"},
      {choice, "plate", "", "3"},          {choice, "Stiff", "", "2"},       {choice, "17", "", "5"},
      {choice, "b", "", "1"},              {choice, "pla", "", "nil"},            {choice, "Bell", "", "nil"},
  };
  for (const auto& c : cases) {
    const std::string call = std::string("params.parse(") + c.description + ", '" + c.text + "', '" +
                             c.shownUnit + "')";
    EXPECT_EQ(answer("tostring(" + call + ")"), c.value) << call;
  }
  // Every parameter's own text, as its field opens, reads back as a value
  // that shows the same text (from the bottom of each range to the top).
  ASSERT_TRUE(run(R"(
    bad = {}
    for _, p in ipairs(appParams) do
      for k = 0, 20 do
        local v = params.fromNormal(p, k / 20)
        local text = params.editText(p, v)
        local back = params.parse(p, text, params.shownUnit(p, v))
        if not back or params.format(p, back) ~= params.format(p, v) then
          bad[#bad + 1] = p.key .. ' ' .. text .. ' ' .. tostring(back)
        end
      end
    end
    badText = table.concat(bad, '; ')
  )")) << error;
  EXPECT_EQ(answer("badText"), "");
}

// The player's guide (docs/guide.md) has a row per parameter, in the
// parameter list's order, that names its range and default as the editor
// shows them (choices: every label): a change of a range, unit or label
// must reach the guide too.
TEST_F(ProductScripts, TheGuideShowsEveryParameterAsTheEditorDoes) {
  ASSERT_TRUE(run("guide = io.open('" + std::string(KVF_SOURCE_DIR) + "/docs/guide.md'):read('*a')")) << error;
  ASSERT_TRUE(run(R"(
    bad = {}
    local last = 0
    for _, p in ipairs(appParams) do
      local from, to = guide:find('\n| ' .. p.name .. ' |', 1, true)
      if not from then
        bad[#bad + 1] = p.name .. ': no row'
      else
        if from < last then bad[#bad + 1] = p.name .. ': out of order' end
        last = from
        local row = guide:sub(from + 1, (guide:find('\n', to, true) or #guide) - 1)
        local cells = {}
        for cell in row:gmatch('|([^|]*)') do cells[#cells + 1] = cell:match('^%s*(.-)%s*$') end
        local low, high = params.range(p)
        local range, default = cells[2] or '', cells[3] or ''
        local labels = params.labels(p)
        local expected = labels and table.concat(labels, ', ')
                         or params.formatAscii(p, low, 99) .. ' to ' .. params.formatAscii(p, high, 99)
        if range ~= expected then bad[#bad + 1] = p.name .. ': range ' .. range .. ' ~= ' .. expected end
        local d = params.formatAscii(p, params.defaultValue(p), 99)
        if default ~= d then bad[#bad + 1] = p.name .. ': default ' .. default .. ' ~= ' .. d end
      end
    end
    badText = table.concat(bad, '; ')
  )")) << error;
  EXPECT_EQ(answer("badText"), "");
}

TEST_F(ProductScripts, NumbersAsTextIgnoreTheLocale) {
  EXPECT_EQ(answer("util.numberToText(0.1)"), "0.1");
  EXPECT_EQ(answer("util.numberToText(-3)"), "-3");
  EXPECT_EQ(answer("util.numberToText(1/3)"), "0.333333333");
  EXPECT_EQ(answer("tostring(util.textToNumber(' 2.5e3 '))"), "2500");
  EXPECT_EQ(answer("tostring(util.textToNumber('inf'))"), "nil");
  EXPECT_EQ(answer("tostring(util.textToNumber('1,5'))"), "nil");
  EXPECT_EQ(answer("tostring(util.textToNumber(''))"), "nil");
  EXPECT_EQ(answer("util.truncate('ab\\195\\169cd', 3)"), "ab");  // no half character
  EXPECT_EQ(answer("util.asciiOnly('A\\200B')"), "AB");
  EXPECT_EQ(answer("table.concat(util.lines('a\\r\\nb\\n\\nc'), '|')"), "a|b||c");
}

TEST_F(ProductScripts, ControllerStateRoundTrip) {
  // A stand-in for the controller's synth library over a plain table.
  ASSERT_TRUE(run(R"(
    values = {}
    for i, p in ipairs(appParams) do values[i] = params.defaultValue(p) end
    synth = {
      getParameter = function(i) return values[i] end,
      setParameter = function(i, v) values[i] = v end,
      setWholeSound = function(all) for i, v in ipairs(all) do values[i] = v end return true end,
    }
    updates = 0
    host = { updateParameters = function() updates = updates + 1 end }
    require 'synth_controller'
  )")) << error;

  // Every parameter at another value, saved, scrambled, restored.
  ASSERT_TRUE(run(R"(
    for i, p in ipairs(appParams) do values[i] = params.fromNormal(p, 0.37) end
    saved = callbacks.saveState()
    expected = {}
    for i, v in ipairs(values) do expected[i] = v; values[i] = -12345 end
    callbacks.restoreState(saved)
    mismatch = {}
    for i, v in ipairs(values) do
      if math.abs(v - expected[i]) > 1e-6 * math.max(1, math.abs(v)) then mismatch[#mismatch + 1] = i end
    end
  )")) << error;
  EXPECT_EQ(answer("table.concat(mismatch, ' ')"), "");
  EXPECT_EQ(answer("saved:match('^[^\\n]*')"), "Zelphar 2 state 5");
  EXPECT_EQ(answer("tostring(updates)"), "1");

  // A text that is not a state changes nothing; a state without a key gives
  // that parameter its default (or, for a parameter appended after the
  // text's version, the value that plays as the text did); values out of
  // range are limited.
  ASSERT_TRUE(run(R"(
    before = {}
    for i, v in ipairs(values) do before[i] = v end
    callbacks.restoreState('something else\n' .. saved)
    callbacks.restoreState(nil)
    unchanged = true
    for i, v in ipairs(values) do if v ~= before[i] then unchanged = false end end
    local p1 = appParams[1]
    local _, high = params.range(p1)
    callbacks.restoreState('Zelphar 2 state 1\r\n' .. p1.key .. '=1e9\r\nunknown=3\r\n')
    limited = values[1] == high
    defaults = true
    for i = 2, #appParams do
      local p = appParams[i]
      if values[i] ~= (p.olderValue or params.defaultValue(p)) then defaults = false end
    end
  )")) << error;
  EXPECT_EQ(answer("unchanged"), "true");
  EXPECT_EQ(answer("limited"), "true");
  EXPECT_EQ(answer("defaults"), "true");

  // A state of version 1 plays as it did: Pitch Env then was the resonator's
  // modulation amount m (the start of the sweep sqrt(1 + 2 x 0.693 m) times
  // the note; -1 stopped the modes: the lowest setting now), Velocity the
  // octaves of strength per unit of a signal 2 (v - 64) / 63 - 1, so that
  // velocity v struck at 2^(2 m (w - 1)) of full velocity's strength, w =
  // (v - 64) / 63 (m the value at the mallet's nearest controller position;
  // now the curve that strikes 40 alike), and full velocity at the Strength
  // times 2^m (now at the Strength); a Decay above Tone 0 ran from 20 x
  // middle C (now from the note: 0.05^Tone times the value), but not on the
  // tubes, and a tube's Tone was its loop's own t (now (3 Tone + 5) / 8:
  // (8 t - 5) / 3).
  ASSERT_TRUE(run(R"(
    function restored(text)
      callbacks.restoreState('Zelphar 2 state 1\n' .. text)
      local byKey = {}
      for i, p in ipairs(appParams) do byKey[p.key] = values[i] end
      return byKey
    end
    modal = restored('pitch_env=1\nvelocity=0.5\nstrength=0.1\ntone=0.5\ndecay=2\nbody=2\n')
    tube = restored('pitch_env=-1\nvelocity=1\ntone=0.5\ndecay=2\nbody=7\n')
    current = values[1]
    callbacks.restoreState('Zelphar 2 state 2\npitch_env=1\nvelocity=0.5\ntone=0.5\ndecay=2\n')
    byKey = {}
    for i, p in ipairs(appParams) do byKey[p.key] = values[i] end
  )")) << error;
  const double octaves = 0.5 * std::log2(1 + 2 * 0.693);
  EXPECT_NEAR(number("modal.pitch_env"), octaves, 1e-6);
  EXPECT_NEAR(number("tube.pitch_env"), -1.0, 1e-9);
  // Velocity 0.5: controller position 74, 0.496 octave per unit; velocity
  // 40 struck at 2^(2 x 0.496 x (-24 / 63 - 1)) = 0.387 of full velocity's
  // strength, between the soft curve u (2 - u) and u, u = 40 / 127.
  const double m = -3 + 6 * 74 / 127.0, u = 40.0 / 127.0;
  const double at40 = std::pow(2.0, 2 * m * (-24.0 / 63 - 1));
  EXPECT_NEAR(number("modal.velocity"), 1 + (u * (2 - u) - at40) / (u * (2 - u) - u), 1e-6);
  EXPECT_NEAR(number("modal.strength"), 0.1 * std::pow(2.0, m), 1e-6);
  // Velocity 1 (position 85, 1.016 octaves per unit): 0.143 at 40, between
  // u and u^2.
  const double m1 = -3 + 6 * 85 / 127.0;
  const double at40Steep = std::pow(2.0, 2 * m1 * (-24.0 / 63 - 1));
  EXPECT_NEAR(number("tube.velocity"), 2 + (u - at40Steep) / (u - u * u), 1e-6);
  EXPECT_NEAR(number("modal.decay"), 2 * std::pow(0.05, 0.5), 1e-6);
  EXPECT_NEAR(number("tube.decay"), 2.0, 1e-9);
  EXPECT_NEAR(number("tube.tone"), (8 * 0.5 - 5) / 3.0, 1e-9);
  EXPECT_NEAR(number("modal.tone"), 0.5, 1e-9);
  // A state of the present version is taken as it is.
  EXPECT_NEAR(number("byKey.pitch_env"), 1.0, 1e-9);
  EXPECT_NEAR(number("byKey.velocity"), 0.5, 1e-9);
  EXPECT_NEAR(number("byKey.decay"), 2.0, 1e-9);
}

// The meters' peak holds are read and cleared in one step: a peak the
// audio thread holds right after the meter has read its slot reaches the
// next message instead of being cleared unseen. The limiter's reduction
// (an engine output value that holds each stretch's figure) is read on
// every idle pass: one that came and went between two messages lights the
// lamp in the next.
TEST_F(ProductScripts, TheMetersLoseNoPeakHeldBetweenReadAndClear) {
  ASSERT_TRUE(run(R"(
    reduction = 0
    slots = { [131] = 0.5, [132] = 0.25, [138] = 0.1 }
    now = 0
    sent = {}
    -- The audio thread's peak hold: it keeps the larger value. It holds 0.9
    -- on the left once the meter has first reached that slot, before the
    -- meter's next step.
    local due, done = false, false
    local function audio()
      if due then due = false; slots[131] = math.max(slots[131], 0.9) end
    end
    local function reached(slot)
      if slot == 131 and not done then done, due = true, true end
    end
    synth = {
      timestamp = function() audio() return now end,
      getDSPAtomicSlot = function(s) audio() reached(s) return slots[s] or 0 end,
      setDSPAtomicSlot = function(s, v) audio() slots[s] = v reached(s) end,
      exchangeDSPAtomicSlot = function(s, v) audio() local old = slots[s] or 0 slots[s] = v reached(s) return old end,
      getSynthStateFloat = function(i) return i == 1 and reduction or 0 end,
    }
    kvfGUICommunicationInterface = { send = function(text) sent[#sent + 1] = text end }
    meters = require 'editor_meters'
    meters.message('meters on')
    meters.idle()
    now = 0.05
    meters.idle()
    now, reduction = 0.06, 2.5
    meters.idle()
    now, reduction = 0.09, 0
    meters.idle()
    now = 0.13
    meters.idle()
  )")) << error;
  EXPECT_EQ(answer("sent[1]"), "meters 0.5 0.25 0.1 0");
  EXPECT_EQ(answer("sent[2]"), "meters 0.9 0 0.1 1");
  EXPECT_EQ(answer("sent[3]"), "meters 0 0 0.1 1");
  EXPECT_EQ(answer("sent[4]"), "meters 0 0 0.1 0");
}

TEST_F(ProductScripts, ParameterInformationForTheHost) {
  ASSERT_TRUE(run("synth = {} host = {} require 'synth_controller'")) << error;
  ASSERT_TRUE(run(R"(
    bad = {}
    for i, p in ipairs(appParams) do
      local info = { callbacks.getParameterInfo(i, 8, 'vstName', 'vstGroup') }
      if table.maxn(info) ~= 11 then bad[#bad + 1] = p.key .. ' count' end
      if info[1] ~= (p.vstName or p.name) or info[3] ~= (p.vstGroup or p.group) then bad[#bad + 1] = p.key .. ' name' end
      if #info[2] > 8 then bad[#bad + 1] = p.key .. ' short' end
      if info[5] ~= (p.kind == 'switch') or type(info[11]) ~= 'boolean' then bad[#bad + 1] = p.key .. ' flags' end
      local labels = { callbacks.getIndexedParameterLabels(i, 8) }
      local expected = params.labels(p)
      if (expected and #labels ~= #expected) or (not expected and #labels ~= 0) then bad[#bad + 1] = p.key .. ' labels' end
      -- Seven characters and the terminator, each label its own.
      local seen = {}
      for _, label in ipairs(labels) do
        if #label > 7 or label == '' or seen[label] then bad[#bad + 1] = p.key .. ' label ' .. label end
        seen[label] = true
      end
    end
    badText = table.concat(bad, '; ')
  )")) << error;
  EXPECT_EQ(answer("badText"), "");
  EXPECT_EQ(number("select('#', callbacks.getParameterInfo(#appParams + 1, 8))"), 0);
}

TEST_F(ProductScripts, EngineConverterDrivesTheModuleParameters) {
  // A stand-in for the engine's parameter object: every module and parameter
  // name resolves, except the module "missing".
  ASSERT_TRUE(run(R"(
    calls = {}
    engine = {
      getModuleIdFromName = function(name) if name ~= 'missing' then return #name end end,
      getParameterIdFromName = function(slot, name) return 100 + #name end,
      setDirectParameter = function(slot, id, value) calls[#calls + 1] = { 'direct', slot, id, value } end,
      setParameter = function(slot, id, value) calls[#calls + 1] = { 'position', slot, id, value } end,
    }
    M = require 'multi_parameter_converter'
    object = {}
    M.createConverterForObject(object, 'zelphar_2_params')
    M.initOldSchoolParametersForObject(object, engine)
    initialCalls = #calls
    count = M.getParameterCountForObject(object)
    exported = M.getExportedParameterCountForObject(object)
  )")) << error;
  EXPECT_EQ(number("count"), number("#appParams"));
  EXPECT_EQ(number("exported"), number("#appParams"));
  EXPECT_GT(number("initialCalls"), 0);  // the graph gets every value when bound
  EXPECT_EQ(number("M.getParameterCountForObject({})"), 0);

  // Setting a value clamps it, keeps it and passes it on once per target.
  ASSERT_TRUE(run(R"(
    calls = {}
    p = appParams[1]
    low, high = params.range(p)
    M.setOldSchoolParameterForObject(object, 1, high + 1000)
    kept = M.getOldSchoolParameterForObject(object, 1)
    target = p.target or p.targets[1]
    sent = calls[1] and calls[1][4]
    expectedSent = target.convert and target.convert(high) or high
    M.setOldSchoolParameterForObject(object, #appParams + 1, 1)
    M.setOldSchoolParameterForObject({}, 1, 1)
  )")) << error;
  EXPECT_EQ(number("kept"), number("high"));
  EXPECT_EQ(number("sent"), number("expectedSent"));
  EXPECT_EQ(number("#calls"), number("p.targets and #p.targets or 1"));
  EXPECT_EQ(number("M.getOldSchoolParameterForObject(object, #appParams + 1)"), 0);
  EXPECT_EQ(answer("type(M.getRequiredOldSchoolStateFloatForObject(object))"), "table");

  // A module parameter that several values make (the resonator's decay from
  // Decay, Tone and the body) is sent again whenever one of them changes,
  // from all of them: above Tone 0 a modal body's decay is Decay x 20^Tone,
  // a tube's Decay itself.
  ASSERT_TRUE(run(R"(
    function indexOf(key) for i, p in ipairs(appParams) do if p.key == key then return i end end end
    function lastSent(module, parameter)
      local slot, id = #module, 100 + #parameter
      local value
      for _, c in ipairs(calls) do if c[2] == slot and c[3] == id then value = c[4] end end
      return value
    end
    calls = {}
    M.setOldSchoolParameterForObject(object, indexOf('decay'), 2)
    M.setOldSchoolParameterForObject(object, indexOf('tone'), 0.5)
    bright = lastSent('resonator', 'decay_a')
    M.setOldSchoolParameterForObject(object, indexOf('body'), 7)
    tube = lastSent('resonator', 'decay_a')
  )")) << error;
  EXPECT_NEAR(number("bright"), 2 * std::sqrt(20.0), 1e-9);
  EXPECT_NEAR(number("tube"), 2.0, 1e-12);

  // A batch (a program's row) gives each own target in the order of the
  // values, then each derived target the values read once, from all of
  // them; a module parameter that would get the value it holds from the
  // last send is not sent again, until the module values were set by other
  // means (forgetSentValuesForObject). (An engine whose parameters all have
  // ids of their own.)
  ASSERT_TRUE(run(R"(
    ids, lastId = {}, 1000
    unique = {
      getModuleIdFromName = engine.getModuleIdFromName,
      getParameterIdFromName = function(slot, name)
        local key = slot .. ':' .. name
        if not ids[key] then lastId = lastId + 1; ids[key] = lastId end
        return ids[key]
      end,
      setDirectParameter = engine.setDirectParameter,
      setParameter = engine.setParameter,
    }
    other = {}
    M.createConverterForObject(other, 'zelphar_2_params')
    M.initOldSchoolParametersForObject(other, unique)
    function sends(parameter)
      local n, first, value = 0, nil, nil
      for k, c in ipairs(calls) do
        if c[2] == #'resonator' and c[3] == ids[#'resonator' .. ':' .. parameter] then
          n, first, value = n + 1, first or k, c[4]
        end
      end
      return n, first, value
    end
    calls = {}
    M.setOldSchoolParametersForObject(other,
      { indexOf('decay'), 3, indexOf('tone'), 0.25, indexOf('body'), 2, indexOf('position'), 0.2 }, 4)
    decaySends, firstDecay, decay = sends('decay_a')
    toneSends = sends('tone_a')
    typeSends = sends('type_a')
    _, firstPosition = sends('exci_x_a')
    calls = {}
    M.setOldSchoolParametersForObject(other, { indexOf('tone'), 0.25, indexOf('decay'), 3 }, 2)
    M.setOldSchoolParameterForObject(other, indexOf('body'), 2)
    again = #calls
    M.forgetSentValuesForObject(other)
    M.setOldSchoolParameterForObject(other, indexOf('decay'), 3)
    afterForget = sends('decay_a')
  )")) << error;
  EXPECT_EQ(number("decaySends"), 1);
  EXPECT_NEAR(number("decay"), 3 * std::pow(20.0, 0.25), 1e-9);
  EXPECT_EQ(number("toneSends"), 1);
  EXPECT_EQ(number("typeSends"), 1);
  EXPECT_LT(number("firstPosition"), number("firstDecay"));
  EXPECT_EQ(number("again"), 0);
  EXPECT_EQ(number("afterForget"), 1);
}

// A value given again as it is runs no convert and sends nothing, unless a
// target it reaches is shared with another parameter (then the order of
// the sends decides the module value and each is sent as it comes) or the
// module values were set by other means since.
TEST_F(ProductScripts, EngineConverterPassesOverValuesGivenAgain) {
  ASSERT_TRUE(run(R"(
    converts, calls = {}, {}
    local function counted(name, f)
      return function(...) converts[name] = (converts[name] or 0) + 1; return f(...) end
    end
    package.loaded['converter_test_set'] = {
      { key = 'alone', kind = 'linear', min = 0, max = 10, default = 1,
        target = { module = 'm', parameter = 'alone', convert = counted('alone', function(v) return 2 * v end) } },
      { key = 'first', kind = 'linear', min = 0, max = 10, default = 1,
        target = { module = 'm', parameter = 'both', convert = counted('first', function(v) return v end) } },
      { key = 'second', kind = 'linear', min = 0, max = 10, default = 2,
        target = { module = 'm', parameter = 'both', convert = counted('second', function(v) return -v end) } },
      derived = {
        { keys = { 'alone', 'first' }, module = 'm', parameter = 'sum',
          convert = counted('sum', function(a, b) return a + b end) },
      },
    }
    engine = {
      getModuleIdFromName = function(name) return 1 end,
      getParameterIdFromName = function(slot, name) return ({ alone = 1, both = 2, sum = 3 })[name] end,
      setDirectParameter = function(slot, id, value) calls[#calls + 1] = { id, value } end,
      setParameter = function(slot, id, value) calls[#calls + 1] = { id, value } end,
    }
    M = require 'multi_parameter_converter'
    object = {}
    M.createConverterForObject(object, 'converter_test_set')
    M.initOldSchoolParametersForObject(object, engine)
    function last(id)
      local value
      for _, c in ipairs(calls) do if c[1] == id then value = c[2] end end
      return value
    end
    function batch(list, n)
      converts, calls = {}, {}
      M.setOldSchoolParametersForObject(object, list, n)
    end

    batch({ 1, 1 }, 1)
    againConverts, againCalls = converts.alone or 0, #calls
    batch({ 1, 3 }, 1)
    movedAlone, movedSum = last(1), last(3)

    -- 'first' again as it is after 'second' moved: both reach one module
    -- parameter, so 'first' is sent after 'second' as before.
    batch({ 3, 5, 2, 1 }, 2)
    shared = last(2)

    M.forgetSentValuesForObject(object)
    batch({ 1, 3 }, 1)
    afterForget, afterForgetSum = last(1), last(3)
  )")) << error;
  EXPECT_EQ(number("againConverts"), 0);
  EXPECT_EQ(number("againCalls"), 0);
  EXPECT_EQ(number("movedAlone"), 6);
  EXPECT_EQ(number("movedSum"), 4);
  EXPECT_EQ(number("shared"), 1);
  EXPECT_EQ(number("afterForget"), 6);
  EXPECT_EQ(number("afterForgetSum"), 4);
}
