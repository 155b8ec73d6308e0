#include "wombrixc.h"

#include "connector.h"
#include "frozen.h"
#include "prompts.h"
#include "ui_wombrixc.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDoubleValidator>
#include <QIcon>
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
    version = std::make_unique<zeruva::Version>(zeruva::frozen());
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
    // Job states go to the SAXS and WAXS tabs, results to the WAXS and then the SAXS plot window.
    connect(this, &WOmbrix::runSignal, link, &Connector::runSaxsWaxs);
    connect(this, &WOmbrix::startServerSignal, link, &Connector::tryServer);
    // The beamline reaches the WAXS and SAXS mask editors before the link.
    connect(this, &WOmbrix::beamlineToggledSignal, link, &Connector::setBeamline);
    // Then: the detector-change signals to the SAXS and WAXS corrections dialogs, the plot windows'
    // sigClosed to the "Plot" buttons, the mask editors' sigMask to the mask fields, and the about box's
    // "Check updates" to the update checker.
}

void WOmbrix::start()
{
    // Settings are restored first (this window's own, then the mask editors, plot windows, SAXS
    // parameters, corrections dialogs, server options and update checker), so that the link starts
    // with the remembered host and port.
    loadSettings();
    emit startServerSignal(ui->hostLineEdit->text(), ui->portSpinBox->value());
    show();
    // Then the SAXS parameters dialog fills its fields, the SAXS and WAXS sets are handed to the link
    // with "run" 0, and the update checker looks for a newer version.
}

void WOmbrix::closeEvent(QCloseEvent *event)
{
    connector->disconnectFromServer();
    // Then the WAXS and SAXS plot windows and the SAXS and WAXS mask editors close (the editors save
    // their own settings as they close), and every window saves its settings: this window, server
    // options, SAXS and WAXS corrections, WAXS and SAXS plot windows, SAXS parameters, update checker.
    saveSettings();
    event->accept();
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

void WOmbrix::on_exitButton_clicked()
{
    close();
}
