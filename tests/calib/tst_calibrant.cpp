// Calibrants: the d-spacings computed from lattices against pyFAI's calibrant files, and the reading of a
// user's file of d-spacings.
#include "calibrant.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <QTest>

using namespace ombrix::calib;

namespace {

// The reference goes through parseDSpacings as well. A file that is missing or refused gives an
// empty list, which the caller has to reject, since comparing with no lines would pass.
std::vector<double> pyfaiDSpacings(const std::string &file)
{
    std::ifstream in(std::string(OMBRIX_PYFAI_CALIBRANTS) + "/" + file);
    std::ostringstream text;
    text << in.rdbuf();
    const auto parsed = parseDSpacings(text.str(), file);
    return std::holds_alternative<Calibrant>(parsed) ? std::get<Calibrant>(parsed).dSpacings : std::vector<double>{};
}

// The tolerance is relative, two millionths of d: at 4 A two values may differ by 8e-6 A.
bool contains(const std::vector<double> &list, double d)
{
    for (double v : list)
        if (std::fabs(v - d) <= 2e-6 * d)
            return true;
    return false;
}

} // namespace

class TestCalibrant : public QObject
{
    Q_OBJECT

private slots:
    // pyFAI lists every reflection of the cubic standards and of silver behenate, but only a selection of the
    // observed lines of the others, some of which their space group forbids (a glide or screw axis); those
    // are named here and must stay out.
    void tableAgreesWithPyfai_data()
    {
        QTest::addColumn<QByteArray>("name");
        // A complete row is compared in both directions; the others only require that pyFAI's
        // lines, apart from the forbidden ones, are among the computed ones.
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QList<double>>("forbidden");
        const QList<QByteArray> complete = {"AgBh",       "LaB6",       "LaB6_SRM660a", "LaB6_SRM660b", "LaB6_SRM660c",
                                            "CeO2",       "Si",         "Si_SRM640",    "Si_SRM640a",   "Si_SRM640b",
                                            "Si_SRM640c", "Si_SRM640d", "Si_SRM640e",   "Au",           "Pt",
                                            "Ni",         "NaCl"};
        for (const QByteArray &name : complete)
            QTest::newRow(name.constData()) << name << true << QList<double>{};
        QTest::newRow("alpha_Al2O3") << QByteArray("alpha_Al2O3") << false << QList<double>{1.37858858};
        QTest::newRow("Cr2O3") << QByteArray("Cr2O3") << false << QList<double>{};
        QTest::newRow("ZnO") << QByteArray("ZnO") << false << QList<double>{1.041306};
        QTest::newRow("quartz") << QByteArray("quartz") << false << QList<double>{};
        QTest::newRow("TiO2 (rutile)") << QByteArray("TiO2") << false << QList<double>{1.07065805, 1.06398577};
    }
    void tableAgreesWithPyfai()
    {
        if (std::string(OMBRIX_PYFAI_CALIBRANTS).empty())
            QSKIP("pyFAI is not installed");
        QFETCH(QByteArray, name);
        QFETCH(bool, complete);
        QFETCH(QList<double>, forbidden);
        constexpr double dMin = 1.0;
        const auto made = namedCalibrant(name.toStdString(), dMin);
        const std::string file = name.toStdString() + ".D";
        QVERIFY(std::holds_alternative<Calibrant>(made));
        const std::vector<double> ours = std::get<Calibrant>(made).dSpacings;
        const std::vector<double> reference = pyfaiDSpacings(file);
        QVERIFY(!reference.empty());
        // The margin leaves out lines right at the cut-off, where rounding in the file decides on
        // which side they fall: 1.00005 A is skipped, 1.0002 A is required. contains() on the
        // QList compares exactly, so the forbidden values must carry the same digits as pyFAI's
        // files.
        for (double d : reference)
            if (d >= dMin * 1.0001 && !forbidden.contains(d))
                QVERIFY2(contains(ours, d), qPrintable(QStringLiteral("pyFAI's %1 A is missing").arg(d)));
        for (double d : forbidden)
            QVERIFY2(!contains(ours, d), qPrintable(QStringLiteral("%1 A is forbidden").arg(d)));
        // The other direction. Computed lines may go on below the shortest one pyFAI lists, which
        // is the last element because parseDSpacings sorts from large to small.
        if (complete)
            for (double d : ours)
                QVERIFY2(contains(reference, d) || d < reference.back(),
                         qPrintable(QStringLiteral("%1 A is not in pyFAI's list").arg(d)));
    }

