// The product: the static record that makes the generic engine the
// instrument "Zelphar 2", the factory that builds the product's engine (a
// script-built VozOzevaInterface behind an OldSchoolSynthWrapper that exposes
// the product's parameter set), its destroy function, and the host
// information text every script state of the plug-in gets in its prelude.
#pragma once

#include <cstdint>
#include <string>

class AudioEffectX;
class KvfDSPInterface;

// The product record. Only these fields are read by the engine.
struct t_product_info {
  int32_t vendorVersion;          // answered to the host's vendor-version request
  const char* shortProductName;   // the loader plug-ins' short name (16 bytes at most)
  const char* supportScriptPath;  // may hold path macros such as $(PROGRAMFILES)
  const char* prelude;            // script text run before the support script
  const char* makerName;          // vendor string
  const char* productName;        // effect name, product string, pin labels
  uint8_t effectFlag;             // 1: an effect with two audio inputs; 0: an instrument
  int32_t uniqueId;               // the plug-in's four-character id
};

extern const t_product_info kProductInfo;

// An engine script state's stacks are grown for conversions that nest this
// many Lua calls and reach this many value-stack slots
// (lua_state_ready_for_audio): the product's deepest, measured, is 7 calls
// and 61 slots (a tube's tuning set by a program change that sets the body:
// the derived value, its row of the tuning table, the clamp; a C function
// called there is given 20 slots). Room for four times that.
constexpr int kEngineScriptCalls = 32;
constexpr int kEngineScriptSlots = 256;

// The product's engine, not yet initialised (the DSP controller initialises
// it). Never null.
KvfDSPInterface* create_product_engine();
// Destroys what create_product_engine made: the wrapper, the wrapped engine,
// then the engine's script state. Nothing for null.
void destroy_product_engine(KvfDSPInterface* engine);

// The functions the plug-in object uses to make and destroy its engine: the
// two above unless a test has put others in their place.
typedef KvfDSPInterface* (*t_product_engine_create)();
typedef void (*t_product_engine_destroy)(KvfDSPInterface* engine);
struct ProductEngineFactory {
  t_product_engine_create create;
  t_product_engine_destroy destroy;
};
ProductEngineFactory product_engine_factory();
// A null function restores the product's own pair. Only for tests; not thread-safe.
void set_product_engine_factory(t_product_engine_create create, t_product_engine_destroy destroy);

// "plugInHostName='...'" (the host's product string, escaped; only when the
// host answers the request) and "plugInFormat='VST2'", each line ended by a
// newline.
std::string plugin_host_info_text(AudioEffectX* effect);
