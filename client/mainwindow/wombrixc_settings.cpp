// The main window's remembered fields: the per-user store at start and close, and the "*.obx" settings
// files of "Save..." and "Load...".
#include "prompts.h"
#include "storedvalue.h"
#include "tools.h"
#include "ui_wombrixc.h"
#include "wombrixc.h"
#include "wombrixc_keys.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

namespace {

namespace keys = ombrix::windowkeys;
namespace prompts = ombrix::prompts;
using ombrix::folderOf;

const QString SettingsFilter = QStringLiteral("Ombrix settings (*.obx)");

QString keyName(const keys::Key &key)
{
    return QString::fromLatin1(key.name.data(), int(key.name.size()));
}

template <typename> inline constexpr bool unhandledBinding = false;

} // namespace

void WOmbrix::saveSettings(QSettings *store) const
{
    std::optional<QSettings> userStore;
    if (!store)
        store = &userStore.emplace();
    const Ui::WOmbrix &form = *ui;
    store->beginGroup(QLatin1String(keys::Group));
    for (const keys::Key &key : keys::keys) {
        const QVariant value = std::visit(
            [&](const auto &binding) -> QVariant {
                using B = std::decay_t<decltype(binding)>;
                if constexpr (std::is_same_v<B, keys::Text>)
                    return (form.*binding.edit)->text();
                else if constexpr (std::is_same_v<B, keys::Integer>)
                    return (form.*binding.box)->value();
                else if constexpr (std::is_same_v<B, keys::Number>)
                    return (form.*binding.box)->value();
                else if constexpr (std::is_same_v<B, keys::Flag>)
                    return (form.*binding.box)->isChecked();
                else if constexpr (std::is_same_v<B, keys::Choice>)
                    return (form.*binding.box)->currentText();
                else if constexpr (std::is_same_v<B, keys::RadioId>)
                    return (form.*binding.radio)->group()->checkedId();
                else if constexpr (std::is_same_v<B, keys::Page>)
                    return (form.*binding.tabs)->currentIndex();
                else if constexpr (std::is_same_v<B, keys::Geometry>)
                    return saveGeometry();
                else if constexpr (std::is_same_v<B, keys::SaveFolder>)
                    return saveFolder;
                else
                    static_assert(unhandledBinding<B>);
            },
            key.binding);
        store->setValue(keyName(key), value);
    }
    store->endGroup();
}

void WOmbrix::loadSettings(QSettings *store)
{
    std::optional<QSettings> userStore;
    if (!store)
        store = &userStore.emplace();
    using ombrix::storedBool;
    using ombrix::storedDouble;
    using ombrix::storedInt;
    using ombrix::storedText;
    const QAbstractButton *beamlineBefore = bgBeamline->checkedButton();
    store->beginGroup(QLatin1String(keys::Group));
    // Values go through their widgets one by one, so every value that differs fires its change handler
    // before the next key is applied, exactly as if the user had changed the fields in this order.
    for (const std::size_t row : keys::loadOrder) {
        const keys::Key &key = keys::keys[row];
        const QString name = keyName(key);
        std::visit(
            [&](const auto &binding) {
                using B = std::decay_t<decltype(binding)>;
                if constexpr (std::is_same_v<B, keys::Text>) {
                    (ui.get()->*binding.edit)->setText(storedText(*store, name, QLatin1String(binding.fallback)));
                } else if constexpr (std::is_same_v<B, keys::Integer>) {
                    (ui.get()->*binding.box)->setValue(storedInt(*store, name, binding.fallback));
                } else if constexpr (std::is_same_v<B, keys::Number>) {
                    (ui.get()->*binding.box)->setValue(storedDouble(*store, name, binding.fallback));
                } else if constexpr (std::is_same_v<B, keys::Flag>) {
                    (ui.get()->*binding.box)->setChecked(storedBool(*store, name, binding.fallback));
                } else if constexpr (std::is_same_v<B, keys::Choice>) {
                    QComboBox *box = ui.get()->*binding.box;
                    box->setCurrentIndex(box->findText(storedText(*store, name, QLatin1String(binding.fallback))));
                } else if constexpr (std::is_same_v<B, keys::RadioId>) {
                    // An id that names no radio of the group (a hand-edited file) loads the default.
                    const QButtonGroup *group = (ui.get()->*binding.radio)->group();
                    QAbstractButton *radio = group->button(storedInt(*store, name, binding.fallback));
                    if (!radio)
                        radio = group->button(binding.fallback);
                    radio->setChecked(true);
                } else if constexpr (std::is_same_v<B, keys::Page>) {
                    QTabWidget *tabs = ui.get()->*binding.tabs;
                    const int page = storedInt(*store, name, binding.fallback);
                    tabs->setCurrentIndex(page >= 0 && page < tabs->count() ? page : binding.fallback);
                } else if constexpr (std::is_same_v<B, keys::Geometry>) {
                    const QVariant geometry = store->value(name);
                    // Qt checks the bytes itself and changes nothing when they are no saved geometry.
                    if (geometry.isValid() && restoreGeometry(geometry.toByteArray()))
                        fixWindow();
                } else if constexpr (std::is_same_v<B, keys::SaveFolder>) {
                    saveFolder = storedText(*store, name);
                } else {
                    static_assert(unhandledBinding<B>);
                }
            },
            key.binding);
    }
    store->endGroup();
    // A remembered beamline that the form already selects toggles nothing; it is announced all the same,
    // so that the mask editors and the link hold it too.
    if (bgBeamline->checkedButton() == beamlineBefore && beamlineBefore)
        emit beamlineToggledSignal(beamlineBefore->property(TagProperty).toString());
}

void WOmbrix::on_saveButton_clicked()
{
    const QString path = prompts::saveFile(this, QStringLiteral("Save window settings..."), saveFolder, SettingsFilter);
    if (path.isEmpty())
        return;
    saveFolder = folderOf(path);
    QSettings file(path, QSettings::IniFormat);
    // The chosen file is replaced, not merged into: it holds the main window's keys and nothing else.
    file.clear();
    saveSettings(&file);
    file.sync();
    // A user who asked for a file must learn that there is none, or the set-up is lost without a word.
    if (file.status() != QSettings::NoError)
        prompts::message(this, prompts::Icon::Critical, QStringLiteral("Save window settings"),
                         QStringLiteral("The window settings could not be written to %1.").arg(path));
}

void WOmbrix::on_loadButton_clicked()
{
    const QString path = prompts::openFile(this, QStringLiteral("Load window settings..."), saveFolder, SettingsFilter);
    if (!path.isEmpty())
        loadSettingsFile(path);
}

void WOmbrix::loadSettingsFile(const QString &path)
{
    saveFolder = folderOf(path);
    QSettings file(path, QSettings::IniFormat);
    // A file that cannot be read would otherwise reset every field to its default; Qt reads a missing
    // file as an empty one. (A file that reads with format errors still gives the keys that Qt could
    // make out, and those are loaded.)
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable() || file.status() == QSettings::AccessError) {
        prompts::message(this, prompts::Icon::Critical, QStringLiteral("Load window settings"),
                         QStringLiteral("The window settings could not be read from %1.").arg(path));
        return;
    }
    loadSettings(&file);
    file.beginGroup(QLatin1String(keys::Group));
    // A "Plot" button that the loaded beamline disables (the SAXS tab's under TARQ) stays as it is.
    for (const keys::OpenPlot &plot : keys::OpenPlotKeys)
        if (QPushButton *button = ui.get()->*plot.button;
            button->isEnabled() && ombrix::storedBool(file, QLatin1String(plot.key), false))
            button->setChecked(true);
    file.endGroup();
}
