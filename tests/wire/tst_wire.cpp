// The line format of the server link, checked byte for byte against lines that Python's json.dumps wrote.
#include "wire.h"

#include <cmath>
#include <limits>

#include <QFile>
#include <QTest>

using namespace ombrix;
using namespace ombrix::wire;

namespace {

// A fixture that can't be read gives an empty string, which the comparisons with encoded lines
// then report as a difference.
std::string readFixture(const QString &name)
{
    QFile file(QStringLiteral(OMBRIX_TEST_DATA "/wire/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Removes the line end only when both bytes are there. The size test comes first because size() -
// 2 would wrap around for a shorter string.
std::string withoutLineEnd(std::string line)
{
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
        line.resize(line.size() - 2);
    return line;
}

// Takes out the lines that are complete so far. An unfinished tail stays in the splitter and is
// continued by the next append.
std::vector<std::string> splitAll(LineSplitter &splitter)
{
    std::vector<std::string> lines;
    std::string line;
    while (splitter.nextLine(line))
        lines.push_back(line);
    return lines;
}

// Arrays inside each other, for example "[[]]" for a depth of 2.
std::string nested(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

} // namespace

// Lets these types be used as columns of the data tables and be read back with QFETCH.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)

class TestWire : public QObject
{
    Q_OBJECT
private slots:
    void encodeLine_firstRequestIs34BytesWithCrLf()
    {
        // Members must be written in the order they were added: sorted by name, runLocally would
        // come before state and the bytes would differ.
        Json request = Json::object();
        request["state"] = 1;
        request["runLocally"] = true;
        const std::string line = encodeLine(request);
        QCOMPARE(line, readFixture(QStringLiteral("first_request.jsonl")));
        // The object has 32 characters, with a space after each colon and comma, and the CR and LF
        // make 34.
        QCOMPARE(line.size(), std::size_t(34));
    }

    void encodeLine_parameterSetMatchesPython()
    {
        Json p = Json::object();
        // Holds a two-byte character, a four-byte one that JSON has to escape as a surrogate pair,
        // and a quote and a backslash that need escapes of their own.
        p["path"] = "/data/r\xc3\xa9sultats/\xf0\x9f\x98\x80 run \"7\"\\";
        p["run"] = 1;
        // A float with a whole value must keep its ".0", unlike the integer 1 in the member before
        // it.
        p["bkgCoef"] = 1.0;
        p["backgroundFiles"] = Json::array({"/a b/c.edf", "", "d.edf"});
        p["calibration"] = 1000000.0;
        p["polarization"] = 0.99;
        p["small"] = 1e-05;
        p["negzero"] = -0.0;
        p["big"] = 2.5e16;
        p["e16"] = 1e16;
        p["positional"] = 123456789.123;
        p["threads"] = -2;
        p["normrange"] = Json::array({nullptr, nullptr});
        p["azimuth"] = Json::array({0.0, 360.0});
        p["nested"] = Json::array({Json::array({1, 2.5, Json::array({true, false})}), Json::object(), Json::array()});
        // After the short escapes and the control characters come U+0080, U+07FF and U+FFFF: the
        // first and last characters of two bytes and the last one of three.
        p["tabs"] = "a\tb\nc\rd\bE\fF\x01\x1f\x7f\xc2\x80\xdf\xbf\xef\xbf\xbf";
        p["empty"] = "";
        // This value doesn't fit a signed 64-bit integer, so it must be stored and written as
        // unsigned; the next member is the lowest signed one.
        p["bigint"] = std::numeric_limits<std::uint64_t>::max();
        p["minint"] = std::numeric_limits<std::int64_t>::min();
        Json message = Json::object();
        message["waxs"] = p;
        const std::string line = encodeLine(message);
        QCOMPARE(line, readFixture(QStringLiteral("params.jsonl")));
        // The whole line must be ASCII. Where char is signed, a byte such as 0xc3 is negative and
        // would pass the comparison without the cast.
        for (char c : line)
            QVERIFY(static_cast<unsigned char>(c) < 0x80);
    }

    // Reading a Python line and writing it again must give the same bytes: this checks that every float
    // is read with correct rounding, that integer and float stay apart, and that the shortest digits and
    // their layout are Python's, over two thousand values from the whole range.
    void parseThenEncode_givesPythonsBytes_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("first request") << QStringLiteral("first_request.jsonl");
        QTest::newRow("parameter set") << QStringLiteral("params.jsonl");
        QTest::newRow("floats") << QStringLiteral("floats.jsonl");
        QTest::newRow("NaN and infinities") << QStringLiteral("nonfinite_floats.jsonl");
    }
    void parseThenEncode_givesPythonsBytes()
    {
        QFETCH(QString, fixture);
        const std::string line = readFixture(fixture);
        // Stops with a clear cause when the fixture is missing, before the parser gets an empty
        // line.
        QVERIFY(!line.empty());
        const std::optional<Json> value = parseLine(withoutLineEnd(line));
        QVERIFY(value.has_value());
        // The line end was cut off for parsing, but encodeLine adds it again, so the comparison is
        // with the full fixture.
        QCOMPARE(encodeLine(*value), line);
    }

    // The rows sit on both sides of each switch between plain and exponent notation: 0.0001 stays
    // plain and 1e-05 doesn't, 1e15 stays plain and 1e16 doesn't. An exponent has at least two
    // digits and a sign, as in 1e-05 and 1e+16.
    void formatFloat_pythonRepr_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1.0 << QStringLiteral("1.0");
        QTest::newRow("shortest digits") << 0.1 << QStringLiteral("0.1");
        QTest::newRow("last positional small") << 0.0001 << QStringLiteral("0.0001");
        QTest::newRow("first exponent small") << 1e-05 << QStringLiteral("1e-05");
        QTest::newRow("last positional big") << 1e15 << QStringLiteral("1000000000000000.0");
        QTest::newRow("first exponent big") << 1e16 << QStringLiteral("1e+16");
        QTest::newRow("three-digit exponent") << 1.5e300 << QStringLiteral("1.5e+300");
        QTest::newRow("smallest subnormal") << 5e-324 << QStringLiteral("5e-324");
        QTest::newRow("negative zero") << -0.0 << QStringLiteral("-0.0");
        QTest::newRow("negative") << -2.5e-07 << QStringLiteral("-2.5e-07");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("NaN");
        QTest::newRow("-Infinity") << -std::numeric_limits<double>::infinity() << QStringLiteral("-Infinity");
    }
    // Comparing texts, not numbers, lets NaN be tested and tells -0.0 from 0.0.
    void formatFloat_pythonRepr()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(formatFloat(value)), text);
    }

