#pragma once

// Waiting in the event loop with a deadline, reported to GoogleTest.
//
//   ZARKEL_WAIT_FOR(w.isNull(), 10000);             // fails the test after 10 s
//   ZARKEL_WAIT_EQ(list->rowCount(), 2, 10000);     // the values are printed on failure
//
// QtTest's QTRY_* macros do not work here: they report to QtTest's own runner,
// which a GoogleTest program never starts, so a QTRY_* that times out just
// returns from the test body, and the test passes.

#include <QTest>
#include <gtest/gtest.h>

#define ZARKEL_WAIT_FOR(cond, ms)                                                                  \
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(cond); }, (ms)))                                 \
        << "waited " << (ms) << " ms for: " #cond

#define ZARKEL_WAIT_EQ(actual, expected, ms)                                                       \
    do {                                                                                           \
        if (!QTest::qWaitFor([&] { return (actual) == (expected); }, (ms))) {                      \
            ASSERT_EQ(actual, expected) << "after waiting " << (ms) << " ms";                      \
        }                                                                                          \
    } while (false)
