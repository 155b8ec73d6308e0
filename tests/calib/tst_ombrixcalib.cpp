// ombrix-calib as a user runs it: calibrant frames made by pyFAI for known geometries (small and large angles,
// tilts, a beam stop, module gaps, a beam centre off the detector with a guess) calibrated without hand-picked
// points, checked by pyFAI; and bad input ending in one line, status 2 and no PONI file.
#include "npy.h"

#include <fstream>
#include <sstream>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace ombrix;

namespace {

// Runs the calibration tool as a child process and judges it by its exit status, its two output
// streams and the files it leaves. The pyFAI test depends on an order of steps in one temporary
// folder: the script's "make" mode writes frames and cases.json, the tool calibrates each case,
// then the script's "check" mode writes answers.json with the errors compared here. The bad input
// test needs no Python, since it writes its own frame and varies the options. Refusals in both
// tests go through the same check of status, message and absent output.
struct Run
{
    int status = -1;
    QByteArray out, err;
};

Run runTool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(OMBRIX_CALIB_PATH), args);
    p.waitForFinished(120000);
    // A crashed run becomes -1, which matches neither the 0 of a success nor the 2 of a refusal,
    // so a crash cannot pass for either.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

bool runScript(const QString &mode, const QString &dir, QString *output)
{
    QProcess python;
    // Merging the channels puts a Python traceback into *output, which the callers print when the
    // script fails.
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral(OMBRIX_CALIB_PYTHON), {QStringLiteral(OMBRIX_CALIB_SCRIPT), mode, dir});
    const bool ok =
        python.waitForFinished(240000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    *output = QString::fromUtf8(python.readAll());
    return ok;
}

nlohmann::json readJson(const QString &path)
{
    std::ifstream in(path.toStdString());
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions off, a missing or malformed file gives a discarded value, which then fails
    // the callers' is_array or is_object check.
    return nlohmann::json::parse(text.str(), nullptr, false);
}

QStringList words(const char *text)
{
    // Splits at each single blank, so an option value that contains a blank cannot be written this
    // way.
    return QString::fromLatin1(text).split(QLatin1Char(' '));
}

// A failure is one line on standard error, status 2, and no PONI file.
void checkRefused(const Run &run, const QString &poni, const QString &expected)
{
    // A failed check returns from this helper only; the calling test function runs on, but is
    // still recorded as failed.
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.count('\n') == 1 && run.err.startsWith("ombrix-calib: "), run.err.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(expected), run.err.constData());
    QVERIFY(!QFile::exists(poni));
}

} // namespace