    void encodeLine_invalidUtf8BecomesReplacementCharacter()
    {
        Json message = Json::object();
        // The literal is split because "\xffb" would be read as a single hex escape. 0xff can't
        // occur in UTF-8, and 0xc3 starts a two-byte character that never ends, so each becomes
        // one replacement character while a and b survive.
        message["path"] = "a\xff"
                          "b\xc3";
        QCOMPARE(toJsonText(message), std::string(R"({"path": "a\ufffdb\ufffd"})"));
    }

    void parseLine_numbersKeepTheirKind_data()
    {
        QTest::addColumn<std::string>("line");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << std::string("7") << QStringLiteral("int") << 7.0;
        QTest::newRow("negative integer") << std::string("-7") << QStringLiteral("int") << -7.0;
        QTest::newRow("float with point") << std::string("7.0") << QStringLiteral("float") << 7.0;
        QTest::newRow("float with exponent") << std::string("7e2") << QStringLiteral("float") << 700.0;
        // Too large for an integer type, so the nearest double is taken instead of refusing the
        // line.
        QTest::newRow("integer beyond 64 bits")
            << std::string("123456789012345678901234567890") << QStringLiteral("float") << 1.2345678901234568e29;
        // Far below the smallest subnormal, 5e-324, so the value rounds to zero but must keep its
        // minus sign.
        QTest::newRow("underflow") << std::string("-1e-400") << QStringLiteral("float") << -0.0;
        QTest::newRow("Infinity") << std::string("-Infinity") << QStringLiteral("float")
                                  << -std::numeric_limits<double>::infinity();
    }
    void parseLine_numbersKeepTheirKind()
    {
        QFETCH(std::string, line);
        QFETCH(QString, kind);
        QFETCH(double, value);
        const std::optional<Json> parsed = parseLine(line);
        QVERIFY(parsed.has_value());
        // Both kinds are checked, so 7 and 7.0 can't be mixed up even though their values compare
        // equal.
        QCOMPARE(parsed->is_number_float(), kind == QStringLiteral("float"));
        QCOMPARE(parsed->is_number_integer(), kind == QStringLiteral("int"));
        QCOMPARE(parsed->get<double>(), value);
        // -0.0 and 0.0 compare equal, so the sign needs a check of its own for the underflow row.
        QCOMPARE(std::signbit(parsed->get<double>()), std::signbit(value));
    }

