// Page 3: runs the conversion, shows progress, the filtered log and the report, and saves
// the report as text or JSON.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWizardPage>

#include <optional>

#include "adiflib/adif.h"

class AdifWizard;
class ConvertWorker;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

class PageConvert : public QWizardPage {
    Q_OBJECT

public:
    explicit PageConvert(QWidget* parent = nullptr);
    // Stops every conversion still running and waits for their threads; an output not yet
    // replaced stays as it was.
    ~PageConvert() override;

    // Resets the page for a new run: log, report, bar, label and buttons.
    void initializePage() override;
    // Finish is available at every moment.
    bool isComplete() const override;

    // Conversions started by this page whose threads have not been reaped yet.
    int live_workers() const { return static_cast<int>(workers.size()); }

    QProgressBar* progress;
    QLabel* stats;
    QTextEdit* log;
    QPushButton* btn_start;
    QPushButton* btn_save_txt;
    QPushButton* btn_save_json;

    // The last worker started; a worker that a later start replaces is no longer heard.
    QPointer<ConvertWorker> worker;
    QString report_text;
    std::optional<adif::ConversionReport> report_json;
    std::optional<int> min_rank;  // read as 1 while not set
    // Input and output of the last run started, which a saved report must not replace.
    QString run_input;
    QString run_output;

public slots:
    void start_conversion();
    // Shows "[level] line" when the level reaches the chosen minimum.
    void append_log(const QString& level, const QString& line);
    void on_done(const adif::ConversionReport& report, const QString& output_path);
    void on_failed(const QString& err);
    void save_report_txt();
    void save_report_json();

private:
    void reap(ConvertWorker* finished);
    // Writes a report file; false (after telling the user) when it cannot be written.
    bool write_report(const QString& path, std::string_view bytes);

    QList<ConvertWorker*> workers;
};
