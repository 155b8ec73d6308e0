// Series files read back by h5py: the groups, fields and attributes NXcanSAS and NXdata readers need,
// and whole rows at every moment of the writing.
#include "serieswriter.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix::nexus;

namespace {

SeriesDescription description(Layout layout, std::size_t bins)
{
    SeriesDescription d;
    d.layout = layout;
    d.title = "sample A";
    d.run = "run 7";
    for (std::size_t b = 0; b < bins; ++b)
        d.axis.push_back(0.5 * double(b));
    d.program = "ombrix-test";
    d.version = "1.2";
    d.notes = {{"poni", "Distance: 0.1\nWavelength: 1e-10"}, {"settings", "{\"bins\": 3}"}};
    return d;
}

std::string appendRow(SeriesWriter &w, std::size_t r, std::size_t bins)
{
    std::vector<double> intensity, sigma;
    for (std::size_t b = 0; b < bins; ++b) {
        intensity.push_back(10.0 * double(r) + double(b));
        sigma.push_back(intensity.back() / 2);
    }
    std::string source(1, 's');
    source += std::to_string(r);
    return w.append({intensity, sigma, std::int64_t(100 + r), source});
}

// What the checker script says about the file; empty when h5py finds everything in place.
QString check(const QString &file, const char *layout, std::size_t rows, std::size_t bins)
{
    QProcess python;
    // The writer may still hold the file open: a reader of a growing file reads without HDF5's lock.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HDF5_USE_FILE_LOCKING"), QStringLiteral("FALSE"));
    python.setProcessEnvironment(env);
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(OMBRIX_NEXUS_CHECK), file, QLatin1String(layout),
                                                       QString::number(rows), QString::number(bins)});
    if (!python.waitForFinished(60000))
        return QStringLiteral("checker did not finish");
    return QString::fromLocal8Bit(python.readAllStandardOutput() + python.readAllStandardError()).trimmed();
}

bool haveH5py()
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import h5py")});
    return python.waitForFinished(30000) && python.exitCode() == 0;
}

} // namespace

class TestSeriesWriter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!haveH5py())
            QSKIP("python3-h5py is not installed");
    }

    void series_readBackByH5py_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("name");
        QTest::newRow("NXcanSAS") << int(Layout::CanSas) << "cansas";
        QTest::newRow("NXdata") << int(Layout::NxData) << "nxdata";
    }
    void series_readBackByH5py()
    {
        QFETCH(int, layout);
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("series.h5"));
        constexpr std::size_t bins = 7;
        auto created = SeriesWriter::create(file.toStdString(), description(Layout(layout), bins));
        QVERIFY2(std::holds_alternative<SeriesWriter>(created),
                 std::holds_alternative<std::string>(created) ? std::get<std::string>(created).c_str() : "");
        SeriesWriter &w = std::get<SeriesWriter>(created);
        const QByteArray tag = name.toLatin1();
        // Before any row and after each, the open file holds whole rows only.
        QCOMPARE(check(file, tag.constData(), 0, bins), QString());
        for (std::size_t r = 0; r < 3; ++r) {
            QCOMPARE(appendRow(w, r, bins), std::string());
            QCOMPARE(check(file, tag.constData(), r + 1, bins), QString());
        }
        // A pattern of another length is refused and leaves the rows before it.
        const std::vector<double> shortRow(bins - 1, 1.0);
        QVERIFY(!w.append({shortRow, shortRow, 0, "x"}).empty());
        QCOMPARE(w.rows(), std::size_t(3));
        QCOMPARE(w.close(), std::string());
        QCOMPARE(check(file, tag.constData(), 3, bins), QString());
    }

    void create_refusesWhatCannotBeWritten()
    {
        QTemporaryDir dir;
        auto noFolder = SeriesWriter::create(dir.filePath(QStringLiteral("none/x.h5")).toStdString(),
                                             description(Layout::NxData, 3));
        QVERIFY(std::holds_alternative<std::string>(noFolder));
        SeriesDescription clash = description(Layout::NxData, 3);
        clash.axisName.assign(1, 'I'); // not = "I": GCC 12 at -O3 warns falsely (-Wrestrict) there
        auto clashing = SeriesWriter::create(dir.filePath(QStringLiteral("x.h5")).toStdString(), clash);
        QVERIFY(std::holds_alternative<std::string>(clashing));
        QVERIFY(QString::fromStdString(std::get<std::string>(clashing)).contains(QStringLiteral("cannot be called")));
    }
};

QTEST_GUILESS_MAIN(TestSeriesWriter)
#include "tst_serieswriter.moc"
