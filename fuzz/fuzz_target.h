#pragma once
// What every fuzz target here shares: the libFuzzer entry point each one
// defines, and a check that stops the run loudly when a property of the
// parser does not hold (a sanitizer catches the rest).

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__,       \
                         #condition);                                                             \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

// The input as Qt bytes (a copy: some Qt parsers expect a terminating NUL).
inline QByteArray fuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}
