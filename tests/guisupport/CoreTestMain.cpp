// main of the headless model tests: a QCoreApplication, no widgets, and a
// time limit on every test.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/guisupport/TestWatchdog.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    TestWatchdog::Install();
    return RUN_ALL_TESTS();
}
