// Runs one test of this program again in a child process whose screen has two device pixels per
// point (Qt's scale factor 2), for checks that need a high-density screen: the test programs'
// own screen has one pixel per point, and the factor is fixed once the application exists.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace framory::test {

// Runs the named test ("Suite.Name") in the child and expects it to pass there.
inline void expect_passes_on_double_density_screen(const QString& test_name) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test_name});
    ASSERT_TRUE(child.waitForFinished(120000)) << "the child run did not end";
    const std::string output = QString::fromLocal8Bit(child.readAll()).toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace framory::test