    void parseLine_rejects_data()
    {
        QTest::addColumn<std::string>("line");
        QTest::newRow("empty line") << std::string();
        QTest::newRow("only a CR") << std::string("\r");
        QTest::newRow("truncated object") << std::string(R"({"state": 1)");
        QTest::newRow("trailing data") << std::string("{} {}");
        // The length is given because the string would otherwise end at the NUL, leaving "{}",
        // which is valid.
        QTest::newRow("data after a NUL") << std::string("{}\0{", 3);
        QTest::newRow("invalid UTF-8 byte") << std::string("{\"a\": \"\xff\"}");
        // The bytes c0 af spell "/" in two bytes where one is enough; UTF-8 allows only the
        // shortest form.
        QTest::newRow("overlong UTF-8") << std::string("{\"a\": \"\xc0\xaf\"}");
        // The bytes ed a0 80 would be U+D800, half of a surrogate pair, which UTF-8 must not
        // carry.
        QTest::newRow("UTF-8 surrogate") << std::string("{\"a\": \"\xed\xa0\x80\"}");
        // These are the first two bytes of a three-byte character, and the closing quote comes
        // where the third should be.
        QTest::newRow("truncated UTF-8") << std::string("{\"a\": \"\xe2\x82\"}");
        QTest::newRow("raw control character") << std::string("{\"a\": \"\x01\"}");
        QTest::newRow("Inf is not Python's") << std::string("[Inf]");
        QTest::newRow("-NaN is not Python's") << std::string("[-NaN]");
        QTest::newRow("single quotes") << std::string("{'a': 1}");
        // Together with the accepted nested(kMaxDepth) in parseLine_acceptsAnyValueAndLineEnds,
        // this pins the limit to the exact level.
        QTest::newRow("nesting one too deep") << nested(kMaxDepth + 1);
        // Deep enough to exhaust the stack of a parser that recursed without a limit; the line
        // must be refused and not end the program.
        QTest::newRow("very deep nesting") << nested(1000000);
        QTest::newRow("very deep objects") << std::string(200000, '{');
    }
    void parseLine_rejects()
    {
        QFETCH(std::string, line);
        QVERIFY(!parseLine(line).has_value());
    }

    void parseLine_acceptsAnyValueAndLineEnds()
    {
        // LineSplitter takes off only the line feed, so the parser has to accept the CR that is
        // left at the end.
        QCOMPARE(parseLine("{\"state\": 1}\r"), Json({{"state", 1}}));
        QCOMPARE(parseLine(" [1, \"x\"] "), Json::parse(R"([1, "x"])"));
        QCOMPARE(parseLine("\"text\""), Json("text"));
        QCOMPARE(parseLine("null"), Json(nullptr));
        QVERIFY(parseLine(nested(kMaxDepth)).has_value());
        const std::optional<Json> text = parseLine(R"(["\u00e9\ud83d\ude00\u0000"])");
        QVERIFY(text.has_value());
        // Two bytes for the first character, four for the surrogate pair and one for the NUL make
        // 7. The length keeps the NUL in the expected string.
        QCOMPARE(text->at(0).get<std::string>(), std::string("\xc3\xa9\xf0\x9f\x98\x80\0", 7));
    }

