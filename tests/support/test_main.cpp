// Entry point of every test program: a Qt application object for the duration of the run
// (a widget application for the widget tests, on the offscreen platform; the program's own
// application object for the tests of the program), and a private home
// folder, so no test writes into the user's real settings, log or cache folders.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#if defined(FRAMORY_TEST_APP)
#include "app/framory_application.h"
using TestApplication = framory::FramoryApplication;
#elif defined(FRAMORY_TEST_GUI)
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
#ifdef FRAMORY_TEST_GUI
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    if (home.isValid()) ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
