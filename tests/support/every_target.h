// Runs a check once on every instruction set that the library's run-time
// dispatched loops are compiled for, so that one machine checks what a
// machine of each set computes. The switch holds for every dispatched loop
// at once (kvf_mode_bank_use_target). A set this processor cannot run is
// named in the test's output (and in its XML properties), never passed over
// silently.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modules/modal/mode_bank.h"

// The sets compiled in that this processor does not run, by name.
inline std::vector<std::string> targets_not_run_here() {
  const std::vector<int64_t> runs = kvf_mode_bank_targets();
  std::vector<std::string> out;
  for (int64_t t : kvf_mode_bank_compiled_targets()) {
    bool found = false;
    for (int64_t r : runs) found = found || r == t;
    if (!found) out.push_back(kvf_mode_bank_name_of(t));
  }
  return out;
}

// A render being recorded (KVF_RECORD_REFERENCE, KVF_WRITE_RENDERS) is
// recorded on the best set alone.
inline bool recording_renders() {
  return std::getenv("KVF_RECORD_REFERENCE") != nullptr || std::getenv("KVF_WRITE_RENDERS") != nullptr;
}

// check(name) under each set this processor runs, the best (the one chosen
// by default) first; the best is chosen again afterwards.
template <class Check>
void on_every_target(Check check) {
  std::vector<int64_t> targets = kvf_mode_bank_targets();
  if (recording_renders() && !targets.empty()) targets.resize(1);
  ASSERT_FALSE(targets.empty());
  const std::string best = kvf_mode_bank_target_name();
  EXPECT_EQ(best, kvf_mode_bank_name_of(targets.front()));
  std::string ran;
  for (int64_t t : targets) {
    kvf_mode_bank_use_target(t);
    const std::string name = kvf_mode_bank_target_name();
    EXPECT_EQ(name, kvf_mode_bank_name_of(t));
    SCOPED_TRACE("instruction set " + name);
    ran += (ran.empty() ? "" : " ") + name;
    check(name);
  }
  kvf_mode_bank_use_target(0);
  EXPECT_EQ(std::string(kvf_mode_bank_target_name()), best);
  std::string missing;
  for (const std::string& name : targets_not_run_here()) missing += (missing.empty() ? "" : " ") + name;
  std::printf("[ targets  ] ran on %s%s\n", ran.c_str(),
              missing.empty() ? "" : ("; compiled in but not run, as this processor lacks them: " + missing).c_str());
  ::testing::Test::RecordProperty("targets_run", ran);
  if (!missing.empty()) ::testing::Test::RecordProperty("targets_not_run", missing);
}

// The sets without fused multiply-adds, whose hwy::MulAdd rounds twice.
inline bool target_fuses(const std::string& name) { return name == "AVX3" || name == "AVX2" || name == "AVX3_DL"; }
