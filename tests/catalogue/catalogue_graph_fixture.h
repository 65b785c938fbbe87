// An engine interface whose repository holds the test types of the
// scripted-engine tests and the whole catalogue, with one host block at a
// time run into two output vectors.
#pragma once

#include "tests/modular/test_voz_ozeva_fixture.h"

#include <vector>

#include "catalogue/catalogue.h"

class CatalogueGraph : public vo_test::EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    fillTypeRepository(&repository);
  }

  // One block; both outputs start at 7 so that untouched frames show.
  void process(int frames) {
    left.assign(static_cast<size_t>(frames), 7.0f);
    right.assign(static_cast<size_t>(frames), 7.0f);
    float* outputs[2] = {left.data(), right.data()};
    engine->process(&events, nullptr, nullptr, outputs, frames, 0, 2, nullptr);
  }

  MidiEventList events;
  std::vector<float> left, right;
};
