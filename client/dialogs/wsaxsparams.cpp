/*
 * Lets the user edit three numbers of which m_params holds the accepted set. The fields are only a
 * working copy: showing the dialog refills them from m_params, and accepting replaces m_params
 * once all three texts parse. Cancelling therefore has nothing to restore. The settings store
 * keeps the whole set as one JSON text, which is taken completely or not at all.
 */
#include "wsaxsparams.h"

#include "prompts.h"
#include "requestkeys.h"
#include "storedvalue.h"
#include "tools.h"
#include "ui_wsaxsparams.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include <QDoubleValidator>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QSettings>

namespace requestKey = ombrix::request::key;
using ombrix::numberLocale;

namespace {

const QString kParamsKey = QStringLiteral("WSaxsParams/params");
constexpr std::array<const char *, 3> kKeys = {requestKey::concentration, requestKey::thickness,
                                               requestKey::calibration};

std::optional<double> readNumber(const QString &text)
{
    bool ok = false;
    const double value = numberLocale().toDouble(text.trimmed(), &ok);
    // Infinity and NaN are doubles too, but JSON has no number for either, so they are refused
    // here.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString numberText(const ombrix::Json &number)
{
    if (number.is_number_float())
        return QString::fromStdString(ombrix::wire::formatFloat(number.get<double>()));
    // Unsigned comes first because is_number_integer is also true for unsigned values, and reading
    // one above the int64 range as signed would give a wrong number.
    if (number.is_number_unsigned())
        return QString::number(number.get<std::uint64_t>());
    if (number.is_number_integer())
        return QString::number(number.get<std::int64_t>());
    return QString();
}

// A stored text counts only when it is an object with the three finite numbers; anything else (a damaged
// or hand-edited store) leaves the current values in place rather than sending the server garbage.
std::optional<ombrix::Json> storedParams(const QString &text)
{
    const std::optional<ombrix::Json> parsed = ombrix::wire::parseLine(text.toStdString());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    // Only the three known keys are copied, so extra members of the stored object never reach
    // m_params.
    ombrix::Json params = ombrix::Json::object();
    for (const char *key : kKeys) {
        const auto it = parsed->find(key);
        // One bad entry rejects the whole text, so stored and current values are never mixed.
        // Integers skip the finite test, which concerns floats alone.
        if (it == parsed->end() || !it->is_number() || (it->is_number_float() && !std::isfinite(it->get<double>())))
            return std::nullopt;
        params[key] = *it;
    }
    return params;
}

} // namespace

WSaxsParams::WSaxsParams(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::WSaxsParams>()),
      m_params({{requestKey::concentration, ombrix::request::fallback::concentration},
                {requestKey::thickness, ombrix::request::fallback::thickness},
                {requestKey::calibration, ombrix::request::fallback::saxsCalibration}})
{
    ui->setupUi(this);
    for (QLineEdit *edit : {ui->thicknessLineEdit, ui->concentrationLineEdit, ui->calibrationLineEdit}) {
        auto *validator = new QDoubleValidator(edit);
        // The validator must use the locale that readNumber parses with, or the field could let
        // through text that then fails. It also admits unfinished input such as "1e-", so
        // accepting still has to check.
        validator->setLocale(numberLocale());
        edit->setValidator(validator);
        // textEdited reports the user's typing but not setText, which is why fillFields clears the
        // marks itself.
        connect(edit, &QLineEdit::textEdited, this, [this, edit] { markInvalid(edit, false); });
    }
    fixWindow();
}

WSaxsParams::~WSaxsParams() = default;

void WSaxsParams::loadSettings()
{
    const QString text = ombrix::storedText(QSettings(), kParamsKey);
    // With nothing stored, the defaults set by the constructor stay.
    if (text.isEmpty())
        return;
    if (std::optional<ombrix::Json> params = storedParams(text))
        m_params = std::move(*params);
}

void WSaxsParams::saveSettings() const
{
    QSettings().setValue(kParamsKey, QString::fromStdString(ombrix::wire::toJsonText(m_params)));
}

void WSaxsParams::fillFields()
{
    ui->thicknessLineEdit->setText(numberText(m_params.at(requestKey::thickness)));
    ui->concentrationLineEdit->setText(numberText(m_params.at(requestKey::concentration)));
    ui->calibrationLineEdit->setText(numberText(m_params.at(requestKey::calibration)));
    for (QLineEdit *edit : {ui->thicknessLineEdit, ui->concentrationLineEdit, ui->calibrationLineEdit})
        markInvalid(edit, false);
}

void WSaxsParams::showEvent(QShowEvent *event)
{
    fillFields();
    QDialog::showEvent(event);
}

void WSaxsParams::on_buttonBox_accepted()
{
    struct Field
    {
        const char *key;
        QLineEdit *edit;
        QString label;
        std::optional<double> value;
    };
    std::array<Field, 3> fields = {{
        {requestKey::concentration, ui->concentrationLineEdit, QStringLiteral("Sample concentration (g/ml)"),
         std::nullopt},
        {requestKey::thickness, ui->thicknessLineEdit, QStringLiteral("Sample thickness (cm)"), std::nullopt},
        {requestKey::calibration, ui->calibrationLineEdit, QStringLiteral("Calibration factor (cm-1)"), std::nullopt},
    }};
    // Points into the fixed array above, so it stays valid after the loop.
    const Field *firstInvalid = nullptr;
    // The loop does not stop at the first bad field, so all of them are marked. With concentration
    // "0.1", thickness empty and calibration "1e-", the last two are coloured and the focus goes
    // to thickness, the earlier in the array.
    for (Field &field : fields) {
        field.value = readNumber(field.edit->text());
        markInvalid(field.edit, !field.value);
        if (!field.value && !firstInvalid)
            firstInvalid = &field;
    }
    if (firstInvalid) {
        firstInvalid->edit->setFocus();
        firstInvalid->edit->selectAll();
        ombrix::prompts::message(this, ombrix::prompts::Icon::Warning, windowTitle(),
                                 QStringLiteral("%1 needs a finite number written with \".\" as the decimal "
                                                "point, such as 0.15 or 1.5e-05.")
                                     .arg(firstInvalid->label));
        // m_params is still untouched and the dialog stays open for correction.
        return;
    }
    // Every value is present from here on, so the dereference below is valid. The numbers are
    // stored as floats: an integer 1 loaded from the store becomes 1.0 on accepting.
    m_params = ombrix::Json::object();
    for (const Field &field : fields)
        m_params[field.key] = *field.value;
    accept();
}

void WSaxsParams::on_buttonBox_rejected()
{
    reject();
}

void WSaxsParams::markInvalid(QLineEdit *edit, bool invalid)
{
    if (!invalid) {
        // An empty palette sets no colours of its own, so the field returns to those it inherits.
        edit->setPalette(QPalette());
        return;
    }
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, QColor(0xf8, 0xd7, 0xda));
    // The text colour is fixed along with the pale base, since the light text of a dark theme
    // would be unreadable on it.
    palette.setColor(QPalette::Text, Qt::black);
    edit->setPalette(palette);
}
