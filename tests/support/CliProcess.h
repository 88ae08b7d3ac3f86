#pragma once
// vqx-cli run as a process by the tests: its exit status and what it printed. Only for the test
// programs that know where vqx-cli was built (VQX_CLI_PATH).

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#ifndef VQX_CLI_PATH
#error "CliProcess.h needs VQX_CLI_PATH"
#endif

struct CliRun
{
    int exit = -1;
    QByteArray out;
    QByteArray err;
};

// Long enough for the slowest paced run; only a hang reaches it.
inline constexpr int kCliRunMs = 60000;

inline void StartCli(QProcess& process, const QStringList& args)
{
    process.setProgram(QStringLiteral(VQX_CLI_PATH));
    process.setArguments(args);
    process.start();
    ASSERT_TRUE(process.waitForStarted(kCliRunMs));
}

// Waits for the process to end; -1 as the exit status when it did not end normally.
inline CliRun FinishCli(QProcess& process)
{
    CliRun run;
    EXPECT_TRUE(process.waitForFinished(kCliRunMs));
    run.exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}