    // Anatase is not among pyFAI's files: its strongest lines as powder diffraction databases give them
    // (101, 103, 004, 112, 200), and no 002.
    void anatase()
    {
        const auto made = namedCalibrant("anatase", 1.5);
        QVERIFY(std::holds_alternative<Calibrant>(made));
        const std::vector<double> d = std::get<Calibrant>(made).dSpacings;
        QVERIFY(d.size() >= 5);
        // Compared by position, so an extra line shifts the others and fails the test. A 002 line
        // would lie at twice the spacing of 004, about 4.76 A, and take the first place.
        const double expected[] = {3.516, 2.431, 2.378, 2.332, 1.892};
        for (int i = 0; i < 5; ++i)
            QVERIFY2(std::fabs(d[std::size_t(i)] - expected[i]) < 0.003,
                     qPrintable(QString::number(d[std::size_t(i)])));
    }

    // A non-empty `error` is a part the message must contain; an empty one means that the text
    // must be accepted.
    void userFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<double>>("expected");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("comments, blank lines, CR LF")
            << QByteArray("# Calibrant: LaB6\n4.1568 # (1, 0, 0) 6\n\n  2.9393\r\n") << QList<double>{4.1568, 2.9393}
            << QByteArray("");
        QTest::newRow("columns after the first") << QByteArray("14.7269   #  2 0 0\n5.2119 3 1 0 3035.68\n")
                                                 << QList<double>{14.7269, 5.2119} << QByteArray("");
        QTest::newRow("sorted, duplicates once")
            << QByteArray("1\n3\n2\n3\n") << QList<double>{3, 2, 1} << QByteArray("");
        QTest::newRow("text") << QByteArray("# x\nabc\n") << QList<double>{} << QByteArray("line 2");
        QTest::newRow("negative") << QByteArray("2.0\n-1\n") << QList<double>{} << QByteArray("line 2");
        // 1e400 is beyond the largest double, about 1.8e308.
        QTest::newRow("infinite") << QByteArray("1e400\n") << QList<double>{} << QByteArray("line 1");
        // Reading a number could stop at the A and give 2.5; the whole word has to be refused
        // instead.
        QTest::newRow("number glued to text") << QByteArray("2.5A\n") << QList<double>{} << QByteArray("line 1");
        QTest::newRow("only comments") << QByteArray("# nothing\n\n") << QList<double>{} << QByteArray("no d-spacing");
    }
    void userFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<double>, expected);
        QFETCH(QByteArray, error);
        const auto parsed = parseDSpacings(text.toStdString(), "user");
        // The expected list is not looked at for a refused text, so those rows leave it empty.
        if (!error.isEmpty()) {
            QVERIFY(std::holds_alternative<std::string>(parsed));
            QVERIFY2(std::get<std::string>(parsed).find(error.toStdString()) != std::string::npos,
                     std::get<std::string>(parsed).c_str());
            return;
        }
        QVERIFY(std::holds_alternative<Calibrant>(parsed));
        // The lists are compared in order, which also checks the sorting and the removal of
        // duplicates: 1, 3, 2, 3 must come back as 3, 2, 1.
        QCOMPARE(
            QList<double>(std::get<Calibrant>(parsed).dSpacings.begin(), std::get<Calibrant>(parsed).dSpacings.end()),
            expected);
    }

    void namesAndFiles()
    {
        QVERIFY(std::holds_alternative<Calibrant>(loadCalibrant("lab6", 1.0))); // names without regard to case
        const auto unknown = loadCalibrant("Unobtainium", 1.0);
        QVERIFY(std::holds_alternative<std::string>(unknown));
        QVERIFY(std::get<std::string>(unknown).find("Unobtainium") != std::string::npos);
        // By Bragg's law the sine of theta is the wavelength over 2d, with d in angstrom and the
        // wavelength in metres: 3 / 2 = 1.5 has no angle. The next line has 2 / 2 = 1, so theta is
        // 90 degrees and two theta is pi, the last valid angle.
        QVERIFY(std::isnan(twoThetaOf(1.0, 3e-10))); // beyond backscattering
        QCOMPARE(twoThetaOf(1.0, 2e-10), M_PI);
    }
};

QTEST_GUILESS_MAIN(TestCalibrant)
#include "tst_calibrant.moc"
