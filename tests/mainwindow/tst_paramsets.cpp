// The parameter sets without a window: the splitting of path lists, the Multiply rule, the merge rule, the
// output and speed options, and the member order and number types of the full WAXS and SAXS sets.
#include "paramsets.h"

#include <initializer_list>

#include <QStringList>
#include <QTest>

namespace paramsets = ombrix::paramsets;
using ombrix::Json;

namespace {

// Returns the keys in the order in which the object iterates them, so comparing the result with
// names() checks the order of the members as well as their presence. A key that is missing, added
// or moved makes the comparison fail.
QStringList keysOf(const Json &set)
{
    QStringList keys;
    for (const auto &[key, value] : set.items())
        keys.append(QString::fromStdString(key));
    return keys;
}

// Builds the expected side of a keysOf() comparison from plain literals. The keys are read as
// Latin-1, which is enough for the ASCII names used here.
QStringList names(std::initializer_list<const char *> keys)
{
    QStringList list;
    for (const char *key : keys)
        list.append(QLatin1String(key));
    return list;
}

// Comparing the wire text instead of the values keeps number types visible: an integer gives "1"
// and a float "1.0", which a numeric comparison could take as equal. Strings keep their quotes in
// this text.
QString line(const Json &value)
{
    return QString::fromStdString(ombrix::wire::toJsonText(value));
}

// What the option dialogs hold with their defaults.
const Json kServerOptions = {{"polarization", -2}, {"threads", 0},       {"bins", 0},
                             {"abins", 0},         {"solidangle", true}, {"qelsin", false},
                             {"double", false},    {"i_cake", false},    {"i_azimuth", false}};
// The calibration is written as 1000000.0 to make it a float, while concentration and thickness
// are integers. The SAXS order test relies on this when it expects "0" for one and "1000000.0" for
// the other.
const Json kSaxsOptions = {{"concentration", 0}, {"thickness", 1}, {"calibration", 1000000.0}};
// The lists are explicit empty arrays, so they have the type that filled lists would have. These
// five keys close both full sets, in this order.
const Json kDarkOptions = {{"darkSample", Json::array()},
                           {"darkBackground", Json::array()},
                           {"flood", ""},
                           {"spline", ""},
                           {"incidence", false}};

// The remaining fields keep the defaults of SharedFields. The struct is returned by value, so a
// test can change its copy without touching another test.
paramsets::SharedFields marvekInQ()
{
    paramsets::SharedFields shared;
    shared.beamline = QStringLiteral("Marvek");
    shared.units = QStringLiteral("q");
    return shared;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot with the same name without that ending.
class TestParamSets : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs the text of a field with the JSON list expected on the wire.
    void pathList_splitsAtSemicolons_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QStringLiteral("[]");
        QTest::newRow("one") << QStringLiteral("/d/a.edf") << QStringLiteral(R"(["/d/a.edf"])");
        QTest::newRow("semicolon and blank")
            << QStringLiteral("a.edf; b.edf") << QStringLiteral(R"(["a.edf", "b.edf"])");
        // Splitting "a.edf;;b.edf;" gives four parts, "a.edf", "", "b.edf" and "". The two empty
        // ones have to vanish, or the list would name files that do not exist.
        QTest::newRow("two semicolons and a trailing one")
            << QStringLiteral("a.edf;;b.edf;") << QStringLiteral(R"(["a.edf", "b.edf"])");
        // The middle part holds two blanks and no name. It counts as empty once it is trimmed, so
        // the list has two entries and not three.
        QTest::newRow("blanks between separators")
            << QStringLiteral("a.edf;  ;b.edf") << QStringLiteral(R"(["a.edf", "b.edf"])");
        QTest::newRow("only blanks") << QStringLiteral(" \t ") << QStringLiteral("[]");
        // Trimming affects the ends of a path alone. The blank inside "/d/a b.edf" belongs to the
        // name and has to survive, which rules out splitting at white space.
        QTest::newRow("surrounding white space")
            << QStringLiteral("\t/d/a b.edf \n") << QStringLiteral(R"(["/d/a b.edf"])");
        QTest::newRow("only separators") << QStringLiteral(";;;") << QStringLiteral("[]");
    }
    void pathList_splitsAtSemicolons()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(line(paramsets::pathList(text)), expected);
    }

    // The rule has three outcomes: an empty text gives the integer 1, a complete number gives a
    // float, and everything else in these rows gives no value.
    void multiplyCalibration_readsCompleteNumbersOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: not a number
        // The default is the integer 1, written "1", whereas a typed whole number becomes a float,
        // as "2" turning into "2.0" in the next row shows. Parsing a default text "1" would give
        // "1.0" and change the request.
        QTest::newRow("empty gives the integer 1") << QString() << QStringLiteral("1");
        QTest::newRow("whole number gives a float") << QStringLiteral("2") << QStringLiteral("2.0");
        QTest::newRow("decimal") << QStringLiteral("0.99") << QStringLiteral("0.99");
        QTest::newRow("exponent") << QStringLiteral("1e-5") << QStringLiteral("1e-05");
        QTest::newRow("negative") << QStringLiteral("-3.5") << QStringLiteral("-3.5");
        // Blanks around a number are accepted, but a text of nothing but blanks, further down, is
        // refused. It is not treated like the empty text, which stands for 1.
        QTest::newRow("blanks around") << QStringLiteral(" 4 ") << QStringLiteral("4.0");
        QTest::newRow("lone minus") << QStringLiteral("-") << QString();
        QTest::newRow("lone point") << QStringLiteral(".") << QString();
        QTest::newRow("unfinished exponent") << QStringLiteral("1e") << QString();
        // A comma is refused both as a decimal sign and between groups. Reading "1,5" up to the
        // comma would silently give 1, and "1,000" could end up as 1 or 1000.
        QTest::newRow("decimal comma") << QStringLiteral("1,5") << QString();
        QTest::newRow("group separator") << QStringLiteral("1,000") << QString();
        QTest::newRow("blank") << QStringLiteral("  ") << QString();
        // 1e400 lies beyond the range of a double, which ends near 1.8e308. It has to be refused
        // instead of becoming infinity, for which JSON has no number.
        QTest::newRow("too large") << QStringLiteral("1e400") << QString();
        QTest::newRow("infinity") << QStringLiteral("inf") << QString();
        QTest::newRow("not a number") << QStringLiteral("nan") << QString();
    }
    void multiplyCalibration_readsCompleteNumbersOnly()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const std::optional<Json> calibration = paramsets::multiplyCalibration(text);
        // A missing value is turned into an empty string to match the empty expectation. The two
        // cases cannot be mixed up, since the text of a number has at least one character.
        QCOMPARE(calibration ? line(*calibration) : QString(), expected);
    }

    void merge_replacesInPlaceAndAppendsNewKeys()
    {
        Json set = {{"a", 1}, {"b", "x"}, {"c", nullptr}};
        // The second set names "d" first, yet "d" lands at the end because it is the new key. "a"
        // and "c" keep the first and third place and take the new values, even where the type
        // changes, as from 1 to 2.5, and "b" is untouched.
        paramsets::merge(set, Json{{"d", true}, {"a", 2.5}, {"c", Json::array({1, 2})}});
        QCOMPARE(line(set), QStringLiteral(R"({"a": 2.5, "b": "x", "c": [1, 2], "d": true})"));
    }

    // The columns are the state of the speed box, whether the super speed box is enabled, and
    // whether that box is ticked. Super speed counts when the last two are both true.
    void speedSet_countsSuperSpeedOnlyWhileEnabled_data()
    {
        QTest::addColumn<bool>("speed");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("expected");
        QTest::newRow("off") << false << false << false << QStringLiteral(R"({"speed": false, "sspeed": false})");
        // A tick that remains on a disabled box must not reach the server, so this row gives the
        // same set as the one with everything off.
        QTest::newRow("ticked but disabled")
            << false << false << true << QStringLiteral(R"({"speed": false, "sspeed": false})");
        QTest::newRow("speed") << true << true << false << QStringLiteral(R"({"speed": true, "sspeed": false})");
        QTest::newRow("super speed") << true << true << true << QStringLiteral(R"({"speed": true, "sspeed": true})");
    }
    void speedSet_countsSuperSpeedOnlyWhileEnabled()
    {
        QFETCH(bool, speed);
        QFETCH(bool, enabled);
        QFETCH(bool, ticked);
        QFETCH(QString, expected);
        paramsets::SharedFields shared;
        shared.speed = speed;
        shared.sspeedEnabled = enabled;
        shared.sspeedTicked = ticked;
        QCOMPARE(line(paramsets::speedSet(shared)), expected);
        // The stop set takes no fields, so its text is the same for every row.
        QCOMPARE(line(paramsets::stopSet()), QStringLiteral(R"({"stop": 1})"));
    }

    void commonParams_areTheSharedKeysThenTheServerOptions()
    {
        paramsets::SharedFields shared = marvekInQ();
        shared.speed = true;
        // The box is enabled here but its tick stays at the default. The check of "sspeed" below
        // thus shows that enabling alone does not switch super speed on.
        shared.sspeedEnabled = true;
        const Json common = paramsets::commonParams(shared, kServerOptions);
        // The four shared keys come first, followed by the nine server options in the order of
        // kServerOptions.
        QCOMPARE(keysOf(common), names({"beamline", "units", "speed", "sspeed", "polarization", "threads", "bins",
                                        "abins", "solidangle", "qelsin", "double", "i_cake", "i_azimuth"}));
        QCOMPARE(line(common.at("speed")), QStringLiteral("true"));
        QCOMPARE(line(common.at("sspeed")), QStringLiteral("false"));
    }

    // One tick state is applied to all three options. The texts for ext and subdir are the same in
    // each row, so a difference in the result comes from the ticks or from the multicolumn name.
    void outputOptions_followTheirTicks_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("multicolumn");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("subdir");
        QTest::addColumn<QString>("multicolumnName");
        QTest::newRow("unticked fields are ignored")
            << false << QStringLiteral("m.out") << QString() << QString() << QString();
        QTest::newRow("ticked fields") << true << QStringLiteral("m.out") << QStringLiteral("dat")
                                       << QStringLiteral("out") << QStringLiteral("m.out");
        // A ticked multicolumn option with an empty name falls back to "allfiles.out". An unticked
        // one gives an empty name instead, as the first row shows.
        QTest::newRow("empty multicolumn name")
            << true << QString() << QStringLiteral("dat") << QStringLiteral("out") << QStringLiteral("allfiles.out");
    }
    void outputOptions_followTheirTicks()
    {
        QFETCH(bool, ticked);
        QFETCH(QString, multicolumn);
        QFETCH(QString, ext);
        QFETCH(QString, subdir);
        QFETCH(QString, multicolumnName);
        paramsets::SharedFields shared = marvekInQ();
        shared.extTicked = shared.subdirTicked = shared.multiTicked = ticked;
        shared.ext = QStringLiteral("dat");
        shared.subdir = QStringLiteral("out");
        shared.multicolumn = multicolumn;
        // Both kinds of set are built from the same shared fields, since the output options have
        // to come out alike in both. The empty braces stand for default tab and WAXS fields.
        for (const Json &set : {paramsets::waxsParams(1, {}, {}, shared, kServerOptions, kDarkOptions),
                                paramsets::saxsParams(1, {}, shared, kServerOptions, kSaxsOptions, kDarkOptions)}) {
            QCOMPARE(QString::fromStdString(set.at("ext").get<std::string>()), ext);
            QCOMPARE(QString::fromStdString(set.at("subdir").get<std::string>()), subdir);
            QCOMPARE(QString::fromStdString(set.at("multicolumnName").get<std::string>()), multicolumnName);
        }
    }

    void waxsParams_haveTheWaxsOrderAndTypes()
    {
        paramsets::TabFields tab;
        tab.path = QStringLiteral("/data/w");
        // The start of the range stays at its default of 0.0, so the azimuth pair is expected as
        // [0.0, 360.0].
        tab.aziStop = 360.0;
        paramsets::WaxsFields waxs;
        waxs.normalization = QStringLiteral("Monitor");
        const Json set = paramsets::waxsParams(1, tab, waxs, marvekInQ(), kServerOptions, kDarkOptions);
        // The order is made of four blocks: 19 keys of the run itself, from "path" to "normrange",
        // then the 4 shared keys, the 9 server options and the 5 dark options. A key inserted into
        // one block shifts all that follow.
        QCOMPARE(keysOf(set), names({"path",     "run",         "poni",          "bkgCoef",        "backgroundFiles",
                                     "maskFile", "calibration", "ext",           "subdir",         "multicolumnName",
                                     "save",     "detector",    "azimuth",       "azimuthSlices",  "azimuthChecked",
                                     "radial",   "useRadial",   "normalization", "normrange",      "beamline",
                                     "units",    "speed",       "sspeed",        "polarization",   "threads",
                                     "bins",     "abins",       "solidangle",    "qelsin",         "double",
                                     "i_cake",   "i_azimuth",   "darkSample",    "darkBackground", "flood",
                                     "spline",   "incidence"}));
        // Integers and floats are told apart on the wire: box values are floats even when whole.
        QCOMPARE(line(set.at("run")), QStringLiteral("1"));
        QCOMPARE(line(set.at("bkgCoef")), QStringLiteral("0.0"));
        // Multiply is empty in these fields, so the calibration is the integer 1 and not 1.0.
        QCOMPARE(line(set.at("calibration")), QStringLiteral("1"));
        QCOMPARE(line(set.at("azimuth")), QStringLiteral("[0.0, 360.0]"));
        QCOMPARE(line(set.at("normrange")), QStringLiteral("[0.0, 0.0]"));
        // The option values pass through with their own type: -2 was an integer in kServerOptions
        // and stays one.
        QCOMPARE(line(set.at("polarization")), QStringLiteral("-2"));
    }

    // For "1e" multiplyCalibration() has no value to give. The priming set, with run 0, still
    // needs a calibration and gets the integer 1 in its place.
    void waxsParams_primingTakesOneForAMultiplyThatIsNoNumber()
    {
        paramsets::WaxsFields waxs;
        waxs.multiply = QStringLiteral("1e");
        const Json set = paramsets::waxsParams(0, {}, waxs, marvekInQ(), kServerOptions, kDarkOptions);
        QCOMPARE(line(set.at("run")), QStringLiteral("0"));
        QCOMPARE(line(set.at("calibration")), QStringLiteral("1"));
    }

    void saxsParams_haveTheSaxsOrderAndFixedNormalization()
    {
        paramsets::TabFields tab;
        tab.detector = QStringLiteral("Pilatus");
        const Json set = paramsets::saxsParams(0, tab, marvekInQ(), kServerOptions, kSaxsOptions, kDarkOptions);
        // This order differs from the WAXS one in more than its length: "azimuth" moves up before
        // "maskFile", "backgroundFiles" follows the mask, and "calibration" sits behind
        // "thickness" because it arrives with the SAXS options.
        QCOMPARE(keysOf(set), names({"path",
                                     "run",
                                     "poni",
                                     "bkgCoef",
                                     "azimuth",
                                     "maskFile",
                                     "backgroundFiles",
                                     "ext",
                                     "subdir",
                                     "multicolumnName",
                                     "save",
                                     "detector",
                                     "azimuthSlices",
                                     "azimuthChecked",
                                     "radial",
                                     "useRadial",
                                     "normalization",
                                     "normrange",
                                     "beamline",
                                     "units",
                                     "speed",
                                     "sspeed",
                                     "polarization",
                                     "threads",
                                     "bins",
                                     "abins",
                                     "solidangle",
                                     "qelsin",
                                     "double",
                                     "i_cake",
                                     "i_azimuth",
                                     "concentration",
                                     "thickness",
                                     "calibration",
                                     "darkSample",
                                     "darkBackground",
                                     "flood",
                                     "spline",
                                     "incidence"}));
        QCOMPARE(line(set.at("run")), QStringLiteral("0"));
        // No normalization is passed in: saxsParams() takes no WaxsFields. The name is fixed to
        // "Monitor", and the range consists of two nulls where the WAXS set has floats.
        QCOMPARE(line(set.at("normalization")), QStringLiteral(R"("Monitor")"));
        QCOMPARE(line(set.at("normrange")), QStringLiteral("[null, null]"));
        QCOMPARE(line(set.at("concentration")), QStringLiteral("0"));
        QCOMPARE(line(set.at("calibration")), QStringLiteral("1000000.0"));
    }
};

// This main creates a QCoreApplication without any GUI, which is enough because no widget is built
// here. The moc include below is needed because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestParamSets)
#include "tst_paramsets.moc"
