// The Debian package: cpack builds it from this build folder, it holds the programs, the desktop entry, the
// icon, the server's configuration and its unit, its dependencies come from the shared libraries, and
// lintian finds no error in it (its warnings are printed).
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What one finished command leaves behind, as run() returns it.
struct Run
{
    // A process that crashed is given as -1, so a check against 0 cannot take a crash for success.
    int exitCode = -1;
    // Standard output and standard error together, since run() merges the two channels; a failed
    // check can print it as the whole story.
    QString output;
};

// Runs a command and blocks until it ends, for at most 240000 ms, that is four minutes. An empty
// folder leaves the process in the test's own working directory.
Run run(const QString &program, const QStringList &arguments, const QString &folder = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(240000))
        process.kill();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

} // namespace

// The slots share one package: initTestCase() builds it into m_out and stores its path in m_deb,
// and the tests after it only read that file through dpkg-deb and lintian. They do not depend on
// one another, but they all need m_deb to be set.
class TestPackage : public QObject
{
    Q_OBJECT
    QTemporaryDir m_out;
    // Set by the last step of initTestCase(), once exactly one package has been found.
    QString m_deb;

private slots:
    // Qt Test calls this before the other slots and skips them when a check here fails, so no test
    // runs with an empty m_deb.
    void initTestCase()
    {
        // cpack looks for its configuration in the working directory, hence the build folder as
        // the third argument. -B sends the package to the temporary folder, where no package of an
        // earlier build can be counted or picked by mistake.
        const Run cpack = run(QStringLiteral("cpack"),
                              {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), m_out.path()},
                              QStringLiteral(OMBRIX_BUILD_DIR));
        QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));
        const QStringList debs = QDir(m_out.path()).entryList({QStringLiteral("*.deb")});
        // With exactly one match, first() below is unambiguous; a build that split the package in
        // several would stop here.
        QCOMPARE(debs.size(), 1);
        m_deb = QDir(m_out.path()).filePath(debs.first());
    }

    void contents_holdProgramsDesktopEntryIconConfigurationAndUnit()
    {
        // dpkg-deb -c prints one line per entry, with the path as its last column.
        const Run list = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb});
        QCOMPARE(list.exitCode, 0);
        const QStringList expected{
            QStringLiteral("./usr/bin/ombrix"),
            QStringLiteral("./usr/bin/ombrix-server"),
            QStringLiteral("./usr/bin/ombrix-integrate"),
            QStringLiteral("./usr/bin/ombrix-calib"),
            QStringLiteral("./usr/bin/ombrix-frame"),
            QStringLiteral("./usr/bin/ombrix-demo"),
            QStringLiteral("./usr/share/applications/ombrix.desktop"),
            QStringLiteral("./usr/share/icons/hicolor/256x256/apps/ombrix.png"),
            QStringLiteral("./etc/ombrix-server.conf"),
            QStringLiteral("./lib/systemd/system/ombrix-server.service"),
            QStringLiteral("./usr/lib/sysusers.d/ombrix-server.conf"),
            QStringLiteral("./usr/share/doc/ombrix/copyright"),
            QStringLiteral("./usr/share/doc/ombrix/examples/slurm/ombrix-array.sbatch"),
            QStringLiteral("./usr/share/man/man1/ombrix.1.gz"),
            QStringLiteral("./usr/share/man/man1/ombrix-server.1.gz"),
            QStringLiteral("./usr/share/man/man1/ombrix-integrate.1.gz"),
            QStringLiteral("./usr/share/man/man1/ombrix-calib.1.gz"),
            QStringLiteral("./usr/share/man/man1/ombrix-frame.1.gz"),
            QStringLiteral("./usr/share/man/man1/ombrix-demo.1.gz"),
        };
        // The space before and the line end after make this a match of the whole path: without
        // them "./usr/bin/ombrix" would also be found in the line of "./usr/bin/ombrix-server".
        for (const QString &path : expected)
            QVERIFY2(list.output.contains(QLatin1Char(' ') + path + QLatin1Char('\n')), qPrintable(path));
        // Installed, not enabled: nothing links the unit into a target.
        QVERIFY(!list.output.contains(QStringLiteral(".wants/")));
    }

    void control_dependsOnTheSharedLibrariesAndKeepsTheConfiguration()
    {
        // Given a field name, -f prints only the value of that field.
        const Run depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")});
        QCOMPARE(depends.exitCode, 0);
        // These are substring matches, so version limits such as "(>= 2.36)" after a name do not
        // matter.
        for (const char *library : {"libqt6widgets6", "libqt6network6", "libqcustomplot2.1-qt6", "libtiff6", "libzip4",
                                    "libdeflate0", "zlib1g", "libc6"})
            QVERIFY2(depends.output.contains(QLatin1String(library)), qPrintable(depends.output));
        QVERIFY2(!depends.output.contains(QStringLiteral("qt5")), qPrintable(depends.output));

        QTemporaryDir control;
        // -e unpacks the control files, among them conffiles and the maintainer scripts, into the
        // folder.
        QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_deb, control.path()}).exitCode, 0);
        QFile conffiles(control.filePath(QStringLiteral("conffiles")));
        QVERIFY(conffiles.open(QIODevice::ReadOnly));
        // Compared as a whole, so a second entry fails as well. dpkg keeps an administrator's
        // changes to the files listed here when the package is upgraded.
        QCOMPARE(conffiles.readAll(), QByteArray("/etc/ombrix-server.conf\n"));
        // The only maintainer script creates the server's account; none enables or starts the unit.
        for (const char *script : {"preinst", "prerm", "postrm"})
            QVERIFY2(!QFile::exists(control.filePath(QLatin1String(script))), script);
        QFile postinst(control.filePath(QStringLiteral("postinst")));
        QVERIFY(postinst.open(QIODevice::ReadOnly));
        const QByteArray script = postinst.readAll();
        QVERIFY(script.contains("systemd-sysusers ombrix-server.conf"));
        QVERIFY(!script.contains("systemctl") && !script.contains("deb-systemd"));
    }

    void lintian_findsNoErrors()
    {
        // A limit of 0 lifts lintian's cap on how often it shows the same tag, so the list of
        // errors is complete.
        const Run lintian =
            run(QStringLiteral("lintian"), {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), m_deb});
        // lintian starts a line with the severity, which is how the loop below tells errors,
        // collected for the check, from warnings, which are only logged.
        const QStringList lines = lintian.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList errors;
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("E: ")))
                errors << line;
            else if (line.startsWith(QLatin1String("W: ")))
                qInfo("lintian warning: %s", qPrintable(line));
        }
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        QVERIFY2(lintian.exitCode == 0 || !lintian.output.contains(QLatin1String("E: ")), qPrintable(lintian.output));
    }
};

// No application object is made: run() uses QProcess's blocking calls, which need no event loop.
QTEST_APPLESS_MAIN(TestPackage)
#include "tst_package.moc"
