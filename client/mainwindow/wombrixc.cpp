#include "wombrixc.h"

#include "connector.h"
#include "frozen.h"
#include "plot1dview.h"
#include "prompts.h"
#include "ui_wombrixc.h"
#include "wabout.h"
#include "wdark.h"
#include "wmask.h"
#include "wplot.h"
#include "wsaxsparams.h"
#include "wsopts.h"
#include "wupdates.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDoubleValidator>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>

namespace {

enum TabIndex
{
    ServerTab = 0,
    SaxsTab = 1,
    WaxsTab = 2
};

QString lampResource(bool running)
{
    return running ? QStringLiteral(":/grnbtn") : QStringLiteral(":/redbtn");
}

} // namespace

WOmbrix::WOmbrix(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::WOmbrix>())
{
    setUI();
    setValidators();
    setVisibleWidgets();
    createWindows();
    createConnector();
    connectSignals();
    fixWindow();
}

WOmbrix::~WOmbrix() = default;

void WOmbrix::setUI()
{
    ui->setupUi(this);
    bgBeamline = new QButtonGroup(this);
    bgBeamline->addButton(ui->tarqRadio, 0);
    bgBeamline->addButton(ui->marvekRadio, 1);
    bgUnits = new QButtonGroup(this);
    bgUnits->addButton(ui->tthRadio, 0);
    bgUnits->addButton(ui->qRadio, 1);
    bgUnits->addButton(ui->aRadio, 2);
    ui->tarqRadio->setProperty(TagProperty, QStringLiteral("TARQ"));
    ui->marvekRadio->setProperty(TagProperty, QStringLiteral("Marvek"));
    ui->tthRadio->setProperty(TagProperty, QStringLiteral("t"));
    ui->qRadio->setProperty(TagProperty, QStringLiteral("q"));
    ui->aRadio->setProperty(TagProperty, QStringLiteral("a"));
}

void WOmbrix::setValidators()
{
    ui->multiplyLineEdit->setValidator(new QDoubleValidator(ui->multiplyLineEdit));
}

void WOmbrix::setVisibleWidgets()
{
    ui->stopServerButton->hide();
    ui->runServerButton->show();
    ui->killServerButton->hide();
    ui->stopWaxsButton->hide();
    ui->stopSaxsButton->hide();
    ui->sspeedCheckBox->setEnabled(false);
    ui->multiEdit->setEnabled(false);
}

// The secondary windows are built in this order: SAXS and WAXS mask editors, WAXS and SAXS plot windows,
// advanced SAXS parameters, SAXS and WAXS detector corrections, server options, the version record, the
// update checker and the about box (the last two are given the version record).
void WOmbrix::createWindows()
{
    wSaxsMask = new WMask(QStringLiteral("saxs"), this);
    wWaxsMask = new WMask(QStringLiteral("waxs"), this);
    waxsPlot = new WPlot(QStringLiteral("WAXS"), this);
    saxsPlot = new WPlot(QStringLiteral("SAXS"), this);
    saxsPlot->plot1DView->setLogMode(true, true);
    wSaxsParams = new WSaxsParams(this);
    wSaxsDark = new WDark(QStringLiteral("saxs"), this);
    wWaxsDark = new WDark(QStringLiteral("waxs"), this);
    wsopts = new WSOpts(this);
    version = std::make_unique<zeruva::Version>(zeruva::frozen());
    wupdates = new zeruva::WUpdates(this, *version);
    connect(wupdates, &zeruva::WUpdates::notice, this, [this](bool failure, const QString &title, const QString &text) {
        ombrix::prompts::message(this, failure ? ombrix::prompts::Icon::Warning : ombrix::prompts::Icon::Information,
                                 title, text);
    });
    wabout = new WAboutOmbrix(this, version->hash(), version->string());
    // Named like the members, so that they can be told apart from outside (the two WDark above all).
    wSaxsMask->setObjectName(QStringLiteral("wSaxsMask"));
    wWaxsMask->setObjectName(QStringLiteral("wWaxsMask"));
    waxsPlot->setObjectName(QStringLiteral("waxsPlot"));
    saxsPlot->setObjectName(QStringLiteral("saxsPlot"));
    wSaxsParams->setObjectName(QStringLiteral("wSaxsParams"));
    wSaxsDark->setObjectName(QStringLiteral("wSaxsDark"));
    wWaxsDark->setObjectName(QStringLiteral("wWaxsDark"));
    wsopts->setObjectName(QStringLiteral("wsopts"));
    wabout->setObjectName(QStringLiteral("wabout"));
}

