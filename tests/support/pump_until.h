#pragma once
// Waits in a test for something the device brings: the pump moves the
// simulator's clock (at most limitMs of device time) until the condition
// holds, and the test fails naming the condition when it never does. Used in
// place of QTRY_*, whose timeouts are wall time.

#include "support/sim_clock_pump.h"

#include <QtTest>

#define PUMP_UNTIL(pump, condition, limitMs)                                                    \
    QVERIFY2((pump).runUntil([&] { return bool(condition); }, (limitMs)),                       \
             "never held within " #limitMs " of device time: " #condition)

// As PUMP_UNTIL, then compares, so a failure shows both values.
#define PUMP_COMPARE(pump, actual, expected, limitMs)                                           \
    do {                                                                                        \
        (pump).runUntil([&] { return (actual) == (expected); }, (limitMs));                     \
        QCOMPARE(actual, expected);                                                             \
    } while (false)
