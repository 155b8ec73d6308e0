// Fit2D distortion splines: the displacements against pyFAI's Spline (inside and outside the knot span), texts
// that must read alike, and damaged files that must give an error text.
#include "pyfaireference.h"
#include "spline.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <QTest>

using namespace ombrix::integrate;
using nlohmann::json;

namespace {

// Reads in binary mode so that the line ends reach the parser, and the text edits below,
// unchanged.
std::string fixtureText()
{
    std::ifstream in(test::dataFile("distortion.spline"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// For texts that must parse. A failure ends the program with the parser's message; the tests of
// damaged texts call parseSpline themselves to look at the error.
Spline parsed(const std::string &text)
{
    auto spline = parseSpline(text);
    if (auto *error = std::get_if<std::string>(&spline))
        qFatal("%s", error->c_str());
    return std::get<Spline>(spline);
}

// Changes the first occurrence and leaves the caller's text as it was. A pattern that is not found
// is fatal, because the row would otherwise test the unchanged fixture.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        qFatal("fixture lacks \"%s\"", from.c_str());
    return text.replace(at, from.size(), to);
}

// Exact comparison is right here: the same digits must give the same doubles, whatever the line
// ends or titles around them.
bool sameSurface(const SplineSurface &a, const SplineSurface &b)
{
    return a.knotsX == b.knotsX && a.knotsY == b.knotsY && a.coeff == b.coeff;
}

} // namespace

class TestSpline : public QObject
{
    Q_OBJECT
private slots:
    void displacement_matchesPyfai()
    {
        if (!test::PyfaiReference::available())
            QSKIP("pyFAI is not installed");
        // Pixel centres and corners, points between knots, and points outside the span (-3, 104) where FITPACK
        // takes the edge value.
        const std::vector<double> xs = {-3.0, 0.0, 0.5, 1.0, 12.25, 13.0, 49.5, 50.0, 77.7, 99.5, 100.0, 104.0};
        // Ten values against twelve in xs, so a result with the axes exchanged has the shape {12,
        // 10} and fails the shape check.
        const std::vector<double> ys = {-1.0, 0.0, 0.5, 3.5, 25.0, 38.2, 62.5, 99.0, 100.0, 101.5};
        std::string error;
        // The extra pair of braces makes "splines" a JSON array holding one object. That object
        // has index 0, hence the names "spline0_dx" and "spline0_dy" below.
        const auto reference = test::PyfaiReference::run(
            {{"splines", {{{"spline", test::dataFile("distortion.spline")}, {"xs", xs}, {"ys", ys}}}}}, &error);
        QVERIFY2(reference, error.c_str());

        const Spline spline = parsed(fixtureText());
        for (const auto &[name, surface] : {std::pair{"dx", &spline.xDisplacement}, {"dy", &spline.yDisplacement}}) {
            std::vector<std::size_t> shape;
            const std::vector<double> expected = reference->array(std::string("spline0_") + name, &shape);
            // Rows follow y and columns follow x. The comparison below goes element by element, so
            // evaluateGrid has to return its values in the same layout.
            QCOMPARE(shape, (std::vector<std::size_t>{ys.size(), xs.size()}));
            const std::vector<double> actual = evaluateGrid(*surface, xs, ys);
            double worst = 0.0;
            for (std::size_t k = 0; k < expected.size(); ++k)
                worst = std::max(worst, std::abs(actual[k] - expected[k]));
            // pyFAI evaluates in single precision; displacements here reach 0.9 pixel.
            QVERIFY2(worst < 2e-6, (std::string(name) + " differs by " + std::to_string(worst) + " pixel").c_str());
        }
    }

    void equivalentTexts_readAlike_data()
    {
        QTest::addColumn<QString>("text");
        const std::string original = fixtureText();
        std::string crlf;
        // Writes two characters for each line feed and copies the rest, as if the file had been
        // saved with Windows line ends.
        for (char c : original)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        QTest::newRow("CR LF line ends") << QString::fromStdString(crlf);
        // Besides the case of both titles, this puts blanks around the second one, so a title need
        // not start its line.
        QTest::newRow("lower-case titles") << QString::fromStdString(
            replaced(replaced(original, "VALID REGION", "valid region"), "X-DISTORTION", "  x-distortion  "));
        // The sign takes the place of the leading blank, so the field keeps its width of 14
        // characters.
        QTest::newRow("plus sign, spaces in a field")
            << QString::fromStdString(replaced(original, " 2.5000000E+00", "+2.5000000E+00"));
        // The position of the last character that is not a line feed, plus one, is the length to
        // keep: "ab\n\n" gives 1 + 1 = 2, which leaves "ab".
        QTest::newRow("no final line end")
            << QString::fromStdString(original.substr(0, original.find_last_not_of('\n') + 1));
        // The parser has to look for the region title instead of expecting it on the first line.
        QTest::newRow("comment line before") << QString::fromStdString("written by a test\n" + original);
    }
    void equivalentTexts_readAlike()
    {
        QFETCH(QString, text);
        const Spline expected = parsed(fixtureText());
        const Spline actual = parsed(text.toStdString());
        QCOMPARE(actual.xmax, expected.xmax);
        QCOMPARE(actual.ymax, expected.ymax);
        QCOMPARE(actual.gridSpacing, expected.gridSpacing);
        // The pixel sizes are checked against literal numbers, since a parser that exchanged X and
        // Y would do so in both texts and the comparisons with expected would still agree.
        QCOMPARE(actual.pixelSizeX, 120.0);
        QCOMPARE(actual.pixelSizeY, 100.0);
        QVERIFY(sameSurface(actual.xDisplacement, expected.xDisplacement));
        QVERIFY(sameSurface(actual.yDisplacement, expected.yDisplacement));
    }

    // Each row pairs a text with a part of the message it must give, so a text that is refused for
    // another reason than the intended one fails too.
    void damagedText_givesErrorText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("mentions");
        const std::string original = fixtureText();
        // The cuts below are counted from the start of this title, which is 12 characters long:
        // adding 13 keeps the title and one character after it.
        const std::size_t yPart = original.find("Y-DISTORTION");
        QTest::newRow("empty") << ""
                               << "VALID REGION";
        QTest::newRow("not a spline") << "P1\n3 2\n1 0 1 0 1 0\n"
                                      << "not a Fit2D spline";
        QTest::newRow("cut in the coefficients")
            << QString::fromStdString(original.substr(0, yPart + 600)) << "Y-DISTORTION: expected";
        QTest::newRow("cut after a title")
            << QString::fromStdString(original.substr(0, yPart + 13)) << "knot counts are missing";
        QTest::newRow("no Y part") << QString::fromStdString(original.substr(0, yPart - 2)) << "Y-DISTORTION";
        // The field begins with a readable 5.00, so a reader that stopped at the first odd
        // character would accept it. The whole field has to be a number.
        QTest::newRow("junk number") << QString::fromStdString(replaced(original, " 5.0000000E+01", " 5.00x0000E+01"))
                                     << "not a number";
        // Common number readers accept "nan", so it has to be refused explicitly. The blanks keep
        // the field 14 characters wide.
        QTest::newRow("NaN coefficient") << QString::fromStdString(
                                                replaced(original, "-1.0061492E-01", "           nan"))
                                         << "not a number";
        // The value fits a double but lies above the largest float, about 3.4E+38.
        QTest::newRow("beyond single precision")
            << QString::fromStdString(replaced(original, "-1.0061492E-01", "-1.0061492E+39")) << "single precision";
        // As a hexadecimal float this is 1 * 2^1 = 2, which strtod would accept.
        QTest::newRow("hexadecimal") << QString::fromStdString(replaced(original, " 2.5000000E+00", "        0x1p+1"))
                                     << "grid spacing";
        QTest::newRow("short region line")
            << QString::fromStdString(replaced(original, " 1.0000000E+02 1.0000000E+02\n", " 1.0000000E+02\n"))
            << "valid region";
        QTest::newRow("one knot count") << QString::fromStdString(replaced(original, "     9    15", "     9"))
                                        << "two whole numbers";
        QTest::newRow("three knot counts")
            << QString::fromStdString(replaced(original, "     9    15", "     9    15     2")) << "two whole numbers";
        QTest::newRow("negative knot count")
            << QString::fromStdString(replaced(original, "     9    15", "    -9    15")) << "two whole numbers";
        // With cubic splines, 9 and 15 knots need 9 + 15 + 5 * 11 = 79 numbers, while 9 and 16
        // need 9 + 16 + 5 * 12 = 85. The counts are valid by themselves, but the text is six
        // numbers short.
        QTest::newRow("knot counts too large for the numbers")
            << QString::fromStdString(replaced(original, "     9    15", "     9    16")) << "expected";
        // Twenty nines exceed the largest 64-bit integer, about 1.8E+19, so the conversion itself
        // must report the overflow before a size is computed from it.
        QTest::newRow("huge knot counts")
            << QString::fromStdString(replaced(original, "     9    15", "99999999999999999999    15"))
            << "two whole numbers";
        // A cubic needs four knots at either end, 8 in all, so 7 is the first count to be refused.
        QTest::newRow("too few knots for a cubic")
            << QString::fromStdString(replaced(original, "     9    15", "     7    15")) << "at least 8 knots";
        // Puts 150 in front of 100. The line feed in the pattern picks a place where the two knots
        // stand on lines of their own.
        QTest::newRow("knots out of order")
            << QString::fromStdString(
                   replaced(original, " 5.0000000E+01\n 1.0000000E+02", " 1.5000000E+02\n 1.0000000E+02"))
            << "ascending";
        QTest::newRow("zero pixel size") << QString::fromStdString(
                                                replaced(original, " 1.2000000E+02", " 0.0000000E+00"))
                                         << "pixel sizes";
        // 1E+99 is a finite double, so it passes as a number and has to be caught by a limit on
        // the region.
        QTest::newRow("huge region") << QString::fromStdString(replaced(original, " 1.0000000E+02 1.0000000E+02\n",
                                                                        " 1.0000000E+99 1.0000000E+02\n"))
                                     << "valid region";
    }
    void damagedText_givesErrorText()
    {
        QFETCH(QString, text);
        QFETCH(QString, mentions);
        const auto spline = parseSpline(text.toStdString());
        // Must come first: std::get on the next line throws if the text was parsed into a Spline.
        QVERIFY(std::holds_alternative<std::string>(spline));
        QVERIFY2(std::get<std::string>(spline).find(mentions.toStdString()) != std::string::npos,
                 std::get<std::string>(spline).c_str());
    }
};

// Runs the slots without a GUI. Each data row counts as a test of its own, so one failing text
// does not hide the others.
QTEST_GUILESS_MAIN(TestSpline)
#include "tst_spline.moc"
