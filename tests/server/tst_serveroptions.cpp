// The server's command line and configuration file: defaults, the file read over them, the command line
// winning over the file, and a clear error for each kind of mistake.
#include "serveroptions.h"

#include <QTemporaryDir>
#include <QTest>

using ombrix::server::parseCommandLine;
using ombrix::server::ServerOptions;
using ombrix::server::UsageText;

namespace {

// The program name goes first in each argument list given to parseCommandLine, as it does in the
// arguments of a real process.
const QString kProgram = QStringLiteral("ombrix-server");

// Writes a configuration file and returns its path. The QFile closes when it goes out of scope at
// the return, so the buffered text is on disk before the caller hands the path to the parser.
QString writeFile(const QTemporaryDir &dir, const QByteArray &text)
{
    // A new number per call gives server1.conf, server2.conf and so on, so the data rows sharing
    // one folder don't read each other's files.
    static int counter = 0;
    const QString path = dir.filePath(QStringLiteral("server%1.conf").arg(++counter));
    QFile file(path);
    // QVERIFY can't be used here because it returns without a value; qFatal ends the program
    // instead of letting a test run on a half-written file.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and calls
// mistakesAreReported_data before mistakesAreReported to fill its table.
class TestServerOptions : public QObject
{
    Q_OBJECT
private slots:
    void defaultsWithoutOptions();
    void shippedFileGivesTheDefaults();
    void fileValuesAndCommandLineOverrides();
    void mistakesAreReported_data();
    void helpListsTheOptions();
    void mistakesAreReported();

private:
    // Holds the files made by writeFile; the folder and its content are removed with the test
    // object, so the paths hold good for the whole run.
    QTemporaryDir m_dir;
};

// With nothing but the program name, the parser must fall back on its built-in values and not ask
// for a configuration file.
void TestServerOptions::defaultsWithoutOptions()
{
    const auto parsed = parseCommandLine({kProgram});
    // The result is a variant of options, usage text or an error string. Checking the kind first
    // makes the test stop here, where std::get on the wrong kind would throw.
    QVERIFY(std::holds_alternative<ServerOptions>(parsed));
    const ServerOptions &options = std::get<ServerOptions>(parsed);
    QCOMPARE(options.config.listenAddress, std::string("127.0.0.1"));
    QCOMPARE(options.config.port, 8587);
}

// The expected values come from a default-constructed ServerOptions, not from numbers repeated
// here. Changing a default in the code without changing the shipped file, or the other way round,
// therefore fails this test.
void TestServerOptions::shippedFileGivesTheDefaults()
{
    // The commented file installed beside the program must read without error and change nothing but the
    // data roots.
    const auto parsed = parseCommandLine(
        {kProgram, QStringLiteral("--config"), QStringLiteral(OMBRIX_SOURCE_DIR "/server/ombrix-server.conf")});
    // Failing with the parser's own message shows which entry of the file was refused. QFAIL also
    // returns, so std::get below finds the options.
    if (const auto *error = std::get_if<QString>(&parsed))
        QFAIL(qPrintable(*error));
    const ServerOptions &options = std::get<ServerOptions>(parsed);
    const ServerOptions defaults;
    QCOMPARE(options.config.listenAddress, defaults.config.listenAddress);
    QCOMPARE(options.config.port, defaults.config.port);
    QVERIFY(options.config.split == defaults.config.split);
    // The shipped file may not set a T0 for a detector; an entry left active by mistake would show
    // up here.
    QVERIFY(options.config.incidenceT0.empty());
    QCOMPARE(options.config.pollInterval, defaults.config.pollInterval);
    QCOMPARE(options.config.stableFor, defaults.config.stableFor);
    QCOMPARE(options.config.multicolumnInterval, defaults.config.multicolumnInterval);
    QCOMPARE(options.config.giveUpAfter, defaults.config.giveUpAfter);
    QCOMPARE(options.config.multicolumnMaxColumns, defaults.config.multicolumnMaxColumns);
    QCOMPARE(options.config.maxEvents, defaults.config.maxEvents);
    QCOMPARE(options.limits.maxLineBytes, defaults.limits.maxLineBytes);
    QCOMPARE(options.limits.idleTimeout, defaults.limits.idleTimeout);
    QCOMPARE(options.maxConnections, defaults.maxConnections);
    QCOMPARE(options.config.jobMemoryBytes, defaults.config.jobMemoryBytes);
    QCOMPARE(options.config.maxFilesPerList, defaults.config.maxFilesPerList);
    QCOMPARE(options.config.maxTextBytes, defaults.config.maxTextBytes);
    QCOMPARE(options.config.maxFrameBytes, defaults.config.maxFrameBytes);
    QCOMPARE(options.config.outputExtension, defaults.config.outputExtension);
    // The package confines the server to the usual data places.
    QCOMPARE(options.config.dataRoots, (std::vector<std::string>{"/data", "/srv"}));
    // Equal sizes together with finding each default tag below mean that the file adds no beamline
    // and loses none. A missing tag would make at() throw, which also ends the test as failed.
    QCOMPARE(options.config.beamlines.size(), defaults.config.beamlines.size());
    for (const auto &[tag, keys] : defaults.config.beamlines) {
        const auto &read = options.config.beamlines.at(tag);
        QVERIFY2(read.monitor == keys.monitor && read.transmission == keys.transmission && read.diode == keys.diode,
                 tag.c_str());
    }
}

// One file sets values in each kind of section, then the same file is read again with options
// beside it to show which side wins.
void TestServerOptions::fileValuesAndCommandLineOverrides()
{
    const QString path = writeFile(m_dir, "; comment\n"
                                          "[server]\nlisten = 0.0.0.0\nport = 9000\nmaxLineMiB = 2\n"
                                          "maxConnections = 3\nidleSeconds = 1.5\njobMemoryMiB = 100\n"
                                          "dataRoots = /srv/beam/, /data\noutputExtension = .NXS\n"
                                          "[integration]\nsplit = None\n"
                                          "[incidence]\nFrelon = 0.3\n"
                                          "[watcher]\npollMs = 50\nstableMs = 250\n"
                                          "[beamline.ID99]\nmonitor = mon4\ntransmission = T1, T2\n");
    const auto fromFile = parseCommandLine({kProgram, QStringLiteral("--config"), path});
    if (const auto *error = std::get_if<QString>(&fromFile))
        QFAIL(qPrintable(*error));
    const ServerOptions &options = std::get<ServerOptions>(fromFile);
    QCOMPARE(options.config.listenAddress, std::string("0.0.0.0"));
    QCOMPARE(options.config.port, 9000);
    // Sizes are given in MiB and kept in bytes: 2 << 20 is 2097152.
    QCOMPARE(options.limits.maxLineBytes, std::size_t(2) << 20);
    QCOMPARE(options.maxConnections, std::size_t(3));
    // Seconds may have a fraction and are kept in milliseconds, so 1.5 must become 1500 and not be
    // cut to 1000.
    QCOMPARE(options.limits.idleTimeout.count(), 1500);
    QCOMPARE(options.config.jobMemoryBytes, std::size_t(100) << 20);
    // The list is split at the comma, the space after it is dropped, and "/srv/beam/" loses its
    // trailing slash.
    QCOMPARE(options.config.dataRoots, (std::vector<std::string>{"/srv/beam", "/data"}));
    // The leading dot of ".NXS" is removed but the upper case stays.
    QCOMPARE(options.config.outputExtension, std::string("NXS"));
    QVERIFY(options.config.split == ombrix::jobs::SplitMethod::None);
    QCOMPARE(options.config.incidenceT0.at("Frelon"), 0.3);
    QCOMPARE(options.config.pollInterval.count(), 50);
    QCOMPARE(options.config.stableFor.count(), 250);
    const auto &id99 = options.config.beamlines.at("ID99");
    QCOMPARE(id99.monitor, std::vector<std::string>{"mon4"});
    // "T1, T2" becomes two names in the order of the file, without the space.
    QCOMPARE(id99.transmission, (std::vector<std::string>{"T1", "T2"}));
    // Keys not given come from the "default" beamline.
    QCOMPARE(id99.diode, options.config.beamlines.at("default").diode);

    const auto overridden = parseCommandLine({kProgram, QStringLiteral("--config"), path, QStringLiteral("--port"),
                                              QStringLiteral("0"), QStringLiteral("--listen"), QStringLiteral("::1")});
    QVERIFY(std::holds_alternative<ServerOptions>(overridden));
    QCOMPARE(std::get<ServerOptions>(overridden).config.port, 0);
    QCOMPARE(std::get<ServerOptions>(overridden).config.listenAddress, std::string("::1"));
}

// Rows with arguments test the command line; rows with a file test the configuration reader. The
// last column is the part of the message that leads the user to the mistake, such as the option,
// or the section and key.
void TestServerOptions::mistakesAreReported_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("file"); // written and passed with --config when not empty
    QTest::addColumn<QString>("errorPart");

    QTest::newRow("unknown option") << QStringList{QStringLiteral("--verbose")} << QByteArray() << "verbose";
    QTest::newRow("stray argument") << QStringList{QStringLiteral("extra")} << QByteArray() << "extra";
    QTest::newRow("port not a number") << QStringList{QStringLiteral("--port"), QStringLiteral("http")} << QByteArray()
                                       << "--port";
    // One above 65535, the largest port a 16-bit number can hold.
    QTest::newRow("port too large") << QStringList{QStringLiteral("--port"), QStringLiteral("65536")} << QByteArray()
                                    << "--port";
    // Only a numeric address is taken, so a well-formed host name is refused as well.
    QTest::newRow("host name") << QStringList{QStringLiteral("--listen"), QStringLiteral("example.org")} << QByteArray()
                               << "--listen";
    QTest::newRow("missing value") << QStringList{QStringLiteral("--port")} << QByteArray() << "port";
    QTest::newRow("missing file") << QStringList{QStringLiteral("--config"), QStringLiteral("/nonexistent/x.conf")}
                                  << QByteArray() << "/nonexistent/x.conf";
    // A misspelt key is an error and is not skipped, otherwise the server would quietly run with
    // the default port. The message joins section and key as server/prot.
    QTest::newRow("unknown key") << QStringList() << QByteArray("[server]\nprot = 1\n") << "server/prot";
    // The key split belongs to [integration]; under a section the server doesn't know, it must not
    // be accepted.
    QTest::newRow("unknown section") << QStringList() << QByteArray("[jobs]\nsplit = bbox\n") << "jobs/split";
    QTest::newRow("port out of range") << QStringList() << QByteArray("[server]\nport = -1\n") << "server/port";
    QTest::newRow("bad split") << QStringList() << QByteArray("[integration]\nsplit = full\n") << "split";
    QTest::newRow("bad address") << QStringList() << QByteArray("[server]\nlisten = everywhere\n") << "server/listen";
    // A T0 of 0.3 is read without complaint in fileValuesAndCommandLineOverrides, while 1 is out
    // of range.
    QTest::newRow("t0 of 1") << QStringList() << QByteArray("[incidence]\nFrelon = 1\n") << "incidence/Frelon";
    // Beamline sections take free names, but the keys inside them are still checked.
    QTest::newRow("beamline key") << QStringList() << QByteArray("[beamline.TARQ]\nmonitr = m\n") << "monitr";
    QTest::newRow("relative data root") << QStringList() << QByteArray("[server]\ndataRoots = data\n") << "dataRoots";
    // The name is a plain extension like the accepted ".NXS", yet it is refused because it is that
    // of an image format.
    QTest::newRow("image extension") << QStringList() << QByteArray("[server]\noutputExtension = edf\n")
                                     << "outputExtension";
    QTest::newRow("extension with a folder")
        << QStringList() << QByteArray("[server]\noutputExtension = a/dat\n") << "outputExtension";
    // Zero parses as a number, so this needs a range check of its own.
    QTest::newRow("no connections") << QStringList() << QByteArray("[server]\nmaxConnections = 0\n")
                                    << "maxConnections";
}

void TestServerOptions::helpListsTheOptions()
{
    // Help is given even beside a mistake, so a user can find out what went wrong.
    for (const QString &option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        // The same "--port http" is an error in mistakesAreReported; with a help option after it,
        // the usage text must win.
        const auto parsed = parseCommandLine({kProgram, QStringLiteral("--port"), QStringLiteral("http"), option});
        QVERIFY(std::holds_alternative<UsageText>(parsed));
        const QString text = std::get<UsageText>(parsed).text;
        // 8587 is the port defaultsWithoutOptions expects, so the help text must follow when that
        // default changes.
        for (const char *name : {"--listen <ADDRESS>", "--port <N>", "--config <FILE>", "8587"})
            QVERIFY2(text.contains(QLatin1String(name)), qPrintable(text));
    }
}

// Runs one row. For "unknown key" the arguments become ombrix-server, --config and the path of the
// file just written, and the result must be an error containing "server/prot".
void TestServerOptions::mistakesAreReported()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, file);
    QFETCH(QString, errorPart);
    arguments.prepend(kProgram);
    // Rows without file text must not get a --config option, or a second mistake could hide the
    // one under test.
    if (!file.isEmpty())
        arguments << QStringLiteral("--config") << writeFile(m_dir, file);
    const auto parsed = parseCommandLine(arguments);
    QVERIFY(std::holds_alternative<QString>(parsed));
    const QString error = std::get<QString>(parsed);
    QVERIFY2(error.contains(errorPart), qPrintable(error));
    // The message has to stay on a single line, including those that quote the user's input.
    QVERIFY(!error.contains(QLatin1Char('\n')));
}

// Gives the tests a QCoreApplication without any GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestServerOptions)
#include "tst_serveroptions.moc"
