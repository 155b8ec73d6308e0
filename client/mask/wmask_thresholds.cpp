// The mask editor's intensity thresholds: the two fields and their boxes.
#include "prompts.h"
#include "ui_wmask.h"
#include "wmask.h"
#include "wmask_parts.h"

using ombrix::prompts::Icon;
using namespace ombrix;
using namespace ombrix::mask;
using namespace ombrix::mask::editor;

namespace {

enum MergeId
{
    kLessTextMerge = 1,
    kMoreTextMerge = 2,
};

// The field's whole number, or nothing for an empty field or a lone sign (the validator lets both stand).
std::optional<std::int64_t> wholeNumber(const QLineEdit *edit)
{
    const auto value = editor::wholeNumber(edit->text());
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

} // namespace

QLocale ombrix::mask::editor::numberLocale()
{
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    return locale;
}

std::optional<int> ombrix::mask::editor::wholeNumber(const QString &text)
{
    bool ok = false;
    const int value = numberLocale().toInt(text, &ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

raster::Thresholds WMask::fieldThresholds() const
{
    raster::Thresholds thresholds;
    if (ui->lessCheckbox->isChecked())
        thresholds.less = wholeNumber(ui->lessEdit);
    if (ui->moreCheckbox->isChecked())
        thresholds.more = wholeNumber(ui->moreEdit);
    return thresholds;
}

std::optional<raster::Thresholds> WMask::getLessMore() const
{
    const raster::Thresholds thresholds = fieldThresholds();
    if ((ui->lessCheckbox->isChecked() && !thresholds.less) || (ui->moreCheckbox->isChecked() && !thresholds.more))
        return std::nullopt;
    return thresholds;
}

std::optional<raster::Thresholds> WMask::checkedThresholds()
{
    if (auto thresholds = getLessMore())
        return thresholds;
    const bool lessBad = ui->lessCheckbox->isChecked() && !fieldThresholds().less;
    const QString field = lessBad ? ui->lessCheckbox->text() : ui->moreCheckbox->text();
    prompts::message(this, Icon::Critical, kErrorTitle,
                     QStringLiteral("The \"%1\" field needs a whole number.").arg(field));
    return std::nullopt;
}

void WMask::on_lessCheckbox_toggled(bool checked)
{
    schedulePreview();
    commit((checked ? QStringLiteral("Tick \"%1\"") : QStringLiteral("Untick \"%1\"")).arg(ui->lessCheckbox->text()));
}

void WMask::on_moreCheckbox_toggled(bool checked)
{
    schedulePreview();
    commit((checked ? QStringLiteral("Tick \"%1\"") : QStringLiteral("Untick \"%1\"")).arg(ui->moreCheckbox->text()));
}

void WMask::on_lessEdit_textChanged(const QString &text)
{
    schedulePreview();
    commit(QStringLiteral("\"%1\" %2").arg(ui->lessCheckbox->text(), text), kLessTextMerge);
}

void WMask::on_moreEdit_textChanged(const QString &text)
{
    schedulePreview();
    commit(QStringLiteral("\"%1\" %2").arg(ui->moreCheckbox->text(), text), kMoreTextMerge);
}
