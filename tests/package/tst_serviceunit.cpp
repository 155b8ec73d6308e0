// The server's systemd unit: systemd reads it without complaint, and its sandbox rates under 3 in
// `systemd-analyze security` (lower is safer; the unit is judged offline, nothing is started). The unit
// runs with the ExecStart pointed at the built server, since verify checks that the program exists.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestServiceUnit : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_unit;

    QString analyze(const QStringList &arguments, int &exitCode)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("systemd-analyze"), arguments);
        if (!process.waitForFinished(60000))
            process.kill();
        exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return QString::fromUtf8(process.readAll());
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
            QSKIP("systemd-analyze is not installed");
        QFile source(QStringLiteral(OMBRIX_UNIT_FILE));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray text = source.readAll();
        QVERIFY(text.contains("ExecStart=/usr/bin/ombrix-server "));
        text.replace("ExecStart=/usr/bin/ombrix-server ", "ExecStart=" OMBRIX_SERVER_PATH " ");
        m_unit = m_dir.filePath(QStringLiteral("ombrix-server.service"));
        QFile unit(m_unit);
        QVERIFY(unit.open(QIODevice::WriteOnly));
        unit.write(text);
    }

    void verifyFindsNothing()
    {
        int exitCode = -1;
        const QString output = analyze({QStringLiteral("verify"), m_unit}, exitCode);
        QVERIFY2(exitCode == 0 && output.trimmed().isEmpty(), qPrintable(output));
    }

    void securityRatesTheSandboxUnder3()
    {
        int exitCode = -1;
        const QString output =
            analyze({QStringLiteral("security"), QStringLiteral("--offline=true"), m_unit}, exitCode);
        const auto match =
            QRegularExpression(QStringLiteral("Overall exposure level for \\S+: ([0-9.]+)")).match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        const double level = match.captured(1).toDouble();
        QVERIFY2(level < 3.0, qPrintable(output));
        // The settings the rating rests on, so that a rating that changes its weights still finds them.
        QFile unit(m_unit);
        QVERIFY(unit.open(QIODevice::ReadOnly));
        const QByteArray text = unit.readAll();
        for (const char *setting : {"CapabilityBoundingSet=\n", "SystemCallFilter=@system-service",
                                    "ProtectSystem=strict", "RestrictAddressFamilies=", "MemoryDenyWriteExecute=yes",
                                    "MemoryMax=", "LimitNOFILE=", "TasksMax=", "User=ombrix", "ReadWritePaths="})
            QVERIFY2(text.contains(setting), setting);
    }
};

QTEST_GUILESS_MAIN(TestServiceUnit)
#include "tst_serviceunit.moc"
