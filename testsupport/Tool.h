#pragma once
// Runs a peer tool (md5sum, xmllint, losetup, a test's own driver ...) in a child process and
// gives back what it printed: the answer the code under test is compared with.

#include "testsupport/Sandbox.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The program is looked up in PATH; `input` is its standard input.
SandboxResult runTool(const QString& program, const QStringList& arguments, const QByteArray& input = QByteArray());

// For ASSERT_TRUE/EXPECT_TRUE: success when the tool exits with 0, else a failure that says how it
// ended and what it printed.
::testing::AssertionResult toolSucceeds(const QString& program, const QStringList& arguments,
                                        const QByteArray& input = QByteArray());

// Standard output of a tool that must succeed; the test fails (with the tool's error output)
// when it does not.
QString toolOutput(const QString& program, const QStringList& arguments, const QByteArray& input = QByteArray());

// A file of `bytes` that is one ext4 labelled `label` from its first byte to its last, as a data
// disk without a partition table is.
::testing::AssertionResult makeExt4Disk(const QString& path, qint64 bytes, const QString& label);
