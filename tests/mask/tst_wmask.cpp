// The mask editor window, offscreen and driven by object names: opening frames and mask files, placing
// shapes, Apply and Save with their files and signal, the error boxes, the preview and the settings.
#include "ellipseroi.h"
#include "framekit.h"
#include "imageview.h"
#include "maskfile.h"
#include "maskoverlay.h"
#include "npy.h"
#include "polylineroi.h"
#include "prompts.h"
#include "ringroi.h"
#include "slotwarnings.h"
#include "wmask.h"

#include <cmath>
#include <limits>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QValidator>

using namespace ombrix;
using namespace ombrix::mask;
using ombrix::prompts::FileDialog;
using ombrix::prompts::Icon;

// Lets the optional threshold be a column of a Qt Test data table. The macro has to stand outside
// any namespace and before the first use of the type in addColumn or QFETCH.
Q_DECLARE_METATYPE(std::optional<std::int64_t>)

namespace {

// Answers the program's boxes and file dialogs, and records what they were asked.
class Prompts
{
public:
    // Both records are filled by brace lists inside the hooks, so the order of their fields has to
    // match the order used there.
    struct Message
    {
        Icon icon;
        QString title, text;
    };
    struct Ask
    {
        FileDialog kind;
        QString title, folder, filter;
    };
    QStringList answers; // chosen paths, one per dialog, in order; none left means cancel
    QList<Message> messages;
    QList<Ask> asked;

private:
    // Declared last on purpose for its lifetime: members are destroyed in reverse order, so the
    // hooks go before the lists they write to. The lambdas hold this object's address, so it must
    // stay where it was created while the hooks are in place.
    prompts::ScopedHooks m_hooks{
        prompts::Hooks{[this](Icon icon, const QString &title, const QString &text) {
                           messages.append({icon, title, text});
                       },
                       [this](FileDialog kind, const QString &title, const QString &folder, const QString &filter) {
                           asked.append({kind, title, folder, filter});
                           // One answer is used up per dialog, whichever kind of dialog asks. A
                           // test that queues too few paths sees a cancelled dialog, not an error.
                           return answers.isEmpty() ? QStringList() : QStringList{answers.takeFirst()};
                       }}};
};

// A frame whose value at (i, j) is 1000 + 10 i + j, except 0 at (2, 3).
NdArray frame(std::size_t rows = 40, std::size_t cols = 30)
{
    NdArray a(DType::Int32, {rows, cols});
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j)
            a.data<std::int32_t>()[i * cols + j] = static_cast<std::int32_t>(1000 + 10 * i + j);
    // The flat offset is row times columns plus column, so 2 * 30 + 3 = 63 in the default frame.
    // This pixel is the only one there below 1000, which lets a low threshold pick out exactly one
    // pixel.
    a.data<std::int32_t>()[2 * cols + 3] = 0;
    return a;
}

// A short write counts as failure. The file is closed when the function returns, so callers can
// hand the path to the program straight away.
bool writeFile(const QString &path, const std::string &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// Searches all levels below the window and gives null if the name or the type does not match. Most
// callers use the result unchecked, so renaming a widget in the editor breaks these tests.
template <class T> T *child(const QWidget &window, const char *name)
{
    return window.findChild<T *>(QLatin1String(name));
}

void click(const QWidget &window, const char *button)
{
    // The press and release are delivered directly, so a slot connected to the button has run by
    // the time this returns. Dialog answers therefore have to be queued before the click.
    QTest::mouseClick(child<QPushButton>(window, button), Qt::LeftButton);
}

// Comparing text also compares the order of members and the type of numbers: 100.0 and 100 differ.
QByteArray text(const Json &value)
{
    return QByteArray::fromStdString(value.dump());
}

// Keeps the editor's order of shapes, so comparing two results also checks that no shape changed
// places.
Json statesOf(const WMask &editor)
{
    Json states = Json::array();
    for (const InvertibleROI *shape : editor.roi())
        states.push_back(shape->saveState());
    return states;
}

// Lists every mask file in the system's temporary folder, not only those this program wrote. The
// tests that count them rely on init having emptied the folder of such files.
QStringList tempMaskFiles()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("*.omsk")}, QDir::Files);
}

} // namespace

class TestWMask : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Filled in by initTestCase and shared by all tests, so they must not overwrite the file it
    // names.
    QString m_framePath;

    // An editor showing frame() (opened from a .npy file through the Open button).
    std::unique_ptr<WMask> openedEditor(Prompts &prompts)
    {
        // The editor is created for "saxs" and shown, because several tests check whether it is
        // visible later. The caller's prompts record this first dialog too, so "asked" already
        // holds one entry on return.
        auto editor = std::make_unique<WMask>(QStringLiteral("saxs"));
        editor->show();
        // The path goes to the end of the queue. An answer left over from before would be taken by
        // this dialog instead.
        prompts.answers << m_framePath;
        click(*editor, "openImageButton");
        return editor;
    }