    void parseLine_repeatedMemberKeepsFirstPlaceAndLastValue()
    {
        const std::optional<Json> value = parseLine(R"({"a": 1, "b": 2, "a": 3, "c": {"x": 1, "x": [2]}})");
        QVERIFY(value.has_value());
        // The second "a" replaces the value 1 by 3 but doesn't move the member behind "b". The
        // inner object shows that the same holds at a deeper level.
        QCOMPARE(toJsonText(*value), std::string(R"({"a": 3, "b": 2, "c": {"x": [2]}})"));
    }

    // The last column counts the bytes held back after the final read: for "1\n2" and "3" the line
    // "1" is handed out, and "23" stays, which is 2.
    void lineSplitter_framing_data()
    {
        QTest::addColumn<std::vector<std::string>>("reads");
        QTest::addColumn<std::vector<std::string>>("lines");
        QTest::addColumn<std::size_t>("pending");
        using V = std::vector<std::string>;
        QTest::newRow("two lines in one read")
            << V{"{\"a\": 1}\r\n{\"b\": 2}\r\n"} << V{"{\"a\": 1}\r", "{\"b\": 2}\r"} << std::size_t(0);
        QTest::newRow("one line over three reads")
            << V{"{\"st", "ate\": ", "1}\n"} << V{"{\"state\": 1}"} << std::size_t(0);
        // An empty line is handed out like the others; it is left to parseLine to refuse it.
        QTest::newRow("LF only and an empty line") << V{"1\n\n2\n"} << V{"1", "", "2"} << std::size_t(0);
        QTest::newRow("incomplete tail is kept") << V{"1\n2", "3"} << V{"1"} << std::size_t(2);
        QTest::newRow("line feed arrives alone") << V{"abc", "\n", "d"} << V{"abc"} << std::size_t(1);
        QTest::newRow("nothing but data") << V{"", "x"} << V{} << std::size_t(1);
    }
    void lineSplitter_framing()
    {
        QFETCH(std::vector<std::string>, reads);
        QFETCH(std::vector<std::string>, lines);
        QFETCH(std::size_t, pending);
        LineSplitter splitter;
        std::vector<std::string> got;
        // Lines are taken after each read, as a socket reader would, so the splitter must carry
        // its state from one append to the next.
        for (const std::string &read : reads) {
            splitter.append(read);
            for (const std::string &line : splitAll(splitter))
                got.push_back(line);
        }
        QCOMPARE(got, lines);
        QCOMPARE(splitter.pendingBytes(), pending);
    }

    // A bounded splitter drops an over-long line up to its line feed, wherever the reads cut it, and
    // goes on with the next line; a line of exactly the bound still passes.
    void lineSplitter_overlongLineDiscarded_data()
    {
        QTest::addColumn<std::vector<std::string>>("reads");
        QTest::addColumn<std::vector<std::string>>("lines");
        using V = std::vector<std::string>;
        // With a bound of 8 bytes, "12345678" just passes and "123456789" is dropped whole, not
        // cut to 8.
        QTest::newRow("within one read") << V{"12345678\n123456789\nok\n"} << V{"12345678", "ok"};
        // The first read is still within the bound, the second makes 9 bytes. From there on
        // everything is thrown away up to the line feed in "45\nok", and "ok" starts a new line.
        QTest::newRow("over many reads") << V{"12345", "6789", "0123", "45\nok", "\n"} << V{"ok"};
        QTest::newRow("tail of an earlier read") << V{"a\n1234567", "89\n", "ok\n"} << V{"a", "ok"};
        // The line is already too long after the first read; an empty read and more data must not
        // end the discarding before the line feed comes.
        QTest::newRow("line feed in a later read") << V{"123456789", "", "abc", "\nok\n"} << V{"ok"};
    }
    void lineSplitter_overlongLineDiscarded()
    {
        QFETCH(std::vector<std::string>, reads);
        QFETCH(std::vector<std::string>, lines);
        LineSplitter splitter(8);
        std::vector<std::string> got;
        for (const std::string &read : reads) {
            splitter.append(read);
            // Before the lines are taken, the splitter may hold up to 8 old bytes and the new
            // read. Afterwards 8 is the limit again, so a line without an end can't make the
            // memory grow.
            QVERIFY(splitter.pendingBytes() <= 8 + read.size());
            for (const std::string &line : splitAll(splitter))
                got.push_back(line);
            QVERIFY(splitter.pendingBytes() <= 8);
        }
        QCOMPARE(got, lines);
    }

