// Speed of the data element dictionary's lookups, which every attribute read
// and every dump makes.
#include <benchmark/benchmark.h>

#include "dicom/attributes/dictionary.h"

static void BM_LookUpByTag(benchmark::State& state) {
    ElementDictionary dict;
    const Tag tags[] = {Tag(0x0010, 0x0010), Tag(0x0028, 0x0010), Tag(0x7FE0, 0x0010), Tag(0x6002, 0x3000),
                        Tag(0x0009, 0x1001)};
    for (auto _ : state)
        for (const Tag& t : tags) benchmark::DoNotOptimize(dict.getValueRepresentation(t));
}
BENCHMARK(BM_LookUpByTag);

static void BM_LookUpByKeyword(benchmark::State& state) {
    ElementDictionary dict;
    Tag t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dict.getTag("PatientName", t));
        benchmark::DoNotOptimize(dict.getTag("PixelData", t));
    }
}
BENCHMARK(BM_LookUpByKeyword);

static void BM_BuildSharedIndexes(benchmark::State& state) {
    for (auto _ : state) {
        ElementDictionary dict;  // the only instance: its indexes are constant data, built by nothing
        benchmark::DoNotOptimize(&dict);
    }
}
BENCHMARK(BM_BuildSharedIndexes)->Unit(benchmark::kMillisecond);
