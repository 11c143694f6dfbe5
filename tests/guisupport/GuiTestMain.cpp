// main of the widget tests: a QApplication on the offscreen platform unless
// the environment names another, a time limit on every test, and every
// modal dialog answered: one that no ModalBoxAnswerer of the test expects
// fails the test and is closed.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/guisupport/ModalBoxAnswerer.h"
#include "tests/guisupport/TestWatchdog.h"

// The offscreen platform plugin never frees its screen and cursor objects;
// the leak checker is told so (the objects a test leaks itself are still
// reported, by the allocation in the test's own code).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n";
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    TestWatchdog::Install();
    ModalBoxAnswerer::CatchUnexpected();
    return RUN_ALL_TESTS();
}
