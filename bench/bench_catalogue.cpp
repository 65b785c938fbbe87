// Filling a fresh type repository with the whole catalogue and the extra
// types, as every plug-in instance does when its engine is made; and the
// default fields of every type, as a script that names types without fields
// asks for them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/extra_module_types.h"
#include "plugin/engine_scripts/voz_ozeva.h"

namespace {

void BM_FillWholeRepository(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<CTypeRepository> repository(createTypeRepository());
    fillTypeRepository(repository.get());
    registerExtraModuleTypes(repository.get());
    benchmark::DoNotOptimize(repository->getModuleTypeCount());
  }
}
BENCHMARK(BM_FillWholeRepository)->Unit(benchmark::kMicrosecond);

void BM_DefaultFieldsOfEveryType(benchmark::State& state) {
  std::unique_ptr<CTypeRepository> repository(createTypeRepository());
  fillTypeRepository(repository.get());
  registerExtraModuleTypes(repository.get());
  for (auto _ : state) {
    size_t length = 0;
    for (int i = 0; i < repository->getModuleTypeCount(); ++i)
      length += VozOzeva::defaultCreationArgs(repository->getModuleTypeAt(static_cast<unsigned>(i))).size();
    benchmark::DoNotOptimize(length);
  }
}
BENCHMARK(BM_DefaultFieldsOfEveryType)->Unit(benchmark::kMicrosecond);

}  // namespace