void WOmbrix::createConnector()
{
    connector = std::make_unique<ombrix::Connector>();
}

void WOmbrix::connectSignals()
{
    using ombrix::Connector;
    Connector *link = connector.get();
    connect(link, &Connector::serverStateSignal, this, &WOmbrix::showServerState);
    connect(link, &Connector::errorsSignal, this, &WOmbrix::showServerErrors);
    connect(link, &Connector::warningsSignal, this, &WOmbrix::showServerWarnings);
    connect(this, &WOmbrix::killServerSignal, link, &Connector::killServer);
    connect(link, &Connector::waxsStateSignal, this, &WOmbrix::showWaxsState);
    connect(link, &Connector::saxsStateSignal, this, &WOmbrix::showSaxsState);
    connect(link, &Connector::waxsPlotSignal, waxsPlot, &WPlot::plot);
    connect(link, &Connector::saxsPlotSignal, saxsPlot, &WPlot::plot);
    connect(this, &WOmbrix::runSignal, link, &Connector::runSaxsWaxs);
    // The plot windows learn the units of their axis and when a run starts a new series.
    connect(this, &WOmbrix::runSignal, this, [this](const ombrix::Json &params, const QString &kind) {
        (kind == QLatin1String("saxs") ? saxsPlot : waxsPlot)->jobStarted(params);
    });
    connect(link, &Connector::serverStateSignal, this, [this](const ombrix::Json &state) {
        const auto running = state.find("serverRunning");
        const bool up = running != state.end() && running->is_string() && !running->get<std::string>().empty();
        waxsPlot->setLinkUp(up);
        saxsPlot->setLinkUp(up);
    });
    connect(this, &WOmbrix::startServerSignal, link, &Connector::tryServer);
    connect(this, &WOmbrix::beamlineToggledSignal, wWaxsMask, &WMask::changeBeamline);
    connect(this, &WOmbrix::beamlineToggledSignal, wSaxsMask, &WMask::changeBeamline);
    connect(this, &WOmbrix::beamlineToggledSignal, link, &Connector::setBeamline);
    connect(this, &WOmbrix::applySaxsDarkSignal, wSaxsDark, &WDark::on_buttonBox_accepted);
    connect(this, &WOmbrix::applyWaxsDarkSignal, wWaxsDark, &WDark::on_buttonBox_accepted);
    connect(saxsPlot, &WPlot::sigClosed, ui->saxsPlotButton, [this] { ui->saxsPlotButton->setChecked(false); });
    connect(waxsPlot, &WPlot::sigClosed, ui->waxsPlotButton, [this] { ui->waxsPlotButton->setChecked(false); });
    connect(wSaxsMask, &WMask::sigMask, ui->saxsMaskLineEdit, &QLineEdit::setText);
    connect(wWaxsMask, &WMask::sigMask, ui->waxsMaskLineEdit, &QLineEdit::setText);
    // An editor's earlier Apply file stays while either mask field names it.
    const auto namedByField = [this](const QString &path) {
        return ui->saxsMaskLineEdit->text() == path || ui->waxsMaskLineEdit->text() == path;
    };
    wSaxsMask->setMaskFieldCheck(namedByField);
    wWaxsMask->setMaskFieldCheck(namedByField);
    // The geometry field of each tab is its editor's geometry for rings until the editor is given its own.
    connect(ui->saxsPoniLineEdit, &QLineEdit::textChanged, wSaxsMask, &WMask::setDefaultPoni);
    connect(ui->waxsPoniLineEdit, &QLineEdit::textChanged, wWaxsMask, &WMask::setDefaultPoni);
    connect(wabout, &WAboutOmbrix::sigCheckUpdates, wupdates, &zeruva::WUpdates::checkNewVersionByUser);
    connect(wsopts, &QDialog::accepted, this, &WOmbrix::applyHistoryBudget);
}

