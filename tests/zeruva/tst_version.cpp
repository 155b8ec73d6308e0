// The version texts, with and without build information, and the build information of this build.
#include "frozen.h"
#include "version.h"

#include <QRegularExpression>
#include <QTest>

class TestVersion : public QObject
{
    Q_OBJECT
private slots:
    // The cases run from full build information, through a record with an empty hash, to no record
    // at all: hash() falls back in the last two, and the fallback of string() is checked in the
    // last.
    void texts_comeFromBuildInformation_orNameADevelopmentBuild()
    {
        zeruva::Frozen frozen;
        frozen.hg_hash = QStringLiteral("0123456789ab");
        frozen.version = QStringLiteral("2024.3.7.12");
        const zeruva::Version packaged(frozen);
        QCOMPARE(packaged.hash(), QStringLiteral("0123456789ab"));
        QCOMPARE(packaged.string(), QStringLiteral("2024.3.7.12"));

        frozen.hg_hash.clear(); // built without a revision
        QCOMPARE(zeruva::Version(frozen).hash(), QStringLiteral("unknown"));

        const zeruva::Version bare;
        QVERIFY(!bare.frozen());
        QCOMPARE(bare.hash(), QStringLiteral("unknown"));
        QCOMPARE(bare.string(), QStringLiteral("development build"));
    }

    void buildInformation_followsTheRecordFormat()
    {
        // QVERIFY leaves the function when it fails, so the optional is dereferenced below only
        // when it holds a value.
        const std::optional<zeruva::Frozen> frozen = zeruva::frozen();
        QVERIFY(frozen);
        // Empty only when the tree was built without git.
        QVERIFY2(QRegularExpression(QStringLiteral("^([0-9a-f]{12})?$")).match(frozen->hg_hash).hasMatch(),
                 qPrintable(frozen->hg_hash));
        // Numbers carry no leading zeros, and just the last may be 0: 2024.3.7.12 and 2024.3.7.0
        // match, 2024.03.7.12 does not.
        QVERIFY2(QRegularExpression(QStringLiteral("^[1-9][0-9]{3}\\.[1-9][0-9]?\\.[1-9][0-9]?\\.(0|[1-9][0-9]*)$"))
                     .match(frozen->version)
                     .hasMatch(),
                 qPrintable(frozen->version));
        QCOMPARE(frozen->token, QStringLiteral(".. Ombrix Versions"));
        // The prefix stops before the address, so the check holds for whatever download address
        // the build carries.
        QVERIFY(frozen->text.startsWith(QStringLiteral("A new Ombrix version is available at <a href=")));
    }
};

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"
