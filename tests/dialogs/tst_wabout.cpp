/*
 * Runs the about box as a user would: it is built with a revision and a version text, its labels
 * and buttons are found by object name, and the tests check the text, the logo, the links and the
 * effect of each button. Links to the browser and the nested Qt box are caught inside the process.
 * The list of slot warnings is emptied before each case and must still be empty after it, so a
 * handler that has lost its widget fails the case that built the box.
 */
#include "dialogtest.h"
#include "wabout.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace {

QLabel *aboutLabel(const WAboutOmbrix &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("aboutLabel"));
}

// Returns null for an unknown name, and the callers click at once, so the names here must follow
// the dialog's object names.
QPushButton *button(const WAboutOmbrix &dialog, const char *name)
{
    return dialog.findChild<QPushButton *>(QLatin1String(name));
}

} // namespace

// Receives the links that the about box hands to the system's browser.
class LinkCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // Must remain a slot: QDesktopServices calls it by its name, given as text, so a rename would
    // not be noticed by the compiler.
    void open(const QUrl &url) { urls << url; }
};

class TestWAbout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dialogtest::setUp(); }
    void init() { dialogtest::clearStore(); }
    void cleanup() { DIALOGTEST_CHECK_SLOTS(); }

    void text_showsVersionAndRevision_linksKeepColours()
    {
        // The revision comes before the version. Both are strings, so swapping them would compile;
        // the two text checks below catch it.
        WAboutOmbrix dialog(nullptr, QStringLiteral("0123456789ab"), QStringLiteral("2024.5.17.3"));
        const QString text = aboutLabel(dialog)->text();
        QVERIFY(text.contains(QLatin1String("Ombrix version: 2024.5.17.3")));
        QVERIFY(text.contains(QLatin1String("Mercurial hash: 0123456789ab")));
        // One link colour plus two of the other make up the three links counted below.
        QCOMPARE(text.count(QLatin1String("color:#2980b9")), 1);
        QCOMPARE(text.count(QLatin1String("color:#0057ae")), 2);
        QCOMPARE(text.count(QLatin1String("<a href=")), 3);
        QVERIFY(!text.contains(QLatin1Char('@')));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("About Ombrix"));
        QVERIFY(dialog.isModal());
        QVERIFY(aboutLabel(dialog)->openExternalLinks());
        // Without this flag the label's links could not be reached with Tab and Return, as the
        // link test does.
        QVERIFY(aboutLabel(dialog)->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);
    }

    void logo_showsTheEmbeddedImage()
    {
        WAboutOmbrix dialog(nullptr, QStringLiteral("r"), QStringLiteral("v"));
        const auto *logo = dialog.findChild<QLabel *>(QStringLiteral("logoLabel"));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        const QPixmap pixmap = logo->pixmap();
#else
        // In Qt 5 the plain pixmap() returns a pointer; this overload gives a value, as Qt 6 does.
        const QPixmap pixmap = logo->pixmap(Qt::ReturnByValue);
#endif
        QVERIFY(!pixmap.isNull());
        QVERIFY(logo->hasScaledContents());
        // Equal minimum and maximum sizes fix the label at 191 x 71, and the scaled contents make
        // the image fit whatever its own size.
        QCOMPARE(logo->minimumSize(), QSize(191, 71));
        QCOMPARE(logo->maximumSize(), QSize(191, 71));
    }

    // The label shows rich text, so inserted texts must be escaped: "<b>rev</b>" has to appear as
    // typed and not turn bold.
    void text_insertedTextsAreNotMarkup()
    {
        WAboutOmbrix dialog(nullptr, QStringLiteral("<b>rev</b>"), QStringLiteral("1 & <i>2</i>"));
        const QString text = aboutLabel(dialog)->text();
        QVERIFY(text.contains(QLatin1String("Mercurial hash: &lt;b&gt;rev&lt;/b&gt;")));
        QVERIFY(text.contains(QLatin1String("Ombrix version: 1 &amp; &lt;i&gt;2&lt;/i&gt;")));
    }

    void link_opensInBrowser_boxStaysOpen()
    {
        LinkCatcher catcher;
        // The handler applies to the whole process and to https links only. It keeps a pointer to
        // the catcher, which must therefore stay alive until the handler is removed.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        WAboutOmbrix dialog(nullptr, QStringLiteral("r"), QStringLiteral("v"));
        dialog.show();
        // Keyboard focus needs a window that is on screen and active, so the order is show, wait,
        // activate, then focus.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.activateWindow();
        QLabel *label = aboutLabel(dialog);
        label->setFocus();
        // The keyboard reaches the first link, the web page, and Enter follows it.
        QTest::keyClick(label, Qt::Key_Tab);
        QTest::keyClick(label, Qt::Key_Return);
        // Removed before the checks, since a failing QCOMPARE returns at once and would leave the
        // handler pointing to a destroyed catcher.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("https://ombrix.example.org/"))});
        QVERIFY(dialog.isVisible());
    }

    void checkUpdates_signalsEveryClick()
    {
        WAboutOmbrix dialog(nullptr, QStringLiteral("r"), QStringLiteral("v"));
        QSignalSpy spy(&dialog, &WAboutOmbrix::sigCheckUpdates);
        for (int i = 0; i < 3; ++i)
            button(dialog, "buttonUpdate")->click();
        // Three clicks, three signals: the button must not disable itself or swallow repeats.
        QCOMPARE(spy.count(), 3);
    }

    void aboutQt_opensQtsBoxOverTheAboutBox()
    {
        WAboutOmbrix dialog(nullptr, QStringLiteral("r"), QStringLiteral("v"));
        dialog.show();
        QWidget *parentOfBox = nullptr;
        QString title;
        // Set before the click, because a modal box with its own event loop keeps click() from
        // returning until it is closed. The timer fires inside that loop, notes the box's details
        // and closes it. If no box is found, the parent stays null and the comparison below fails.
        QTimer::singleShot(0, &dialog, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            parentOfBox = box->parentWidget();
            title = box->windowTitle();
            box->close();
        });
        button(dialog, "aboutQtButton")->click();
        QCOMPARE(parentOfBox, &dialog);
        QCOMPARE(title, QStringLiteral("About Qt"));
        QVERIFY(dialog.isVisible());
    }

    void close_hidesTheBox()
    {
        WAboutOmbrix dialog(nullptr, QStringLiteral("r"), QStringLiteral("v"));
        dialog.show();
        button(dialog, "closeButton")->click();
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestWAbout)
#include "tst_wabout.moc"