void WOmbrix::applyHistoryBudget()
{
    waxsPlot->setHistoryBudget(wsopts->historyBudget());
    saxsPlot->setHistoryBudget(wsopts->historyBudget());
}

void WOmbrix::start()
{
    // Settings are restored first, so that the link starts with the remembered host and port.
    loadSettings();
    wSaxsMask->loadSettings();
    wWaxsMask->loadSettings();
    waxsPlot->loadSettings();
    saxsPlot->loadSettings();
    wSaxsParams->loadSettings();
    wSaxsDark->loadSettings();
    wWaxsDark->loadSettings();
    wsopts->loadSettings();
    applyHistoryBudget();
    wupdates->loadSettings();
    emit startServerSignal(ui->hostLineEdit->text(), ui->portSpinBox->value());
    show();
    wSaxsParams->fillFields();
    // The link takes these only when it is already up, which right after start it normally is not.
    on_runSaxsButton_clicked(0);
    on_runWaxsButton_clicked(0);
    wupdates->checkNewVersion();
}

void WOmbrix::closeEvent(QCloseEvent *event)
{
    connector->disconnectFromServer();
    // Closing a plot window unticks its "Plot" button; the mask editors save their own settings as they
    // close, every other window saves them here.
    waxsPlot->close();
    saxsPlot->close();
    wSaxsMask->close();
    wWaxsMask->close();
    saveSettings();
    wsopts->saveSettings();
    wSaxsDark->saveSettings();
    wWaxsDark->saveSettings();
    waxsPlot->saveSettings();
    saxsPlot->saveSettings();
    wSaxsParams->saveSettings();
    wupdates->saveSettings();
    event->accept();
}

void WOmbrix::reject()
{
    // A dialog closes on Escape; this one is the session, and a key pressed in a field must not end it.
}

void WOmbrix::setLamp(QLabel *lamp, int tabIndex, bool running)
{
    const QPixmap pixmap(lampResource(running));
    lamp->setPixmap(pixmap);
    ui->tabWidget->setTabIcon(tabIndex, QIcon(pixmap));
}

void WOmbrix::showServerState(const ombrix::Json &state)
{
    const auto running = state.find("serverRunning");
    const QString text = running != state.end() && running->is_string()
                             ? QString::fromStdString(running->get<std::string>())
                             : QString();
    const bool isRunning = !text.isEmpty();
    setLamp(ui->serverLampLabel, ServerTab, isRunning);
    ui->serverStateLabel->setText(isRunning ? text : QStringLiteral("Server is stopped"));
    ui->stopServerButton->setVisible(isRunning);
    ui->killServerButton->setVisible(isRunning);
    ui->runServerButton->setVisible(!isRunning);
}

void WOmbrix::showServerErrors(const QString &text)
{
    ombrix::prompts::message(this, ombrix::prompts::Icon::Critical, QStringLiteral("Server errors"), text);
}

void WOmbrix::showServerWarnings(const QString &text)
{
    ombrix::prompts::message(this, ombrix::prompts::Icon::Warning, QStringLiteral("Server warnings"), text);
}

void WOmbrix::on_runServerButton_clicked()
{
    emit startServerSignal(ui->hostLineEdit->text(), ui->portSpinBox->value());
}

void WOmbrix::on_stopServerButton_clicked()
{
    // The link goes first: its own report of the closed link would otherwise replace this text at once.
    connector->disconnectFromServer();
    ui->stopServerButton->hide();
    ui->runServerButton->show();
    ui->killServerButton->hide();
    ui->serverLampLabel->setPixmap(QPixmap(lampResource(false)));
    ui->serverStateLabel->setText(QStringLiteral("Disconnected from the server"));
}

void WOmbrix::on_killServerButton_clicked()
{
    emit killServerSignal();
}

void WOmbrix::on_buttonOptions_clicked()
{
    wsopts->exec();
}

void WOmbrix::on_aboutButton_clicked()
{
    wabout->exec();
}

void WOmbrix::on_exitButton_clicked()
{
    close();
}
