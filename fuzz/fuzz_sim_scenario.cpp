// A simulator scenario as read from a JSON file the user names.
// Input: the file's bytes.

#include "fuzz_target.h"

#include "sim/sim_scenario.h"

// Qt 5.15's QJsonDocument::fromJson leaks when an object repeats a key whose
// value is an array, as in {"a":[1],"a":[2]}: the value it replaces is never
// freed. That is Qt's fault, not the loader's, so that one stack is hidden
// from LeakSanitizer. Qt is built without frame pointers: only the full
// unwinder sees fromJson in the stack of the allocation.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:QJsonDocument::fromJson\n";
}
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SimScenario scenario;
    QString error;
    if (parseSimScenario(fuzzBytes(data, size), &scenario, &error)) {
        FUZZ_CHECK(scenario.speedFactor > 0);
        for (const SimControllerConfig& controller : qAsConst(scenario.controllers))
            for (const SimLineCardConfig& card : controller.lineCards)
                FUZZ_CHECK(card.pairs >= 1 && card.pairs <= 128);
    } else {
        FUZZ_CHECK(!error.isEmpty());
    }
    return 0;
}
