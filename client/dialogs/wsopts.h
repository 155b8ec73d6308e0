// "Server options": the integration options common to SAXS and WAXS jobs (corrections, precision,
// threads, bin counts, extra outputs), merged by the main window into every full job request.
#pragma once

#include "fixedwidget.h"
#include "wire.h"

#include <memory>

#include <QDialog>
#include <QHash>
#include <QVariant>

namespace Ui {
class WSOpts;
}

class QShowEvent;

class WSOpts : public QDialog, public zeruva::FixedWidget
{
    Q_OBJECT

public:
    explicit WSOpts(QWidget *parent = nullptr);
    ~WSOpts() override;

    // The options as the server reads them; changes only at construction, loadSettings and OK.
    const ombrix::Json &params() const { return m_params; }
    // The memory each plot window may give its history, in bytes; the client's own option, not sent to
    // the server. Changes at the same moments as params().
    std::size_t historyBudget() const { return m_historyBudget; }

    void loadSettings();
    void saveSettings() const;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_checkPol_toggled(bool checked);
    void on_checkThreads_toggled(bool checked);
    void on_checkBins_toggled(bool checked);
    void on_checkABins_toggled(bool checked);
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    void computeParams();
    void takeSnapshot();
    void restoreSnapshot();

    std::unique_ptr<Ui::WSOpts> ui;
    ombrix::Json m_params;
    std::size_t m_historyBudget = 0;
    // Object name -> tick or value, as the widgets stood when the dialog was last shown; Cancel puts it back.
    QHash<QString, QVariant> m_values;
};