private slots:
    void initTestCase()
    {
        // These two names decide where a plain QSettings object keeps its values, so they are set
        // before the first init clears that store.
        QCoreApplication::setOrganizationName(QStringLiteral("Marvek"));
        QCoreApplication::setApplicationName(QStringLiteral("ombrix"));
        test::failOnUnmatchedSlots();
        QVERIFY(m_dir.isValid());
        m_framePath = m_dir.filePath(QStringLiteral("frame.npy"));
        // Written once for the whole run. Its folder is also the one many tests expect back from
        // the editor's folder().
        QVERIFY(writeFile(m_framePath, toNpy(frame())));
    }

    // Runs before each test and each data row, so none of them sees stored thresholds or Apply
    // files left by an earlier one.
    void init()
    {
        QSettings().clear();
        for (const QString &name : tempMaskFiles())
            QFile::remove(QDir(QDir::tempPath()).filePath(name));
    }

    void form_startsEmptyWithIntegerFields()
    {
        WMask editor(QStringLiteral("waxs"));
        QCOMPARE(editor.windowTitle(), QStringLiteral("Mask"));
        QCOMPARE(editor.size(), QSize(999, 638));
        QCOMPARE(editor.itype(), QStringLiteral("waxs"));
        QVERIFY(editor.beamline().isEmpty());
        QVERIFY(!editor.data() && editor.roi().empty());
        QVERIFY(!child<QCheckBox>(editor, "lessCheckbox")->isChecked());
        QVERIFY(!child<QCheckBox>(editor, "moreCheckbox")->isChecked());
        for (const char *name : {"lessEdit", "moreEdit"}) {
            const QValidator *validator = child<QLineEdit>(editor, name)->validator();
            QVERIFY(validator);
            int pos = 0;
            QString candidate = QStringLiteral("-2147483648");
            // The smallest 32-bit value has to be accepted and the number one above the largest
            // refused, which pins the fields to the 32-bit range.
            QCOMPARE(validator->validate(candidate, pos), QValidator::Acceptable);
            candidate = QStringLiteral("2147483648");
            // Not acceptable is enough here, as a validator may still call the text unfinished.
            // For "1.5" the stricter Invalid is required, so that the point cannot be typed at
            // all.
            QVERIFY(validator->validate(candidate, pos) != QValidator::Acceptable);
            candidate = QStringLiteral("1.5");
            QCOMPARE(validator->validate(candidate, pos), QValidator::Invalid);
        }
        editor.changeBeamline(QStringLiteral("Marvek"));
        QCOMPARE(editor.beamline(), QStringLiteral("Marvek"));
    }

    // The fields take and give numbers in one locale whatever the desktop's: "1.000" or "1,000" would be
    // accepted in German or English and then refused by the mask code.
    void thresholdFields_useTheCLocale()
    {
        const QLocale desktop;
        // With this default a validator that followed the desktop would read the point in "1.000"
        // as a thousands separator and accept it.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        {
            QSettings().setValue(QStringLiteral("WMask/less"), QStringLiteral("1.000"));
            QSettings().setValue(QStringLiteral("WMask/more"), QStringLiteral("25"));
            WMask editor(QStringLiteral("saxs"));
            editor.loadSettings();
            // The stored "1.000" is not a whole number in the C locale and becomes "0", while the
            // plain "25" is taken as it is. A bad stored value resets its own field only.
            QCOMPARE(child<QLineEdit>(editor, "lessEdit")->text(), QStringLiteral("0"));
            QCOMPARE(child<QLineEdit>(editor, "moreEdit")->text(), QStringLiteral("25"));
            for (const char *name : {"lessEdit", "moreEdit"}) {
                const QValidator *validator = child<QLineEdit>(editor, name)->validator();
                for (QString candidate : {QStringLiteral("1.000"), QStringLiteral("1,000"), QStringLiteral("1 000")}) {
                    int pos = 0;
                    QVERIFY2(validator->validate(candidate, pos) == QValidator::Invalid, qPrintable(candidate));
                }
            }
            // A fraction, a word and a number beyond 32 bits each fall back to "0". The same
            // editor loads again each time, so the fallback also has to replace the text of the
            // round before.
            for (const QString &stored :
                 {QStringLiteral("1,5"), QStringLiteral("abc"), QStringLiteral("99999999999")}) {
                QSettings().setValue(QStringLiteral("WMask/more"), stored);
                editor.loadSettings();
                QCOMPARE(child<QLineEdit>(editor, "moreEdit")->text(), QStringLiteral("0"));
            }
        }
        // The default locale belongs to the whole process, so it is put back for the tests that
        // follow.
        QLocale::setDefault(desktop);
    }

    void open_showsTheCorrectedFrame()
    {
        Prompts prompts;
        const QString edf = QStringLiteral(OMBRIX_TEST_DATA "/frames/edf_int32_le.edf");
        prompts.answers << edf;
        WMask editor(QStringLiteral("saxs"));
        click(editor, "openImageButton");
        QCOMPARE(prompts.asked.size(), 1);
        QCOMPARE(prompts.asked[0].kind, FileDialog::OpenFile);
        QCOMPARE(prompts.asked[0].title, QStringLiteral("Open image file"));
        // Nothing has been opened or loaded yet, so the first dialog gets no starting folder. The
        // second one starts in the folder of the file just opened.
        QCOMPARE(prompts.asked[0].folder, QString());
        QCOMPARE(
            prompts.asked[0].filter,
            QStringLiteral("Frames (*.edf *.edf.gz *.cbf *.tif *.tiff *.msk *.npy *.npz *.h5 *.hdf5 *.nxs *.omsk)"));
        QVERIFY(prompts.messages.isEmpty());
        QVERIFY(editor.data());
        QCOMPARE(editor.data()->shape(), (NdArray::Shape{5, 7}));
        QCOMPARE(editor.windowTitle(), QStringLiteral("Mask - ") + edf);
        QCOMPARE(editor.folder(), QFileInfo(edf).absolutePath());
        QVERIFY(editor.imageView()->hasImage());

        // No answer is left in the queue, which the hook reports as a cancelled dialog.
        click(editor, "openImageButton"); // cancelled: nothing changes
        QCOMPARE(prompts.asked.size(), 2);
        QCOMPARE(prompts.asked[1].folder, QFileInfo(edf).absolutePath());
        QCOMPARE(editor.windowTitle(), QStringLiteral("Mask - ") + edf);
    }

    // Every kind of frame the Open filter offers carries a mask, bool masks included.
    void open_everyFrameKind_savesAMask_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("name");
        const QString frames = QStringLiteral(OMBRIX_TEST_DATA "/frames/");
        const QString npy = QStringLiteral(OMBRIX_TEST_DATA "/npy/");
        // The second column is the name the sample gets in the test's own folder. That is how the
        // sample stored as .tif is also opened under the extension .tiff.
        QTest::newRow("edf") << frames + QLatin1String("edf_float32_le.edf") << "frame.edf";
        QTest::newRow("edf.gz") << frames + QLatin1String("edf_int32_le.edf.gz") << "frame.edf.gz";
        QTest::newRow("cbf") << frames + QLatin1String("cbf_int32.cbf") << "frame.cbf";
        QTest::newRow("tif") << frames + QLatin1String("tif_uint16.tif") << "frame.tif";
        QTest::newRow("tiff") << frames + QLatin1String("tif_float32.tif") << "frame.tiff";
        QTest::newRow("msk") << frames + QLatin1String("fit2d.msk") << "frame.msk";
        QTest::newRow("npy int8") << frames + QLatin1String("mask_int8.npy") << "frame.npy";
        QTest::newRow("npy bool") << npy + QLatin1String("bool.npy") << "frame.npy";
        QTest::newRow("npz bool") << frames + QLatin1String("mask_single.npz") << "frame.npz";
        QStringList covered{QStringLiteral(".edf"), QStringLiteral(".edf.gz"), QStringLiteral(".cbf"),
                            QStringLiteral(".tif"), QStringLiteral(".tiff"),   QStringLiteral(".msk"),
                            QStringLiteral(".npy"), QStringLiteral(".npz")};
        // Each extension the frame reader knows must occur in the list exactly once, and the list
        // must be empty at the end. A new format therefore fails here until it is added, and so
        // does a removed one. The list is kept by hand, so a new entry needs its own row above.
        for (const std::string &extension : framekit::extensions())
            QVERIFY2(covered.removeAll(QString::fromStdString(extension)) == 1, extension.c_str());
        QVERIFY(covered.isEmpty());
    }
    void open_everyFrameKind_savesAMask()
    {
        QFETCH(QString, sample);
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // The copy sits in a folder made for this row, so the mask is saved next to it and the
        // shared samples stay as they are.
        QVERIFY(QFile::copy(sample, path));
        Prompts prompts;
        WMask editor(QStringLiteral("waxs"));
        prompts.answers << path;
        click(editor, "openImageButton");
        QVERIFY(prompts.messages.isEmpty());
        QVERIFY(editor.data());
        // Three units across at the origin is small enough to suit the small samples.
        editor.addRoi(std::make_unique<CircleROI>(QPointF(0, 0), QSizeF(3, 3), true));
        const QString saved = dir.filePath(QStringLiteral("mask.omsk"));
        prompts.answers << saved;
        QSignalSpy announced(&editor, &WMask::sigMask);
        click(editor, "saveMaskButton");
        // The second argument is evaluated even when the check passes, so it must not touch
        // messages[0] while the list is empty.
        QVERIFY2(prompts.messages.isEmpty(), prompts.messages.isEmpty() ? "" : qPrintable(prompts.messages[0].text));
        QCOMPARE(announced.count(), 1);
        const auto record = readMaskFile(QFile::encodeName(saved).toStdString());
        QVERIFY2(record, record.error.c_str());
        QVERIFY(record.value->frame == *editor.data());
        // The stored mask is compared with one computed afresh from the shapes still in the
        // editor, so a file that held the wrong mask would show.
        QVERIFY(record.value->mask == *editor.makeMaskArray());
        // The file must also work with the reader that returns the mask array alone, not just with
        // the one for the full record.
        QVERIFY(readMaskArray(QFile::encodeName(saved).toStdString()));

        WMask reopened(QStringLiteral("waxs"));
        // Opened by path, without a dialog. The second editor starts empty, so its frame and
        // shapes can only have come from the file.
        QVERIFY(reopened.openOmbrixMask(saved));
        QVERIFY(*reopened.data() == *editor.data());
        QCOMPARE(text(statesOf(reopened)), text(statesOf(editor)));
    }

    void open_unreadableFrame_showsImageError_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("damaged frame") << "broken.edf" << QByteArray("not an EDF file");
        // The mask extension is matched with its case. "OMSK" is therefore treated as a frame, and
        // the box that appears is the image error, not the mask error.
        QTest::newRow("mask extension in capitals goes to the image library") << "mask.OMSK" << QByteArray("x");
    }
    void open_unreadableFrame_showsImageError()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        Prompts prompts;
        auto editor = openedEditor(prompts);
        QTemporaryDir other;
        const QString path = other.filePath(name);
        QVERIFY(writeFile(path, content.toStdString()));
        prompts.answers << path;
        click(*editor, "openImageButton");
        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages[0].icon, Icon::Critical);
        QCOMPARE(prompts.messages[0].title, QStringLiteral("Image error"));
        QVERIFY2(prompts.messages[0].text.startsWith(QLatin1String("Could not open image: ")) &&
                     prompts.messages[0].text.size() > 22,
                 qPrintable(prompts.messages[0].text));
        QCOMPARE(editor->windowTitle(), QStringLiteral("Mask - ") + m_framePath); // the frame stays
        QCOMPARE(editor->data()->shape(), (NdArray::Shape{40, 30}));
        // The folder follows the chosen file even though opening it failed, so the next dialog
        // starts where the user was looking.
        QCOMPARE(editor->folder(), QFileInfo(path).absolutePath());
    }

    void anchor_isTheCentreOfTheShownRangeClippedToTheImage_data()
    {
        QTest::addColumn<QRectF>("range");
        // Here QSize carries the row count as its width and the column count as its height,
        // because x runs along the rows of a frame.
        QTest::addColumn<QSize>("image"); // (rows, columns); empty when no image is shown
        QTest::addColumn<QPoint>("anchor");
        QTest::newRow("no image") << QRectF(0, 0, 1024, 512) << QSize() << QPoint(512, 256);
        QTest::newRow("whole image") << QRectF(0, 0, 1024, 512) << QSize(1024, 512) << QPoint(512, 256);
        QTest::newRow("zoomed in") << QRectF(1500, 100, 200, 50) << QSize(2000, 1000) << QPoint(1600, 125);
        // The centre in x is 300 + 401 / 2 = 500.5, which becomes 500.
        QTest::newRow("halves round down") << QRectF(300, 0, 401, 512) << QSize(1000, 600) << QPoint(500, 256);
        QTest::newRow("range before the image") << QRectF(-500, -300, 400, 100) << QSize(100, 80) << QPoint(0, 0);
        // The centre would be (1100, 100). It is pulled back to the last pixel of a 1000 by 80
        // image, (999, 79), not to its size.
        QTest::newRow("range past the image") << QRectF(900, 50, 400, 100) << QSize(1000, 80) << QPoint(999, 79);
        // The centre is (-15.5, -8.5) and becomes (-16, -9): rounding goes down, not towards zero.
        // With no image there is nothing to clip to, so the negative values stay.
        QTest::newRow("negative without image") << QRectF(-20, -10, 9, 3) << QSize() << QPoint(-16, -9);
    }
    void anchor_isTheCentreOfTheShownRangeClippedToTheImage()
    {
        QFETCH(QRectF, range);
        QFETCH(QSize, image);
        QFETCH(QPoint, anchor);
        // A default QSize counts as empty and stands for "no image".
        const std::optional<QSize> shown = image.isEmpty() ? std::nullopt : std::optional<QSize>(image);
        QCOMPARE(WMask::anchorOf(range, shown), anchor);
    }

    // Zoomed in on the far end of a frame, a new shape lands inside the view.
    void addButtons_zoomedView_placesShapesInView()
    {
        WMask editor(QStringLiteral("saxs"));
        editor.show();
        editor.setData(frame(2000, 1000), QStringLiteral("big"));
        editor.imageView()->setViewRange(QRectF(1500, 100, 200, 200));
        // The range is read back instead of reusing the one requested, since the view may show a
        // different one to fit its own proportions.
        const QRectF shown = editor.imageView()->viewRange();
        click(editor, "ellipseButton");
        // Only the shape's "pos" has to be in view. At 100 units a side the shape itself may reach
        // beyond it.
        const Json pos = editor.roi()[0]->saveState()["pos"];
        QVERIFY2(shown.contains(pos[0].get<double>(), pos[1].get<double>()), pos.dump().c_str());
    }

    void addButtons_placeShapesAtTheAnchor()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        // Taken once before the clicks; the expected positions of all three shapes are built from
        // it, so placing a shape must not move the view.
        const QPoint c = editor->getImageCenter();
        QCOMPARE(c, WMask::anchorOf(editor->imageView()->viewRange(), QSize(40, 30)));
        click(*editor, "polyButton");
        click(*editor, "ellipseButton");
        click(*editor, "buttonCircle");
        QCOMPARE(editor->roi().size(), std::size_t(3));
        const auto xy = [](double x, double y) { return Json::array({x, y}); };
        // The anchor is converted to double so that the expected text has the decimal point the
        // saved states have.
        const double x = c.x(), y = c.y();
        QCOMPARE(text(editor->roi()[0]->saveState()),
                 text(Json{{"points", Json::array({xy(x, y), xy(x - 100, y - 100), xy(x - 100, y + 100)})},
                           {"closed", true},
                           {"type", "PolyLineROI"},
                           {"invert", false}}));
        QCOMPARE(
            text(editor->roi()[1]->saveState()),
            text(Json{
                {"pos", xy(x, y)}, {"size", xy(100, 100)}, {"angle", 0.0}, {"type", "EllipseROI"}, {"invert", false}}));
        QVERIFY(dynamic_cast<CircleROI *>(editor->roi()[2]));
        // Each item must be in the image view's own scene, or it would exist in the list but never
        // be drawn or reached by the mouse.
        for (InvertibleROI *shape : editor->roi())
            QCOMPARE(shape->item()->scene(), editor->imageView()->scene());

        WMask empty(QStringLiteral("saxs")); // shapes can be placed before any image
        click(empty, "ellipseButton");
        QCOMPARE(empty.roi().size(), std::size_t(1));
    }

    void apply_withoutImage_doesNothing()
    {
        Prompts prompts;
        WMask editor(QStringLiteral("saxs"));
        editor.show();
        QSignalSpy announced(&editor, &WMask::sigMask);
        // Without a frame both buttons do nothing: no signal, no box, no file dialog, and Apply
        // does not even hide the window. With a frame Apply does hide it.
        click(editor, "applyButton");
        click(editor, "saveMaskButton");
        QVERIFY(editor.isVisible());
        QCOMPARE(announced.count(), 0);
        QVERIFY(prompts.messages.isEmpty() && prompts.asked.isEmpty());
        QVERIFY(tempMaskFiles().isEmpty());
    }

    void apply_writesANewTemporaryMaskAndHides()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        QSignalSpy announced(editor.get(), &WMask::sigMask);
        // addRoi takes the shape over and returns a pointer to it, which is why the flag can still
        // be set afterwards.
        editor->addRoi(std::make_unique<EllipseROI>(QPointF(5, 5), QSizeF(10, 8), true))->setInverted(true);
        child<QCheckBox>(*editor, "moreCheckbox")->setChecked(true);
        child<QLineEdit>(*editor, "moreEdit")->setText(QStringLiteral("1300"));
        click(*editor, "applyButton");
        QVERIFY(!editor->isVisible());
        QCOMPARE(announced.count(), 1);
        const QString path = announced.at(0).at(0).toString();
        QVERIFY(path.endsWith(QLatin1String(".omsk")));
        // Both sides are made absolute by QFileInfo so that the folder is compared in the same
        // form.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        const auto record = readMaskFile(QFile::encodeName(path).toStdString());
        QVERIFY2(record, record.error.c_str());
        QCOMPARE(text(record.value->roi), text(statesOf(*editor)));
        // The unticked "less" is stored as no value, even though its field has a text of its own.
        // Only the tick decides whether a threshold counts.
        QVERIFY(!record.value->less);
        QCOMPARE(record.value->more, std::optional<std::int64_t>(1300));
        QVERIFY(record.value->mask == *editor->makeMaskArray());
        QVERIFY(record.value->frame == frame());

        editor->show(); // the same image and shapes again
        QCOMPARE(editor->roi().size(), std::size_t(1));
        QVERIFY(*editor->data() == frame());
        click(*editor, "applyButton");
        QCOMPARE(announced.count(), 2);
        // Each Apply uses a new name, so whoever receives the path can tell that the mask has
        // changed even if the folder is the same.
        QVERIFY(announced.at(1).at(0).toString() != path);
        QVERIFY(!QFile::exists(path)); // the previous Apply file of this editor is gone
        QCOMPARE(tempMaskFiles().size(), 1);
    }

    // Apply keeps only its newest file, unless a mask field still names an older one; files it did not
    // write are never removed.
    void apply_removesItsPreviousFileUnlessAFieldNamesIt()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        QSignalSpy announced(editor.get(), &WMask::sigMask);
        QStringList namedByFields;
        // The editor asks this function whether a path is still in use. The list is captured by
        // reference, so the lines below change the answer between clicks.
        editor->setMaskFieldCheck([&](const QString &path) { return namedByFields.contains(path); });
        const QString saved = m_dir.filePath(QStringLiteral("saved.omsk"));
        prompts.answers << saved;
        // Saved under a name the user chose before the first Apply. The file must survive all four
        // Apply clicks, as the editor removes only what Apply itself wrote.
        click(*editor, "saveMaskButton");
        click(*editor, "applyButton");
        const QString first = announced.last().at(0).toString();
        namedByFields << first; // e.g. copied into the other kind's mask field
        editor->show();
        click(*editor, "applyButton");
        const QString second = announced.last().at(0).toString();
        QVERIFY(QFile::exists(first) && QFile::exists(second));
        editor->show();
        click(*editor, "applyButton");
        const QString third = announced.last().at(0).toString();
        // The third Apply looked at its predecessor, the second file, which no field names, and
        // removed it. The first was spared one round earlier because the list contained it.
        QVERIFY(QFile::exists(first) && !QFile::exists(second) && QFile::exists(third));
        QVERIFY(QFile::exists(saved));
        namedByFields.clear();
        editor->show();
        // The fourth Apply removes the third file. The editor remembers one previous path only, so
        // clearing the list does not bring the first file back into its care.
        click(*editor, "applyButton");
        QVERIFY(QFile::exists(first)); // written before the previous Apply: no longer this editor's to remove
        QVERIFY(!QFile::exists(third));
    }

    void save_namesTheFile_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << "mine"
                                      << "mine.omsk";
        QTest::newRow("mask extension") << "mine.omsk"
                                        << "mine.omsk";
        // The match is exact in case here too, so "mine.OMSK" counts as having no mask extension
        // and gets a second one.
        QTest::newRow("extension in capitals") << "mine.OMSK"
                                               << "mine.OMSK.omsk";
    }
    void save_namesTheFile()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        Prompts prompts;
        auto editor = openedEditor(prompts);
        const QString folder = editor->folder();
        QSignalSpy announced(editor.get(), &WMask::sigMask);
        QTemporaryDir target;
        prompts.answers << target.filePath(chosen);
        click(*editor, "saveMaskButton");
        QCOMPARE(prompts.asked.last().kind, FileDialog::SaveFile);
        QCOMPARE(prompts.asked.last().title, QStringLiteral("Save mask"));
        QCOMPARE(prompts.asked.last().folder, folder);
        QCOMPARE(prompts.asked.last().filter, QStringLiteral("Ombrix mask (*.omsk)"));
        QCOMPARE(announced.count(), 1);
        // The signal carries the name actually written, with the extension added, and not the one
        // typed in the dialog. Listeners open that path.
        QCOMPARE(announced.at(0).at(0).toString(), target.filePath(written));
        QVERIFY(readMaskFile(QFile::encodeName(target.filePath(written)).toStdString()));
        // The folder holds nothing but the mask, so no half-written or helper file is left behind
        // after a save.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{written});
        QVERIFY(editor->isVisible());
        // Saving elsewhere does not change the folder that the next dialog starts in; opening
        // does.
        QCOMPARE(editor->folder(), folder);
    }

    void writeFailures_showMaskError()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        QSignalSpy announced(editor.get(), &WMask::sigMask);
        // The parent folders do not exist, and the save is expected to fail instead of creating
        // them.
        prompts.answers << m_dir.filePath(QStringLiteral("missing/folder/mask"));
        click(*editor, "saveMaskButton");
        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages[0].title, QStringLiteral("Mask error"));
        QVERIFY(prompts.messages[0].text.startsWith(QLatin1String("Could not save mask: ")));
        QCOMPARE(announced.count(), 0);
        QVERIFY(editor->isVisible());

        // A temporary folder that is a file, and one that does not exist (which Qt gives as no folder at all).
        const QByteArray tmp = qgetenv("TMPDIR");
        for (const char *name : {"frame.npy", "no-such-folder"}) {
            // Needed in each round, because the Apply before it has hidden the window.
            editor->show();
            qputenv("TMPDIR", m_dir.filePath(QLatin1String(name)).toLocal8Bit());
            click(*editor, "applyButton");
            // Put back before the checks, so that a failing check cannot leave the rest of the run
            // with an unusable temporary folder.
            qputenv("TMPDIR", tmp);
            QCOMPARE(prompts.messages.last().title, QStringLiteral("Mask error"));
            QVERIFY(prompts.messages.last().text.startsWith(QLatin1String("Could not save mask: ")));
            QVERIFY(!editor->isVisible()); // Apply closes even when the write failed
        }
        // One box from Save and one from each of the two Apply rounds.
        QCOMPARE(prompts.messages.size(), 3);
        QCOMPARE(announced.count(), 0);
        // With an empty folder name, joining it to a file name with a slash would give a path
        // directly under the root. None may have been written there.
        QVERIFY(QDir::root().entryList({QStringLiteral("*.omsk")}, QDir::Files).isEmpty());
    }

    void tickedThresholdWithoutNumber_refusesToWrite_data()
    {
        QTest::addColumn<QByteArray>("box");
        QTest::addColumn<QByteArray>("edit");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("field");
        // An empty field and a lone sign are what a user passes through while typing, so a field
        // can hold them when a button is pressed.
        QTest::newRow("empty less") << QByteArray("lessCheckbox") << QByteArray("lessEdit") << ""
                                    << "Less than";
        QTest::newRow("lone minus") << QByteArray("lessCheckbox") << QByteArray("lessEdit") << "-"
                                    << "Less than";
        QTest::newRow("lone plus more") << QByteArray("moreCheckbox") << QByteArray("moreEdit") << "+"
                                        << "More than";
    }
    void tickedThresholdWithoutNumber_refusesToWrite()
    {
        QFETCH(QByteArray, box);
        QFETCH(QByteArray, edit);
        QFETCH(QString, content);
        QFETCH(QString, field);
        Prompts prompts;
        auto editor = openedEditor(prompts);
        QSignalSpy announced(editor.get(), &WMask::sigMask);
        child<QCheckBox>(*editor, box.constData())->setChecked(true);
        // setText is not stopped by the field's validator, so the unfinished text does get in.
        child<QLineEdit>(*editor, edit.constData())->setText(content);
        // The refusal starts here: reading the thresholds gives nothing, and so no mask array can
        // be made from them either.
        QVERIFY(!editor->getLessMore());
        QVERIFY(!editor->makeMaskArray());
        prompts.answers << m_dir.filePath(QStringLiteral("refused.omsk"));
        click(*editor, "saveMaskButton");
        click(*editor, "applyButton");
        QCOMPARE(prompts.messages.size(), 2);
        for (const Prompts::Message &message : prompts.messages) {
            QCOMPARE(message.title, QStringLiteral("Mask error"));
            // The message must name the field by its label in quotes, since both fields can be
            // wrong in the same way.
            QVERIFY2(message.text.contains(QLatin1Char('"') + field + QLatin1Char('"')) &&
                         message.text.contains(QLatin1String("whole number")),
                     qPrintable(message.text));
        }
        QCOMPARE(announced.count(), 0);
        // The window stays open so that the number can be corrected, unlike after a failed write,
        // where Apply has already hidden it.
        QVERIFY(editor->isVisible());
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("refused.omsk"))));
        QVERIFY(tempMaskFiles().isEmpty());
    }

    // Shapes and thresholds survive a file: the file's shapes come after those already placed.
    void maskFile_roundTrip()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        editor->addRoi(
            std::make_unique<PolyLineROI>(std::vector<QPointF>{{1, 1}, {9, 2}, {4, 12.5}}, true, std::nullopt, true));
        // One of the three shapes is inverted, and they are of three kinds, so a mix-up of order
        // or flags shows in the comparison below.
        editor->addRoi(std::make_unique<EllipseROI>(QPointF(20.5, 4), QSizeF(12, 7), true))->setInverted(true);
        editor->addRoi(std::make_unique<CircleROI>(QPointF(-3, 25), QSizeF(9, 9), true));
        auto *less = child<QCheckBox>(*editor, "lessCheckbox");
        less->setChecked(true);
        child<QLineEdit>(*editor, "lessEdit")->setText(QStringLiteral("250"));
        // Taken before the file is written and the editor cleared, since the shapes are gone after
        // that.
        const Json saved = statesOf(*editor);
        const QString path = m_dir.filePath(QStringLiteral("round.omsk"));
        prompts.answers << path;
        click(*editor, "saveMaskButton");
        const auto record = readMaskFile(QFile::encodeName(path).toStdString());
        QVERIFY(record);
        QCOMPARE(record.value->less, std::optional<std::int64_t>(250));
        QVERIFY(!record.value->more);

        click(*editor, "clearButton");
        // Clearing leaves the thresholds alone, so they are changed by hand. With "7" in the
        // field, the 250 seen later can only come from the file.
        less->setChecked(false);
        child<QLineEdit>(*editor, "lessEdit")->setText(QStringLiteral("7"));
        click(*editor, "polyButton");
        const Json placed = statesOf(*editor);
        prompts.answers << path;
        click(*editor, "openImageButton");
        QVERIFY(prompts.messages.isEmpty());
        QCOMPARE(editor->windowTitle(), QStringLiteral("Mask - ") + path);
        QVERIFY(*editor->data() == frame());
        // One polygon placed after the clear and three shapes from the file make four, in that
        // order. The inverted ellipse, second in the file, is therefore at index 2.
        Json expected = placed;
        for (const Json &state : saved)
            expected.push_back(state);
        QCOMPARE(text(statesOf(*editor)), text(expected));
        QVERIFY(editor->roi()[2]->inverted());
        QCOMPARE(child<QLineEdit>(*editor, "lessEdit")->text(), QStringLiteral("250"));
        QVERIFY(!less->isChecked());          // ticks are not stored
        QVERIFY(editor->roi()[2]->getMenu()); // the restored flag shows in the menu built afterwards
        const auto actions = editor->roi()[2]->getMenu()->actions();
        QVERIFY(actions.constLast()->isChecked());
    }

    void maskFile_thresholdsRefillNonzeroOnly_data()
    {
        QTest::addColumn<std::optional<std::int64_t>>("less");
        QTest::addColumn<QString>("field");
        // A stored zero is treated like no threshold, and the "12" already in the field stays. A
        // negative number is a real value and replaces it.
        QTest::newRow("zero leaves the field") << std::optional<std::int64_t>(0) << "12";
        QTest::newRow("none leaves the field") << std::optional<std::int64_t>() << "12";
        QTest::newRow("negative") << std::optional<std::int64_t>(-5) << "-5";
        QTest::newRow("250") << std::optional<std::int64_t>(250) << "250";
    }
    void maskFile_thresholdsRefillNonzeroOnly()
    {
        QFETCH(std::optional<std::int64_t>, less);
        QFETCH(QString, field);
        MaskRecord record;
        record.less = less;
        record.frame = frame(4, 3);
        // The mask is all zeros and has the frame's shape. The shapes in the record below are what
        // the editor rebuilds.
        record.mask = NdArray(DType::Int8, {4, 3});
        // Unknown classes and unusable geometry are skipped; the usable shape still loads.
        record.roi = Json::parse(R"([{"type": "RectROI"}, {"pos": [0, 0], "size": [2, 2]},
            {"pos": [1, 1], "size": [2, "x"], "angle": 0, "type": "CircleROI", "invert": false},
            {"pos": [1, 1], "size": [2, 2], "angle": 0, "type": "CircleROI", "invert": true}])");
        const QString path = m_dir.filePath(QStringLiteral("thresholds.omsk"));
        // The writer returns something that is true on failure, hence the negation for success.
        QVERIFY(!writeMaskFile(QFile::encodeName(path).toStdString(), record));
        Prompts prompts;
        WMask editor(QStringLiteral("waxs"));
        child<QLineEdit>(editor, "lessEdit")->setText(QStringLiteral("12"));
        // Opening reports success although three of the four entries cannot be used: one has no
        // geometry, one no type and one a text as its size. Only the last circle is left.
        QVERIFY(editor.openOmbrixMask(path));
        QCOMPARE(child<QLineEdit>(editor, "lessEdit")->text(), field);
        QCOMPARE(editor.roi().size(), std::size_t(1));
        QVERIFY(editor.roi()[0]->inverted());
    }

    void unreadableMaskFile_showsMaskErrorAndChangesNothing()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        click(*editor, "buttonCircle");
        const QString path = m_dir.filePath(QStringLiteral("damaged.omsk"));
        // The first four bytes are those of a zip archive, so the file passes for one at first
        // sight and fails only when its content is read.
        QVERIFY(writeFile(path, "PK\x03\x04 damaged"));
        prompts.answers << path;
        click(*editor, "openImageButton");
        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages[0].title, QStringLiteral("Mask error"));
        QVERIFY(prompts.messages[0].text.startsWith(QLatin1String("Cannot open mask: ")));
        QCOMPARE(editor->windowTitle(), QStringLiteral("Mask - ") + m_framePath);
        // The circle placed before must still be the only shape. The file is read completely
        // before anything in the editor is replaced or added.
        QCOMPARE(editor->roi().size(), std::size_t(1));
        QVERIFY(*editor->data() == frame());
        QCOMPARE(editor->folder(), m_dir.path());
    }

    void removeEntry_takesTheShapeAway()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        click(*editor, "polyButton");
        click(*editor, "ellipseButton");
        // This pointer is valid only until the removal goes through and is not used after that.
        // The item is watched by a QPointer, which turns null when the object is deleted.
        InvertibleROI *first = editor->roi()[0];
        QPointer<RoiItem> item = first->item();
        first->getMenu()->actions().constFirst()->trigger();
        // The menu entry queues its request, so the shape leaves the list only once events are
        // processed. The remaining one has to be the ellipse, not just any shape.
        QTRY_COMPARE(editor->roi().size(), std::size_t(1));
        QVERIFY(dynamic_cast<EllipseROI *>(editor->roi()[0]));
        QTRY_VERIFY(!item); // deleted once the menu's event is over
    }

    void keyboard_tabEntersTheShapes()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        click(*editor, "polyButton");
        click(*editor, "buttonCircle");
        // Key events go to the widget that has the focus, which is the graphics view inside the
        // image view and not the outer widget.
        QWidget *view = editor->imageView()->findChild<QWidget *>(QStringLiteral("graphicsView"));
        QVERIFY(view);
        editor->activateWindow();
        // Items in a scene get keyboard focus only while the window is active, so the test waits
        // for that before the first key.
        QVERIFY(QTest::qWaitForWindowActive(editor.get()));
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Tab);
        // The first Tab goes from the view into the oldest shape, the second to the one placed
        // after it.
        QVERIFY(editor->roi()[0]->item()->hasFocus());
        QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY(editor->roi()[1]->item()->hasFocus());
        QTest::keyClick(view, Qt::Key_Right); // the focused shape moves, the view does not pan
        // Adding 1.0 and 0.0 turns the integer centre into doubles for the text comparison. The
        // centre is read again after the key, so the check would also fail if the key had panned
        // the view.
        QCOMPARE(text(editor->roi()[1]->saveState()["pos"]),
                 text(Json::array({editor->getImageCenter().x() + 1.0, editor->getImageCenter().y() + 0.0})));
    }

    void clear_keepsThresholdsAndFolder()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        click(*editor, "polyButton");
        child<QCheckBox>(*editor, "moreCheckbox")->setChecked(true);
        child<QLineEdit>(*editor, "moreEdit")->setText(QStringLiteral("55"));
        const QString folder = editor->folder();
        click(*editor, "clearButton");
        QCOMPARE(editor->windowTitle(), QStringLiteral("Mask"));
        QVERIFY(!editor->data());
        QVERIFY(editor->roi().empty());
        QVERIFY(!editor->imageView()->hasImage());
        QVERIFY(child<QCheckBox>(*editor, "moreCheckbox")->isChecked());
        QCOMPARE(child<QLineEdit>(*editor, "moreEdit")->text(), QStringLiteral("55"));
        QCOMPARE(editor->folder(), folder);
        // Other items may stay in the scene, but no shape may remain drawn after its entry has
        // left the list.
        for (QGraphicsItem *item : editor->imageView()->scene()->items())
            QVERIFY(!dynamic_cast<RoiItem *>(item));
    }

    void preview_showsMaskedPixelsAndTheirShare()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        auto *label = child<QLabel>(*editor, "maskedLabel");
        // A 10 x 6 rectangle over the 40 x 30 frame, then the zero pixel (2, 3) by "Less than" 0.
        editor->addRoi(std::make_unique<PolyLineROI>(std::vector<QPointF>{{10, 10}, {20, 10}, {20, 16}, {10, 16}}, true,
                                                     std::nullopt, true));
        // The preview is worked out after the change and not within it, so the label is waited
        // for. 10 times 6 gives 60 pixels, and 60 of 1,200 is 5.0 %.
        QTRY_COMPARE(label->text(), QStringLiteral("Masked: 60 of 1,200 pixels (5.0 %)"));
        MaskOverlayItem *overlay = editor->overlay();
        QVERIFY(overlay->isVisible());
        // The rectangle from 10 to 20 covers pixels 10 to 19, and from 10 to 16 pixels 10 to 15.
        // The pixel at the far edge, x = 20, is already outside.
        QVERIFY(overlay->isMaskedAt(10, 10) && overlay->isMaskedAt(19, 15));
        QVERIFY(!overlay->isMaskedAt(20, 15) && !overlay->isMaskedAt(2, 3));
        child<QCheckBox>(*editor, "lessCheckbox")->setChecked(true);
        // The pixel's value is 0 and the limit is 0, and it is still masked: the limit itself is
        // included. 61 of 1,200 is 5.08, shown as 5.1 %.
        child<QLineEdit>(*editor, "lessEdit")->setText(QStringLiteral("0"));
        QTRY_COMPARE(label->text(), QStringLiteral("Masked: 61 of 1,200 pixels (5.1 %)"));
        QVERIFY(overlay->isMaskedAt(2, 3));
        // Inverting the shape masks 1,200 - 60 = 1,140 pixels. The zero pixel is one of them, so
        // the threshold adds nothing and it is not counted twice.
        editor->roi()[0]->setInverted(true);
        QTRY_COMPARE(label->text(), QStringLiteral("Masked: 1,140 of 1,200 pixels (95.0 %)")); // (2, 3) lies outside
        // Hiding needs no new calculation, so it is checked at once and without waiting.
        child<QCheckBox>(*editor, "previewCheckbox")->setChecked(false);
        QVERIFY(!overlay->isVisible());
        click(*editor, "clearButton");
        QTRY_VERIFY(label->text().isEmpty());
    }

    // A float frame with NaN in a detector gap: finite levels, and the gap is no data for the share.
    void nanFrame_finiteLevelsAndNoShareForTheGap()
    {
        std::vector<float> values(4 * 5, 100.0f);
        values[7] = 300.0f;
        // Indices 10 to 14 are the third row of five, so one complete row has no data.
        for (std::size_t k = 10; k < 15; ++k)
            values[k] = std::numeric_limits<float>::quiet_NaN();
        WMask editor(QStringLiteral("waxs"));
        editor.setData(NdArray::fromValues<float>({4, 5}, values), QStringLiteral("gap.edf"));
        const kit::Levels levels = editor.imageView()->levels();
        // One NaN taken into the calculation would make the level NaN as well. The level must
        // still lie above the common value of 100, towards the single 300.
        QVERIFY(std::isfinite(levels.white) && levels.white > 100);
        editor.addRoi(std::make_unique<PolyLineROI>(std::vector<QPointF>{{0, 0}, {4, 0}, {4, 5}, {0, 5}}, true,
                                                    std::nullopt, true));
        // The shape covers all 20 pixels, but the 5 without data are left out of both numbers,
        // which gives 15 of 15 and not 15 of 20.
        QTRY_COMPARE(child<QLabel>(editor, "maskedLabel")->text(), QStringLiteral("Masked: 15 of 15 pixels (100.0 %)"));
    }

    // Every kind of change is one step; undoing and redoing the steps gives back, at each step, the same
    // mask and the same file contents.
    void undoRedo_restoreMaskAndFileAtEveryStep()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        QTemporaryDir dir;
        const QString poni = dir.filePath(QStringLiteral("g.poni"));
        QVERIFY(writeFile(poni, "Detector: Detector\nPixelSize1: 0.001\nPixelSize2: 0.001\nDistance: 0.05\n"
                                "Poni1: 0.02\nPoni2: 0.015\nRot1: 0\nRot2: 0\nRot3: 0\nWavelength: 1e-10\n"));
        const QString baseFile = dir.filePath(QStringLiteral("base.npy"));
        NdArray base(DType::UInt8, {40, 30});
        // Any nonzero value marks a pixel as masked in a base mask; 3 is used so that a test for
        // exactly 1 would be noticed.
        base.data<std::uint8_t>()[5 * 30 + 6] = 3;
        QVERIFY(writeFile(baseFile, toNpy(base)));
        const QString otherFrame = dir.filePath(QStringLiteral("other.npy"));
        // The pixels are the same as in the frame already open. In the snapshots, the window title
        // is what tells the two apart.
        QVERIFY(writeFile(otherFrame, toNpy(frame(40, 30))));

        // What the editor would write now: the mask and the record.
        const auto snapshot = [&] {
            // The same file is written anew for each snapshot. Saving must not count as a step, or
            // it would disturb the indices and the steps that can be redone.
            const QString path = dir.filePath(QStringLiteral("step.omsk"));
            if (!editor->saveOmbrixMask(path))
                return QByteArray("no file");
            const auto record = readMaskFile(QFile::encodeName(path).toStdString());
            // A threshold that is not stored appears as -1, a number this test never enters.
            QByteArray text = QByteArray::fromStdString(record.value->roi.dump()) + ' ' +
                              QByteArray::number(qlonglong(record.value->less.value_or(-1))) + ' ' +
                              QByteArray::number(qlonglong(record.value->more.value_or(-1))) + ' ' +
                              QByteArray::fromStdString(toNpy(record.value->mask)) +
                              QByteArray::fromStdString(toNpy(record.value->frame)) +
                              QByteArray::fromStdString(record.value->base ? toNpy(*record.value->base) : "") +
                              QByteArray::fromStdString(record.value->poni);
            for (const std::string &op : record.value->operations)
                text += QByteArray::fromStdString(op);
            return text + editor->windowTitle().toUtf8();
        };
        child<QLineEdit>(*editor, "moreEdit")->setText(QStringLiteral("5"));
        const MaskHistory &history = editor->history();
        // Opening the frame and typing the threshold may already have made steps, so the indices
        // below are counted from here.
        const int start = static_cast<int>(history.index());
        QList<QByteArray> states{snapshot()};
        // Runs one change and checks that it made exactly one step and altered the snapshot. A
        // failed check leaves only this lambda: the test is marked as failed, but the steps after
        // it still run.
        const auto step = [&](const char *what, const std::function<void()> &change) {
            change();
            // states holds the start and one entry per step so far, so its size before the append
            // is the number this step should have: the first change sees size 1 and expects start
            // + 1.
            QVERIFY2(static_cast<int>(history.index()) == start + states.size(), what);
            states << snapshot();
            // A step that left mask, record and title as they were would be an undo that seems to
            // do nothing.
            QVERIFY2(states.last() != states[states.size() - 2], what);
        };
        step("add", [&] { click(*editor, "rectButton"); });
        // Moving the item alone records nothing. The signal that a drag sends on release makes the
        // step, so it is emitted by hand.
        step("move", [&] {
            editor->roi()[0]->item()->translate({-3, 2});
            emit editor->roi()[0]->item()->sigRegionChangeFinished(editor->roi()[0]->item());
        });
        step("resize", [&] {
            Json state = editor->roi()[0]->saveState();
            state["size"] = Json::array({12.0, 9.0});
            editor->roi()[0]->setState(state);
        });
        step("turn", [&] {
            Json state = editor->roi()[0]->saveState();
            state["angle"] = 30.0;
            editor->roi()[0]->setState(state);
        });
        step("invert", [&] { editor->roi()[0]->setInverted(true); });
        step("another shape", [&] { editor->addRoi(std::make_unique<EllipseROI>(QPointF(2, 2), QSizeF(6, 5), true)); });
        // The field has held "5" since before the first step, so the tick alone changes the mask.
        step("tick", [&] { child<QCheckBox>(*editor, "moreCheckbox")->setChecked(true); });
        step("type", [&] {
            child<QLineEdit>(*editor, "moreEdit")->setText(QStringLiteral("13"));
            child<QLineEdit>(*editor, "moreEdit")->setText(QStringLiteral("1300")); // one step for the typing
        });
        step("grow", [&] { click(*editor, "growButton"); });
        // Inverting stands between growing and shrinking, so the stored order of the three
        // operations matters for the mask that comes out.
        step("invert mask", [&] { click(*editor, "invertMaskButton"); });
        step("shrink", [&] { click(*editor, "shrinkButton"); });
        step("base mask", [&] { QVERIFY(editor->addBaseMask(baseFile)); });
        // This step has to come before the ring, whose bounds are angles and need a geometry to be
        // turned into pixels.
        step("geometry", [&] { QVERIFY(editor->setGeometryFile(poni)); });
        step("ring", [&] {
            QVERIFY(editor->addRing(raster::Ring{raster::Axis::TwoThetaDeg, raster::Range{10, 20}, {}}));
        });
        // The shapes are now the rectangle, the ellipse and the ring, so index 1 takes one from
        // the middle. Undo has to put it back in its place.
        step("remove", [&] { editor->removeRoi(editor->roi()[1]); });
        step("open frame", [&] {
            prompts.answers << otherFrame;
            click(*editor, "openImageButton");
        });
        // Without a frame nothing can be saved, so the snapshot of this last step is "no file".
        step("clear", [&] { click(*editor, "clearButton"); });
        QVERIFY2(prompts.messages.isEmpty(), prompts.messages.isEmpty() ? "" : qPrintable(prompts.messages[0].text));

        editor->activateWindow(); // the shortcuts belong to the editor's window
        QVERIFY(QTest::qWaitForWindowActive(editor.get()));
        // Goes back one step at a time and stops at the starting state: undoing step k must give
        // the snapshot taken after step k - 1.
        for (int k = states.size() - 1; k > 0; --k) {
            QTest::keyClick(editor.get(), Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(static_cast<int>(history.index()), start + k - 1);
            QVERIFY2(snapshot() == states[k - 1], qPrintable(QString::number(k - 1)));
        }
        for (int k = 1; k < states.size(); ++k) {
            // Odd steps are redone with Ctrl+Y and even ones with Ctrl+Shift+Z, so both shortcuts
            // are covered on one way forward.
            QTest::keyClick(editor.get(), k % 2 ? Qt::Key_Y : Qt::Key_Z,
                            k % 2 ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
            QVERIFY2(snapshot() == states[k], qPrintable(QString::number(k)));
        }
        QVERIFY(MaskHistory::kLimit >= 100);
    }

    // A drag is one step, whatever the number of moves.
    void undo_aDragIsOneStep()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        click(*editor, "ellipseButton");
        const std::size_t before = editor->history().index();
        RoiItem *item = editor->roi()[0]->item();
        for (int k = 0; k < 10; ++k)
            item->translate({1, 0});              // the moves of a drag
        emit item->sigRegionChangeFinished(item); // its release
        QCOMPARE(editor->history().index(), before + 1);
        // Steps are numbered from 0, so the index before the drag is also the number of the step
        // the drag added.
        QCOMPARE(editor->history().text(before), std::string("Move ellipse"));
        // One undo takes back all ten units, not just the last move.
        editor->undo();
        QCOMPARE(text(editor->roi()[0]->saveState()["pos"]),
                 text(Json::array({editor->getImageCenter().x() + 0.0, editor->getImageCenter().y() + 0.0})));
    }

    // The history's list goes to the step clicked; the items show the document's shapes at every step, and the
    // buttons follow what can be undone and redone.
    void undo_historyListGoesToTheStepClicked()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        auto *list = child<QListWidget>(*editor, "historyView");
        auto *undoButton = child<QPushButton>(*editor, "undoButton");
        auto *redoButton = child<QPushButton>(*editor, "redoButton");
        click(*editor, "ellipseButton");
        click(*editor, "rectButton");
        editor->roi()[0]->setInverted(true);
        const std::size_t steps = editor->history().count();
        // The list has one row more than there are steps. Row 0 is the state before any step, and
        // row n the state after n steps.
        QCOMPARE(list->count(), int(steps) + 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Start"));
        QCOMPARE(list->item(int(steps))->text(), QStringLiteral("Invert ellipse"));
        QVERIFY(undoButton->isEnabled() && !redoButton->isEnabled());
        // The document keeps the shapes as JSON and the scene shows items made from them. The two
        // have to agree after each move through the history.
        const Json all = editor->document().shapes();
        QCOMPARE(text(statesOf(*editor)), text(all));

        // Two rows up from the end takes back the inversion and the rectangle. Choosing a row is
        // enough to go there; no button is needed.
        list->setCurrentRow(int(steps) - 2); // the ellipse alone, not inverted
        QCOMPARE(editor->history().index(), steps - 2);
        QCOMPARE(editor->roi().size(), std::size_t(1));
        QVERIFY(!editor->roi()[0]->inverted());
        QCOMPARE(text(statesOf(*editor)), text(editor->document().shapes()));
        QVERIFY(undoButton->isEnabled() && redoButton->isEnabled());
        click(*editor, "redoButton");
        click(*editor, "redoButton");
        QCOMPARE(text(statesOf(*editor)), text(all));
        // The selected row follows the buttons too. That update must not be taken for a click on
        // the list, which would move the history again.
        QCOMPARE(list->currentRow(), int(steps));
        QVERIFY(!redoButton->isEnabled());
    }

    void keyboard_deleteAndNudgeTheSelectedShape()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        click(*editor, "rectButton");
        RoiItem *item = editor->roi()[0]->item();
        editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(editor.get()));
        item->setSelected(true);
        // Selection and focus are set directly, so the test does not depend on where on the screen
        // the shape lies.
        item->setFocus();
        const Json start = editor->roi()[0]->saveState()["pos"];
        QTest::keyClick(editor->imageView()->findChild<QWidget *>(QStringLiteral("graphicsView")), Qt::Key_Right,
                        Qt::ShiftModifier);
        // Shift makes the arrow step 10 units instead of 1.
        QCOMPARE(editor->roi()[0]->saveState()["pos"][0].get<double>(), start[0].get<double>() + 10);
        QTest::keyClick(editor->imageView()->findChild<QWidget *>(QStringLiteral("graphicsView")), Qt::Key_Delete);
        QTRY_VERIFY(editor->roi().empty());
        // Undo brings the shape back into the list, but the old item pointer must not be used any
        // more, as the removal may have deleted it.
        editor->undo();
        QCOMPARE(editor->roi().size(), std::size_t(1));
    }

    // New shapes and layers survive a file; files of the older layout still open.
    void newEntries_roundTripThroughAFile()
    {
        Prompts prompts;
        auto editor = openedEditor(prompts);
        QTemporaryDir dir;
        const QString poni = dir.filePath(QStringLiteral("g.poni"));
        QVERIFY(writeFile(poni, "Detector: Detector\nPixelSize1: 0.001\nPixelSize2: 0.001\nDistance: 0.05\n"
                                "Poni1: 0.02\nPoni2: 0.015\nRot1: 0\nRot2: 0\nRot3: 0\nWavelength: 1e-10\n"));
        editor->setDefaultPoni(poni); // the job tab's geometry
        editor->addRoi(std::make_unique<RectROI>(QPointF(3, 4), QSizeF(5, 6), true))->setInverted(true);
        // This ring has both a radial and a chi range, so the file has to carry the two of them
        // and the unit.
        QVERIFY(editor->addRing(raster::Ring{raster::Axis::QnmInv, raster::Range{5, 9}, raster::Range{-90, 90}}));
        click(*editor, "growButton");
        const QString baseFile = dir.filePath(QStringLiteral("b.npy"));
        NdArray base(DType::Int8, {40, 30});
        // Pixel (0, 0) is the first element, which makes it easy to find the base mask's share in
        // the final mask below.
        base.data<std::int8_t>()[0] = 1;
        QVERIFY(writeFile(baseFile, toNpy(base)));
        QVERIFY(editor->addBaseMask(baseFile));
        const QString path = dir.filePath(QStringLiteral("new.omsk"));
        QVERIFY(editor->saveOmbrixMask(path));
        const auto mask = editor->makeMaskArray();

        // This editor gets no default geometry. The ring can be computed in it only if the
        // geometry came along in the file.
        WMask reopened(QStringLiteral("saxs"));
        QVERIFY(reopened.openOmbrixMask(path));
        QCOMPARE(text(statesOf(reopened)), text(statesOf(*editor)));
        QVERIFY(reopened.operations() == editor->operations());
        QVERIFY(*reopened.baseMask() == *editor->baseMask());
        QCOMPARE(reopened.poni(), editor->poni());
        QVERIFY(*reopened.makeMaskArray() == *mask);
        // Proves that the base mask takes part in the result, and is not merely stored and read
        // back.
        QVERIFY(mask->data<std::int8_t>()[0] == 1);

        // A base of another shape is refused and changes nothing.
        QVERIFY(writeFile(baseFile, toNpy(NdArray(DType::Int8, {30, 40}))));
        QVERIFY(!editor->addBaseMask(baseFile));
        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages[0].title, QStringLiteral("Mask error"));
        // The message has to give the shape that is needed, which is that of the open frame.
        QVERIFY2(prompts.messages[0].text.contains(QLatin1String("40 x 30")), qPrintable(prompts.messages[0].text));
        QVERIFY(*editor->makeMaskArray() == *mask);
    }

    void settings_storedOnCloseAndLoaded()
    {
        // The store was cleared by init, so this shows the values used when nothing has been saved
        // yet.
        WMask fresh(QStringLiteral("saxs"));
        fresh.loadSettings();
        QCOMPARE(child<QLineEdit>(fresh, "lessEdit")->text(), QStringLiteral("0"));
        QCOMPARE(child<QLineEdit>(fresh, "moreEdit")->text(), QStringLiteral("0"));
        QVERIFY(fresh.folder().isEmpty());

        Prompts prompts;
        auto saxs = openedEditor(prompts); // sets the folder
        WMask waxs(QStringLiteral("waxs"));
        // Loaded before the other editor closes, so this one still holds "0" in both fields and no
        // folder. That matters for what it writes at the end.
        waxs.loadSettings();
        waxs.show();
        child<QLineEdit>(*saxs, "moreEdit")->setText(QStringLiteral("700"));
        child<QLineEdit>(*saxs, "lessEdit")->setText(QStringLiteral("-3"));
        // Closing is what writes the settings. The values are read from a separate QSettings
        // object next.
        click(*saxs, "closeButton");
        QVERIFY(!saxs->isVisible());
        QSettings store;
        QCOMPARE(store.value(QStringLiteral("WMask/more")).toString(), QStringLiteral("700"));
        QCOMPARE(store.value(QStringLiteral("WMask/less")).toString(), QStringLiteral("-3"));
        QCOMPARE(store.value(QStringLiteral("WMask/folder")).toString(), m_dir.path());
        QVERIFY(store.contains(QStringLiteral("WMask/Geometry")));

        child<QLineEdit>(waxs, "moreEdit")->setText(QStringLiteral("800"));
        // Both kinds of editor write the same keys, so the last one to close wins for all of them:
        // its "0" and its empty folder replace the -3 and the path stored before, as the next
        // editor shows.
        waxs.close(); // shut-down order: the WAXS editor saves last
        QCOMPARE(QSettings().value(QStringLiteral("WMask/more")).toString(), QStringLiteral("800"));
        WMask next(QStringLiteral("saxs"));
        next.loadSettings();
        QCOMPARE(child<QLineEdit>(next, "moreEdit")->text(), QStringLiteral("800"));
        QCOMPARE(child<QLineEdit>(next, "lessEdit")->text(), QStringLiteral("0"));
        QVERIFY(next.folder().isEmpty());

        QTest::keyClick(&waxs, Qt::Key_Escape); // hidden already; Escape on a shown editor closes it too
        waxs.show();
        QTest::keyClick(&waxs, Qt::Key_Escape);
        QVERIFY(!waxs.isVisible());
    }
};

// Supplies main with a QApplication, which widgets need. The generated code included after it
// belongs to the test class above, since that class is declared in this source and not in a
// header.
QTEST_MAIN(TestWMask)
#include "tst_wmask.moc"
