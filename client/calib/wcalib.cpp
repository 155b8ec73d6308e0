/*
 * Lets the user calibrate a detector geometry from a calibrant frame and refine it by hand. The
 * form and the opened image are gathered into one bundle of inputs, which a worker thread
 * calibrates; a click on the image in an editing mode changes a copy of the control points and
 * starts a refit from the geometry shown. Both kinds of run come back through finished(), which
 * replaces the calibration on success only. The calibration, the inputs it was made from and the
 * undo history belong together: opening a frame drops all three, and a new calibration replaces
 * the first two and empties the third.
 */
#include "wcalib.h"

#include "calibrunner.h"
#include "detectors.h"
#include "framekit.h"
#include "imageview.h"
#include "outlines.h"
#include "picking.h"
#include "poniwriter.h"
#include "prompts.h"
#include "ui_wcalib.h"
#include "zoompanview.h"

#include <cmath>
#include <numbers>

#include <QFileInfo>
#include <QGraphicsPathItem>
#include <QMouseEvent>
#include <QPen>
#include <QSaveFile>
#include <QSettings>

namespace ombrix::calib {

namespace {

const QString kTitle = QStringLiteral("Calibration");
constexpr int kPixelSizeEntry = 0; // the detector list's first entry: a detector given by its pixel size

QPen cosmeticPen(const QColor &colour)
{
    QPen pen(colour, 1.5);
    // A cosmetic pen keeps its width on screen at any zoom.
    pen.setCosmetic(true);
    return pen;
}

void warn(QWidget *parent, const QString &text)
{
    prompts::message(parent, prompts::Icon::Warning, kTitle, text);
}

QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

WCalib::WCalib(const QString &jobKind, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::WCalib>()), m_jobKind(jobKind), m_runner(new CalibRunner(this))
{
    // setupUi() also connects the on_<widget>_<signal> slots by name, so the detector choices made
    // below already enable or disable the pixel size fields.
    ui->setupUi(this);
    setWindowTitle(kTitle + QStringLiteral(" (") + jobKind.toUpper() + QStringLiteral(")"));
    for (const std::string &name : calibrantNames())
        ui->calibrantComboBox->addItem(QString::fromStdString(name));
    ui->calibrantComboBox->setCurrentText(QStringLiteral("LaB6"));
    ui->detectorComboBox->addItem(QStringLiteral("Pixel size"));
    for (const std::string &name : integrate::detectorNames())
        ui->detectorComboBox->addItem(QString::fromStdString(name));
    ui->detectorComboBox->setCurrentText(QStringLiteral("Pilatus 1M"));
    ui->ringTable->verticalHeader()->hide();

    m_rings = ui->imageView->scene()->addPath(QPainterPath(), cosmeticPen(QColor(255, 80, 40)));
    m_points = ui->imageView->scene()->addPath(QPainterPath(), cosmeticPen(QColor(40, 220, 255)));
    m_rings->setZValue(10);
    m_points->setZValue(11);
    // Mouse presses reach the viewport of a scroll area and not the view itself, so the filter has
    // to sit there.
    ui->imageView->view()->viewport()->installEventFilter(this);

    // Comes after the lists are filled and the defaults chosen: stored values override the
    // defaults, and a stored detector is looked up in the list.
    loadSettings();
    connect(m_runner, &CalibRunner::progressed, ui->progressBar, &QProgressBar::setValue);
    connect(m_runner, &CalibRunner::finished, this, &WCalib::finished);
    updateButtons();
}

// Defined where ui_wcalib.h is included, because destroying the unique_ptr needs the complete
// Ui::WCalib.
WCalib::~WCalib() = default;

bool WCalib::busy() const
{
    return m_runner->running();
}

// Takes over the frame only once it has proved to hold a 2-D array; on failure the old image and
// its calibration stay as they were.
bool WCalib::openFrame(const QString &path)
{
    const framekit::OpenResult opened = framekit::openImage(path.toStdString());
    if (!opened || !opened.image->array || opened.image->array->ndim() != 2) {
        warn(this, path + QStringLiteral(": ") +
                       (opened ? QStringLiteral("holds no 2-D image") : QString::fromStdString(opened.error)));
        return false;
    }
    m_image = *opened.image->array;
    m_folder = QFileInfo(path).absolutePath();
    ui->frameLineEdit->setText(path);
    ui->imageView->setImage(*m_image);
    m_calibration.reset();
    m_inputs.reset();
    m_undo.clear();
    // With the inputs gone, this only empties the table, the report and both drawn paths.
    showCalibration(Calibration{});
    updateButtons();
    return true;
}

// Reads the form into one bundle, or warns about the first field that will not do and returns
// nothing. Without an image it returns nothing silently. The units change here: ångström and
// micrometres in the form, metres in the settings.
std::optional<WCalib::Inputs> WCalib::readInputs()
{
    if (!m_image)
        return std::nullopt;
    Inputs in;
    bool ok = false;
    const double angstrom = ui->wavelengthLineEdit->text().toDouble(&ok);
    if (!ok || !(angstrom > 0)) {
        warn(this, QStringLiteral("The wavelength must be a positive number of ångström."));
        return std::nullopt;
    }
    in.settings.wavelength = angstrom * 1e-10;
    if (ui->detectorComboBox->currentIndex() == kPixelSizeEntry) {
        bool ok1 = false, ok2 = false;
        in.settings.detector.name = "Detector";
        in.settings.detector.pixel1 = ui->pixel1LineEdit->text().toDouble(&ok1) * 1e-6;
        in.settings.detector.pixel2 = ui->pixel2LineEdit->text().toDouble(&ok2) * 1e-6;
        if (!ok1 || !ok2 || !(in.settings.detector.pixel1 > 0) || !(in.settings.detector.pixel2 > 0)) {
            warn(this, QStringLiteral("The pixel sizes must be positive numbers of micrometres."));
            return std::nullopt;
        }
    } else {
        auto detector = integrate::makeDetector(ui->detectorComboBox->currentText().toStdString(), "");
        if (const auto *error = std::get_if<std::string>(&detector)) {
            warn(this, QString::fromStdString(*error));
            return std::nullopt;
        }
        in.settings.detector = std::get<integrate::DetectorModel>(std::move(detector));
    }
    // The limit is just under λ/2, the smallest d-spacing that can diffract: 1.54 Å gives 0.77 *
    // 0.999 = 0.76923 Å. It stays in ångström, unlike the wavelength in the settings.
    auto calibrant = loadCalibrant(ui->calibrantComboBox->currentText().toStdString(), angstrom / 2 * 0.999);
    if (const auto *error = std::get_if<std::string>(&calibrant)) {
        warn(this, QString::fromStdString(*error));
        return std::nullopt;
    }
    in.calibrant = std::get<Calibrant>(std::move(calibrant));
    // Needs the detector settled above, since the frame is made for that detector and an image
    // that does not suit it is reported here.
    auto frame = makeFrame(*m_image, in.settings.detector, nullptr);
    if (const auto *error = std::get_if<std::string>(&frame)) {
        warn(this, QString::fromStdString(*error));
        return std::nullopt;
    }
    in.frame = std::get<Frame>(std::move(frame));
    return in;
}

void WCalib::on_frameButton_clicked()
{
    const QString path = prompts::openFile(this, QStringLiteral("Open a calibrant frame"), m_folder,
                                           QStringLiteral("Images (*.edf *.edf.gz *.cbf *.tif *.tiff *.npy *.npz);;"
                                                          "All files (*)"));
    if (!path.isEmpty())
        openFrame(path);
}

void WCalib::on_calibrantFileButton_clicked()
{
    const QString path = prompts::openFile(this, QStringLiteral("Open a calibrant file"), m_folder,
                                           QStringLiteral("d-spacings (*.D *.d);;All files (*)"));
    if (path.isEmpty())
        return;
    // The path itself is the list entry and is later passed to loadCalibrant() like a built-in
    // name. Looking it up first keeps a file opened twice from being listed twice.
    if (ui->calibrantComboBox->findText(path) < 0)
        ui->calibrantComboBox->addItem(path);
    ui->calibrantComboBox->setCurrentText(path);
}

void WCalib::on_calibrateButton_clicked()
{
    if (busy())
        return;
    auto inputs = readInputs();
    if (!inputs)
        return;
    // The job holds its own shared pointer to these constant inputs, so edits in the form do not
    // reach a running calibration. m_inputs still belongs to the result shown and is replaced only
    // when this run succeeds.
    m_running = std::make_shared<const Inputs>(std::move(*inputs));
    m_refitting = false;
    m_runner->start([run = m_running](const Progress &progress) {
        return calibrate(run->frame, run->calibrant, run->settings, progress);
    });
    updateButtons();
}

// Fits the geometry to the given points, starting from the geometry shown. It uses the inputs of
// that calibration and not the form, so a wavelength typed since then has no effect. The caller
// must make sure that a calibration and its inputs exist and that no job is running.
void WCalib::refit(std::vector<ControlPoint> points)
{
    m_running = m_inputs;
    m_refitting = true;
    m_runner->start([run = m_running, start = m_calibration->geometry, points = std::move(points)](const Progress &) {
        return refitPoints(run->frame, run->calibrant, start, points, run->settings.fixed);
    });
    updateButtons();
}

void WCalib::finished()
{
    ui->progressBar->setValue(0);
    const CalibRunner::Outcome &outcome = m_runner->outcome();
    if (const auto *error = std::get_if<std::string>(&outcome)) {
        // What was shown stays, and can still be edited and saved.
        if (*error != "cancelled")
            warn(this, QString::fromStdString(*error));
    } else {
        // A refit can be undone; a new calibration starts a new history.
        if (m_refitting)
            m_undo.push_back(*m_calibration);
        else
            m_undo.clear();
        // Set before showCalibration(), which reads the calibrant and the frame from m_inputs.
        // After a refit it is the same bundle as before.
        m_inputs = m_running;
        m_calibration = std::get<Calibration>(outcome);
        showCalibration(*m_calibration);
        saveSettings();
    }
    m_running.reset();
    updateButtons();
    emit sigCalibrated();
}

// Rebuilds the drawing, the table and the report from nothing. Everything is emptied first and
// filled only when there are inputs and control points, so a default Calibration serves to clear
// the display.
void WCalib::showCalibration(const Calibration &c)
{
    QPainterPath rings, points;
    ui->ringTable->setRowCount(0);
    ui->resultText->clear();
    if (m_inputs && !c.points.empty()) {
        const Frame &frame = m_inputs->frame;
        // Rings beyond the largest 2θ that the frame reaches are left out of the outlines.
        const double limit = maxTwoTheta(frame, c.geometry);
        std::vector<double> tth;
        for (double t : ringTwoThetas(m_inputs->calibrant, c.geometry.wavelength))
            if (t <= limit)
                tth.push_back(t);
        for (const auto &line : ringOutlines(c.geometry, tth, frame.rows, frame.cols, frame.pixel1, frame.pixel2)) {
            rings.moveTo(line.front()[0], line.front()[1]);
            for (const auto &p : line)
                rings.lineTo(p[0], p[1]);
        }
        for (const ControlPoint &p : c.points) {
            // Control points count from pixel centres and the scene from pixel edges, hence the
            // half pixel. A point at row 10, column 20 is drawn at (10.5, 20.5), and its cross
            // runs from 9 to 12 along x.
            const QPointF at(p.row + 0.5, p.col + 0.5); // the view's x runs along the rows
            points.moveTo(at - QPointF(1.5, 0));
            points.lineTo(at + QPointF(1.5, 0));
            points.moveTo(at - QPointF(0, 1.5));
            points.lineTo(at + QPointF(0, 1.5));
        }
        ui->ringTable->setRowCount(int(c.rings.size()));
        for (int row = 0; row < int(c.rings.size()); ++row) {
            const RingReport &r = c.rings[std::size_t(row)];
            // Rings are numbered from 0 inside and from 1 in the table.
            ui->ringTable->setItem(row, 0, cell(QString::number(r.ring + 1)));
            ui->ringTable->setItem(row, 1, cell(QString::number(r.dSpacing, 'f', 5)));
            ui->ringTable->setItem(row, 2, cell(QString::number(r.twoTheta * 180 / std::numbers::pi, 'f', 4)));
            ui->ringTable->setItem(row, 3, cell(QString::number(r.points)));
            // A ring without points has no residual, so its cell stays blank where a 0 would look
            // like a perfect fit.
            ui->ringTable->setItem(row, 4, cell(r.points ? QString::number(r.rmsPixels, 'f', 3) : QString()));
        }
        ui->resultText->setPlainText(QString::fromStdString(formatReport(c, m_inputs->calibrant)));
    }
    m_rings->setPath(rings);
    m_points->setPath(points);
}

// Turns a left click into an edit while one of the two editing buttons is down. Returning true
// keeps that press from the view's own mouse handling; other buttons and other events pass through
// as usual.
bool WCalib::eventFilter(QObject *watched, QEvent *event)
{
    const bool editing = ui->addPointsButton->isChecked() || ui->removePointsButton->isChecked();
    if (watched == ui->imageView->view()->viewport() && editing && event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
            clickAt(ui->imageView->view()->toScene(mouse->position()));
#else
            clickAt(ui->imageView->view()->toScene(mouse->localPos()));
#endif
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void WCalib::clickAt(const QPointF &scenePos)
{
    if (!m_calibration || !m_inputs || busy())
        return;
    // A copy: the calibration shown keeps its points until the refit has succeeded, so a failed
    // refit leaves the display and its data in step.
    std::vector<ControlPoint> points = m_calibration->points;
    // Undoes the half pixel shift used in drawing: a click at scene (10.5, 20.5) is row 10, column
    // 20.
    const double row = scenePos.x() - 0.5, col = scenePos.y() - 0.5;
    if (ui->removePointsButton->isChecked()) {
        // The nearest point within a few pixels of the click.
        auto nearest = points.end();
        // The search radius in pixels, which shrinks to the best distance so far. With points 4.2
        // and 2.5 away the second wins; one exactly 6 away is not taken, because the comparison is
        // strict.
        double best = 6.0;
        for (auto it = points.begin(); it != points.end(); ++it)
            if (const double d = std::hypot(it->row - row, it->col - col); d < best) {
                best = d;
                nearest = it;
            }
        if (nearest == points.end())
            return;
        points.erase(nearest);
    } else {
        PickingSettings picking;
        picking.noise = pixelNoise(m_inputs->frame);
        // The search uses the rings and the geometry of the calibration shown, so a poor geometry
        // also limits where a point can be added.
        const auto point =
            pickNear(m_inputs->frame, m_calibration->geometry,
                     ringTwoThetas(m_inputs->calibrant, m_calibration->geometry.wavelength), row, col, picking);
        if (!point) {
            warn(this, QStringLiteral("No ring shows a peak at that place."));
            return;
        }
        points.push_back(*point);
    }
    refit(std::move(points));
}

void WCalib::on_cancelButton_clicked()
{
    m_runner->cancel();
}

// Goes back one refit without computing anything. m_inputs needs no change, because the history is
// emptied whenever the inputs change, so each entry was made from the present ones.
void WCalib::on_undoButton_clicked()
{
    if (m_undo.empty() || busy())
        return;
    m_calibration = std::move(m_undo.back());
    m_undo.pop_back();
    showCalibration(*m_calibration);
    updateButtons();
}

void WCalib::on_savePoniButton_clicked()
{
    if (!m_calibration || !m_inputs)
        return;
    QString path = prompts::saveFile(this, QStringLiteral("Save PONI"), m_folder, QStringLiteral("Poni (*.poni)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".poni")))
        path += QStringLiteral(".poni");
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // leaves an existing file as it was.
    QSaveFile file(path);
    // The shape comes from the calibrated frame, not from the fields of the form.
    const std::string text = formatPoni(m_calibration->geometry, m_inputs->frame.rows, m_inputs->frame.cols);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit()) {
        warn(this, path + QStringLiteral(": cannot be written"));
        return;
    }
    // Sent only after the commit, so a receiver can open the file at once.
    emit sigPoni(path);
}

// Asks a running job to stop but does not wait for it. The dialog is hidden, not destroyed, so
// finished() still arrives and tidies up.
void WCalib::on_closeButton_clicked()
{
    m_runner->cancel();
    hide();
}

// The size fields count only for the list's first entry; for a named detector readInputs() ignores
// them.
void WCalib::on_detectorComboBox_currentIndexChanged(int index)
{
    ui->pixel1LineEdit->setEnabled(index == kPixelSizeEntry);
    ui->pixel2LineEdit->setEnabled(index == kPixelSizeEntry);
}

// The two editing modes exclude each other, but both may be off. Unchecking the other button calls
// its slot with false, which does nothing, so the two cannot call each other in a loop.
void WCalib::on_addPointsButton_toggled(bool on)
{
    if (on)
        ui->removePointsButton->setChecked(false);
}

void WCalib::on_removePointsButton_toggled(bool on)
{
    if (on)
        ui->addPointsButton->setChecked(false);
}

// Restores the last form for this kind of job, each kind having its own group. A missing value
// leaves the default in place.
void WCalib::loadSettings()
{
    QSettings store;
    store.beginGroup(QStringLiteral("WCalib"));
    store.beginGroup(m_jobKind);
    const QString calibrant = store.value(QStringLiteral("calibrant")).toString();
    if (!calibrant.isEmpty() && ui->calibrantComboBox->findText(calibrant) < 0)
        ui->calibrantComboBox->addItem(calibrant); // a file of d-spacings
    if (!calibrant.isEmpty())
        ui->calibrantComboBox->setCurrentText(calibrant);
    const QString detector = store.value(QStringLiteral("detector")).toString();
    // Unlike a calibrant, a detector that is not in the list is ignored, as an entry has to be a
    // name that makeDetector() knows.
    if (ui->detectorComboBox->findText(detector) >= 0)
        ui->detectorComboBox->setCurrentText(detector);
    for (auto [key, field] : {std::pair{"wavelength", ui->wavelengthLineEdit}, std::pair{"pixel1", ui->pixel1LineEdit},
                              std::pair{"pixel2", ui->pixel2LineEdit}}) {
        const QString text = store.value(QLatin1String(key)).toString();
        if (!text.isEmpty())
            field->setText(text);
    }
    m_folder = store.value(QStringLiteral("folder")).toString();
}

// Uses the same groups and keys as loadSettings(); a key changed in one must change in the other.
void WCalib::saveSettings() const
{
    QSettings store;
    store.beginGroup(QStringLiteral("WCalib"));
    store.beginGroup(m_jobKind);
    store.setValue(QStringLiteral("calibrant"), ui->calibrantComboBox->currentText());
    store.setValue(QStringLiteral("detector"), ui->detectorComboBox->currentText());
    store.setValue(QStringLiteral("wavelength"), ui->wavelengthLineEdit->text());
    store.setValue(QStringLiteral("pixel1"), ui->pixel1LineEdit->text());
    store.setValue(QStringLiteral("pixel2"), ui->pixel2LineEdit->text());
    store.setValue(QStringLiteral("folder"), m_folder);
}

// Has to be called after each change to the image, the calibration, the undo history or the
// running job, since nothing else updates the buttons. The frame button is off during a run, so
// the user cannot swap the image under a job whose result is still to come.
void WCalib::updateButtons()
{
    const bool running = busy();
    // A calibration without points does not count as a result: there is nothing to edit, and
    // saving stays off.
    const bool have = m_calibration.has_value() && !m_calibration->points.empty();
    ui->calibrateButton->setEnabled(m_image.has_value() && !running);
    ui->frameButton->setEnabled(!running);
    ui->cancelButton->setEnabled(running);
    ui->savePoniButton->setEnabled(have && !running);
    ui->undoButton->setEnabled(!m_undo.empty() && !running);
    ui->addPointsButton->setEnabled(have && !running);
    ui->removePointsButton->setEnabled(have && !running);
}

} // namespace ombrix::calib
