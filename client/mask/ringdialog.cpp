/*
 * Lets the user type a radial range, an azimuth range or both, and turns the fields into a ring.
 * The fields themselves are the state: ring() parses them afresh each time, and its result decides
 * whether OK is enabled, whether the dialog may close and what ask() returns. Edits and ticks lead
 * to updateState, which keeps the widgets in line with the fields.
 */
#include "ringdialog.h"

#include "tools.h"
#include "ui_ringdialog.h"

#include <QDoubleValidator>
#include <QLocale>
#include <QPushButton>

using ombrix::numberLocale;
using ombrix::raster::Axis;
using ombrix::raster::Range;
using ombrix::raster::Ring;

namespace {

std::optional<double> number(const QLineEdit *edit)
{
    bool ok = false;
    const double value = numberLocale().toDouble(edit->text().trimmed(), &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

} // namespace

RingDialog::RingDialog(const Ring &start, QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::RingDialog>())
{
    ui->setupUi(this);
    for (QLineEdit *edit : {ui->radialLowEdit, ui->radialHighEdit, ui->chiLowEdit, ui->chiHighEdit}) {
        // The validator lets unfinished input such as a lone "-" stand, so number() still has to
        // parse the text and may fail.
        auto *validator = new QDoubleValidator(edit);
        validator->setLocale(numberLocale());
        edit->setValidator(validator);
        connect(edit, &QLineEdit::textChanged, this, &RingDialog::updateState);
    }
    connect(ui->radialCheckbox, &QCheckBox::toggled, this, &RingDialog::updateState);
    connect(ui->chiCheckbox, &QCheckBox::toggled, this, &RingDialog::updateState);
    // The entries of the combo box must be in the order of the Axis values, since ring() casts the
    // index back.
    ui->unitCombo->setCurrentIndex(static_cast<int>(start.unit));
    const QLocale locale = numberLocale();
    // A start with neither range opens with the radial one ticked.
    ui->radialCheckbox->setChecked(start.radial.has_value() || !start.chi);
    if (start.radial) {
        ui->radialLowEdit->setText(locale.toString(start.radial->low, 'g', 12));
        ui->radialHighEdit->setText(locale.toString(start.radial->high, 'g', 12));
    }
    ui->chiCheckbox->setChecked(start.chi.has_value());
    if (start.chi) {
        ui->chiLowEdit->setText(locale.toString(start.chi->low, 'g', 12));
        ui->chiHighEdit->setText(locale.toString(start.chi->high, 'g', 12));
    }
    // Needed although the signals are connected: setting a box or field to the value it already
    // has emits nothing.
    updateState();
}

RingDialog::~RingDialog() = default;

std::optional<Ring> RingDialog::ring() const
{
    Ring ring;
    ring.unit = static_cast<Axis>(ui->unitCombo->currentIndex());
    if (ui->radialCheckbox->isChecked()) {
        const auto low = number(ui->radialLowEdit), high = number(ui->radialHighEdit);
        if (!low || !high)
            return std::nullopt;
        // Radial bounds may be typed in either order: 30 and 10 give the range 10 to 30.
        ring.radial = Range{std::min(*low, *high), std::max(*low, *high)};
    }
    if (ui->chiCheckbox->isChecked()) {
        const auto from = number(ui->chiLowEdit), to = number(ui->chiHighEdit);
        if (!from || !to)
            return std::nullopt;
        // Not sorted, so 170 to -170 stays as typed.
        ring.chi = Range{*from, *to}; // an arc runs from the first value up to the second
    }
    if (!ring.radial && !ring.chi)
        return std::nullopt;
    return ring;
}

void RingDialog::updateState()
{
    const bool radial = ui->radialCheckbox->isChecked(), chi = ui->chiCheckbox->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{ui->unitCombo, ui->radialLowEdit, ui->radialHighEdit})
        w->setEnabled(radial);
    ui->chiLowEdit->setEnabled(chi);
    ui->chiHighEdit->setEnabled(chi);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ring().has_value());
}

// Connected by its name in setupUi, so the name must keep matching the buttonBox widget.
void RingDialog::on_buttonBox_accepted()
{
    if (ring())
        accept();
}

void RingDialog::on_buttonBox_rejected()
{
    reject();
}

std::optional<Ring> RingDialog::ask(QWidget *parent, const Ring &start)
{
    RingDialog dialog(start, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.ring();
}