    void lineSplitter_clearDropsHalfLine()
    {
        LineSplitter splitter;
        splitter.append("{\"server\": {\"startedTim");
        // Without this, the next line would be joined to the half line and neither could be
        // parsed, as after a link that broke in the middle of a line.
        splitter.clear();
        QCOMPARE(splitter.pendingBytes(), std::size_t(0));
        splitter.append("{\"state\": 1}\r\n");
        std::string line;
        QVERIFY(splitter.nextLine(line));
        QCOMPARE(parseLine(line), Json({{"state", 1}}));
    }

    // Malformed lines on the stream are skipped one by one; the lines around them are read as usual.
    void lineSplitter_badLinesDoNotDisturbOthers()
    {
        LineSplitter splitter;
        // Five lines: a good object, a lone CR, an object with an invalid byte, a good array and a
        // good object. The second and third must fail to parse without shifting the others.
        splitter.append("{\"a\": 1}\r\n\r\n{\"b\": \"\xff\"}\n[1, 2]\n{\"c\": 3}\n");
        std::vector<std::optional<Json>> parsed;
        for (const std::string &line : splitAll(splitter))
            parsed.push_back(parseLine(line));
        QCOMPARE(parsed.size(), std::size_t(5));
        QCOMPARE(parsed[0], std::optional<Json>(Json({{"a", 1}})));
        QVERIFY(!parsed[1] && !parsed[2]);
        QCOMPARE(parsed[3], std::optional<Json>(Json::array({1, 2})));
        QCOMPARE(parsed[4], std::optional<Json>(Json({{"c", 3}})));
    }

    // A result line of 100 MB in 64 KiB reads, as a large detector frame arrives.
    void lineSplitter_hundredMegabyteLine()
    {
        const std::size_t payload = std::size_t(100) << 20;
        std::string text = "{\"image\": \"";
        text.append(payload, 'A');
        text += "\"}\r\n{\"state\": 1}\r\n";
        LineSplitter splitter;
        std::vector<std::string> lines;
        std::string line;
        // This makes 1601 reads, the last one short. A splitter that searched its whole buffer
        // again at each read would become very slow here.
        for (std::size_t at = 0; at < text.size(); at += 65536) {
            splitter.append(std::string_view(text).substr(at, 65536));
            // Moving the line out avoids a second copy of 100 MB; nextLine fills the string anew
            // on its next success.
            while (splitter.nextLine(line))
                lines.push_back(std::move(line));
        }
        QCOMPARE(lines.size(), std::size_t(2));
        // The 14 extra bytes are 11 before the payload, 2 closing it and the CR.
        QCOMPARE(lines[0].size(), payload + 14);
        const std::optional<Json> value = parseLine(lines[0]);
        QVERIFY(value.has_value());
        QCOMPARE(value->at("image").get_ref<const std::string &>().size(), payload);
        QCOMPARE(parseLine(lines[1]), Json({{"state", 1}}));
    }
};

// These tests need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestWire)
#include "tst_wire.moc"
