// ombrix-integrate as a user runs it: its table against pyFAI, ".omsk" masks, and bad input giving status 2
// with one line naming the file or option while the other frames are still processed.
#include "maskfile.h"
#include "npy.h"
#include "pyfaireference.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;
using namespace ombrix::integrate::test;

namespace {

struct Run
{
    int status = -1;
    QString err;
};

Run runTool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(OMBRIX_INTEGRATE_PATH), args);
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

QString data(const char *name)
{
    return QString::fromStdString(dataFile(name));
}

// The numeric rows of a table: x, I, sigma.
std::vector<std::array<double, 3>> readTable(const QString &path)
{
    std::ifstream in(path.toStdString());
    std::vector<std::array<double, 3>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        std::array<double, 3> r{};
        s >> r[0] >> r[1] >> r[2];
        rows.push_back(r);
    }
    return rows;
}

} // namespace

class TestOmbrixIntegrate : public QObject
{
    Q_OBJECT

private slots:
    void tableMatchesPyfai()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("g1.dat"));
        const Run run =
            runTool({QStringLiteral("--poni"), data("g1.poni"), QStringLiteral("--polarization"),
                     QStringLiteral("0.99"), QStringLiteral("--bins"), QStringLiteral("80"), QStringLiteral("--radial"),
                     QStringLiteral("2"), QStringLiteral("60"), QStringLiteral("-o"), out, data("g1_rings.edf")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        const auto rows = readTable(out);
        QCOMPARE(rows.size(), std::size_t(80));
        if (!PyfaiReference::available())
            QSKIP("pyFAI is not installed");
        const nlohmann::json request = {{"integrations",
                                         {{{"poni", dataFile("g1.poni")},
                                           {"frame", dataFile("g1_rings.edf")},
                                           {"unit", "q"},
                                           {"method", "bbox"},
                                           {"bins", 80},
                                           {"range", {2.0, 60.0}},
                                           {"explicit_range", true},
                                           {"polarization", 0.99},
                                           {"solid_angle", true}}}}};
        std::string error;
        const auto reference = PyfaiReference::run(request, &error);
        QVERIFY2(reference, error.c_str());
        const std::vector<double> x = reference->array("integration0_x"), in = reference->array("integration0_I"),
                                  sigma = reference->array("integration0_sigma");
        QCOMPARE(x.size(), rows.size());
        for (std::size_t b = 0; b < rows.size(); ++b) {
            QVERIFY(std::abs(rows[b][0] - x[b]) < 1e-4 * 58.0 / 80);
            QVERIFY(std::abs(rows[b][1] - in[b]) <= 2e-3 * std::abs(in[b]));
            QVERIFY(std::abs(rows[b][2] - sigma[b]) <= 2e-2 * std::abs(sigma[b]));
        }
    }

    // A ".omsk" file masks as the same mask given as NPY does.
    void omskMaskEqualsNpyMask()
    {
        QTemporaryDir dir;
        const std::optional<NdArray> mask = fromNpy([] {
            std::ifstream in(dataFile("g1_mask.npy"), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }());
        QVERIFY(mask);
        MaskRecord record;
        record.mask = *mask;
        record.frame = NdArray(DType::Int32, {90, 110});
        const QString omsk = dir.filePath(QStringLiteral("m.omsk"));
        QVERIFY(!writeMaskFile(omsk.toStdString(), record));
        const QString a = dir.filePath(QStringLiteral("a.dat")), b = dir.filePath(QStringLiteral("b.dat"));
        for (auto [maskFile, out] : {std::pair{omsk, a}, {data("g1_mask.npy"), b}}) {
            const Run run = runTool({QStringLiteral("--poni"), data("g1.poni"), QStringLiteral("--mask"), maskFile,
                                     QStringLiteral("-o"), out, data("g1_rings.edf")});
            QVERIFY2(run.status == 0, qPrintable(run.err));
        }
        QCOMPARE(readTable(a), readTable(b));
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("named");
        const QString poni = data("g1.poni"), frame = data("g1_rings.edf");
        QTest::newRow("missing frame among good ones")
            << QStringList{QStringLiteral("--poni"), poni, frame, QStringLiteral("/nonexistent/f.edf"), frame}
            << QStringLiteral("/nonexistent/f.edf");
        QTest::newRow("unreadable poni") << QStringList{QStringLiteral("--poni"), QStringLiteral("/nonexistent.poni"),
                                                        frame}
                                         << QStringLiteral("/nonexistent.poni");
        QTest::newRow("mask of another shape")
            << QStringList{QStringLiteral("--poni"), poni, QStringLiteral("--mask"), data("g3_rings.edf"), frame}
            << QStringLiteral("mask");
        QTest::newRow("q without wavelength")
            << QStringList{QStringLiteral("--poni"), QStringLiteral("NOWAVE"), frame} << QStringLiteral("wavelength");
        QTest::newRow("R0 >= R1") << QStringList{QStringLiteral("--poni"),   poni,
                                                 QStringLiteral("--radial"), QStringLiteral("5"),
                                                 QStringLiteral("5"),        frame}
                                  << QStringLiteral("--radial");
        QTest::newRow("unknown units") << QStringList{QStringLiteral("--poni"), poni, QStringLiteral("--units"),
                                                      QStringLiteral("x"), frame}
                                       << QStringLiteral("--units");
    }
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        QTemporaryDir dir;
        const QString noWave = dir.filePath(QStringLiteral("nowave.poni"));
        {
            std::ifstream in(dataFile("g1.poni"));
            std::ofstream out(noWave.toStdString());
            std::string line;
            while (std::getline(in, line))
                if (!line.starts_with("Wavelength"))
                    out << line << "\n";
        }
        args.replaceInStrings(QStringLiteral("NOWAVE"), noWave);
        args << QStringLiteral("--out-dir") << dir.path();
        const Run run = runTool(args);
        QCOMPARE(run.status, 2);
        const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(named), qPrintable(lines[0]));
        // The good frames of the same call still get their table.
        if (args.count(data("g1_rings.edf")) == 2)
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("g1_rings.dat"))));
    }
};

QTEST_GUILESS_MAIN(TestOmbrixIntegrate)
#include "tst_ombrixintegrate.moc"