class TestOmbrixCalib : public QObject
{
    Q_OBJECT

private slots:
    void calibratesPyfaiFrames()
    {
        // An empty interpreter path, set at build time, skips the test instead of failing it.
        if (std::string(OMBRIX_CALIB_PYTHON).empty())
            QSKIP("pyFAI is not installed");
        QTemporaryDir dir;
        QString output;
        QVERIFY2(runScript(QStringLiteral("make"), dir.path(), &output), qPrintable(output));
        const nlohmann::json cases = readJson(dir.filePath(QStringLiteral("cases.json")));
        QVERIFY(cases.is_array() && cases.size() >= 4);
        for (const auto &c : cases) {
            const QString name = QString::fromStdString(c["name"].get<std::string>());
            const QString poni = dir.filePath(name + QStringLiteral(".poni"));
            QStringList args;
            for (const auto &a : c["args"])
                args << QString::fromStdString(a.get<std::string>());
            args << QStringLiteral("-o") << poni << QStringLiteral("--points")
                 << dir.filePath(name + QStringLiteral(".points")) << QStringLiteral("--report")
                 << dir.filePath(name + QStringLiteral(".png"))
                 << QString::fromStdString(c["frame"].get<std::string>());
            const Run run = runTool(args);
            // A frame of another calibrant than the one named ends in refusal.
            if (const std::string told = c["told"].get<std::string>(); !told.empty()) {
                // "told" is the text expected in the error message; it is empty for frames that
                // must calibrate.
                checkRefused(run, poni, QString::fromStdString(told));
                continue;
            }
            QVERIFY2(run.status == 0, qPrintable(name + QStringLiteral(": ") + QString::fromUtf8(run.err)));
            // The report goes into the folder the check mode is given. The QFile closes at the end
            // of each pass, so the text is on disk before that script starts.
            QFile report(dir.filePath(name + QStringLiteral(".report")));
            QVERIFY(report.open(QIODevice::WriteOnly));
            report.write(run.out);
            QFile png(dir.filePath(name + QStringLiteral(".png")));
            QVERIFY(png.open(QIODevice::ReadOnly) && png.read(8) == QByteArray("\x89PNG\r\n\x1a\n", 8));
        }
        QVERIFY2(runScript(QStringLiteral("check"), dir.path(), &output), qPrintable(output));
        const nlohmann::json answers = readJson(dir.filePath(QStringLiteral("answers.json")));
        // The exact count matters: with an empty object the loop below would check nothing and the
        // test would pass.
        QVERIFY(answers.is_object() && answers.size() == 4);
        for (const auto &[name, a] : answers.items()) {
            const QString what = QString::fromStdString(name + ": " + a.dump());
            QVERIFY2(a["ring_rms_px"].get<double>() < 0.1, qPrintable(what));
            QVERIFY2(a["ring_max_px"].get<double>() < 0.3, qPrintable(what));
            QVERIFY2(a["dist_error"].get<double>() < 1e-3, qPrintable(what));
            // pyFAI's refinement from the same points, started at our geometry, finds no smaller residual.
            QVERIFY2(a["rms_ours"].get<double>() <= a["rms_pyfai"].get<double>() * (1 + 1e-3) + 1e-12,
                     qPrintable(what));
        }
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("expected");
        // A complete set of options; the rows built on it each add the one thing that is to be
        // refused.
        const QStringList lab6 = words("--calibrant LaB6 --wavelength 1 --pixel 1e-4 1e-4");
        const QString flat = QStringLiteral("flat");
        QTest::newRow("unknown calibrant") << words("--calibrant Unobtainium --energy 12 --detector Pilatus1M") << flat
                                           << QStringLiteral("unknown calibrant");
        QTest::newRow("no wavelength") << words("--calibrant LaB6 --detector Pilatus1M") << flat
                                       << QStringLiteral("--wavelength");
        QTest::newRow("two wavelengths") << lab6 + words("--energy 12") << flat << QStringLiteral("--wavelength");
        QTest::newRow("unknown detector")
            << words("--calibrant LaB6 --energy 12 --detector Nonesuch") << flat << QStringLiteral("--detector");
        QTest::newRow("unknown parameter to fix") << lab6 + words("--fix rot4") << flat << QStringLiteral("rot4");
        QTest::newRow("distance fixed without a guess")
            << lab6 + words("--fix dist") << flat << QStringLiteral("--guess-distance");
        // Only flat.npy is ever written, so this name points to no file.
        QTest::newRow("missing frame") << lab6 << QStringLiteral("missing") << QStringLiteral("missing.npy");
        QTest::newRow("no rings") << lab6 << flat << QStringLiteral("no beam centre");
        QTest::newRow("no rings around a guess")
            << lab6 + words("--guess-centre 30 30") << flat << QStringLiteral("no rings");
    }
    void badInput()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, frame);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // A frame of flat noise, without any ring.
        NdArray flat(DType::Float32, {64, 64});
        // The pattern is the same on every run: 7919 % 13 is 2, so the pixels go 100, 102, 104 up
        // to 112, then 101, and stay within 100 to 112.
        for (std::size_t i = 0; i < flat.size(); ++i)
            flat.data<float>()[i] = float(100 + (i * 7919) % 13);
        // The temporary stream closes at the end of this statement, so the frame is complete
        // before the tool reads it.
        std::ofstream(dir.filePath(QStringLiteral("flat.npy")).toStdString(), std::ios::binary) << toNpy(flat);
        const QString poni = dir.filePath(QStringLiteral("out.poni"));
        const Run run =
            runTool(options + QStringList{QStringLiteral("-o"), poni, dir.filePath(frame + QStringLiteral(".npy"))});
        checkRefused(run, poni, expected);
    }
};

QTEST_GUILESS_MAIN(TestOmbrixCalib)
#include "tst_ombrixcalib.moc"
