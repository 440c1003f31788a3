/*
 * Runs the conversion set up on the earlier pages in a worker thread, shows its progress and log,
 * and offers the resulting report for saving. start_conversion reads the settings from the
 * wizard's shared state and connects a new ConvertWorker to the handlers, which run on the GUI
 * thread. `workers` holds the runs still to be deleted, while `worker` marks the one whose signals
 * are shown. on_done stores the report as text and as data for the save methods, and
 * initializePage clears both.
 */
#include "page_convert.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>
#include <string>

#include "adif_wizard.h"
#include "convert_worker.h"
#include "file_access.h"
#include "file_dialogs.h"
#include "wizard_logic.h"

namespace {

// Adds `text` as a new paragraph at the end, like QTextEdit::append, but always as plain
// text: a path or a value that happens to look like markup is shown as written.
void append_plain(QTextEdit* edit, const QString& text) {
    QScrollBar* bar = edit->verticalScrollBar();
    // Measured before the insertion, which can raise the maximum. A view at 300 of 300 follows the
    // new text; one scrolled up to 120 stays where the user is reading.
    const bool at_bottom = bar->value() >= bar->maximum();
    // A separate cursor on the document leaves the user's own cursor and selection in the view
    // alone.
    QTextCursor cursor(edit->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one empty block, so inserting another would put a blank line
    // above the first entry.
    if (!edit->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    if (at_bottom) bar->setValue(bar->maximum());
}

}  // namespace

PageConvert::PageConvert(QWidget* parent)
    : QWizardPage(parent),
      progress(new QProgressBar),
      stats(new QLabel(QStringLiteral("Pronto."))),
      log(new QTextEdit),
      btn_start(new QPushButton(QStringLiteral("Avvia conversione"))),
      btn_save_txt(new QPushButton(QStringLiteral("Salva report TXT..."))),
      btn_save_json(new QPushButton(QStringLiteral("Salva report JSON..."))) {
    setTitle(QStringLiteral("Passo 3 - Conversione e report"));
    setSubTitle(QStringLiteral("Avvia la conversione e controlla log e risultati."));

    progress->setRange(0, 100);
    progress->setValue(0);
    stats->setWordWrap(true);
    stats->setTextFormat(Qt::PlainText);
    log->setReadOnly(true);
    btn_save_txt->setEnabled(false);
    btn_save_json->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btn_start);
    buttons->addWidget(btn_save_txt);
    buttons->addWidget(btn_save_json);
    buttons->addStretch(1);

    // The widgets were created without a parent; this layout makes them children of the page,
    // which then deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(progress);
    layout->addWidget(stats);
    layout->addLayout(buttons);
    layout->addWidget(log);

    connect(btn_start, &QPushButton::clicked, this, &PageConvert::start_conversion);
    connect(btn_save_txt, &QPushButton::clicked, this, &PageConvert::save_report_txt);
    connect(btn_save_json, &QPushButton::clicked, this, &PageConvert::save_report_json);
}

PageConvert::~PageConvert() {
    // Every run is asked to stop first, so that they all end together; each worker then
    // waits for its own thread as it is deleted.
    for (ConvertWorker* w : workers) w->request_stop();
    for (ConvertWorker* w : workers) {
        // Cut before the delete, so that signals emitted while the run winds down queue no more
        // calls to a page being destroyed.
        w->disconnect(this);
        delete w;
    }
}

// QWizard calls this when the page is reached with Next, so each visit starts with an empty log,
// no stored report and a usable start button.
void PageConvert::initializePage() {
    btn_start->setEnabled(true);
    btn_save_txt->setEnabled(false);
    btn_save_json->setEnabled(false);
    progress->setValue(0);
    stats->setText(QStringLiteral("Pronto. Premi 'Avvia conversione'."));
    log->clear();
    report_text.clear();
    report_json.reset();
}

bool PageConvert::isComplete() const {
    // Finishing is not tied to a conversion: the wizard can be closed before or during a run, and
    // the destructor then stops what is still running.
    return true;
}

void PageConvert::start_conversion() {
    const WizardState& state = adif_wizard(this)->state;
    const QString input = state.value(state_key::input).toString();
    const QString output = state.value(state_key::output).toString();
    const QString profile_name = state.value(state_key::profile).toString();
    const bool keep_all = state.value(state_key::keep_all).toBool();
    const QVariant forced_value = state.value(state_key::adif_ver_forced);
    std::optional<QString> forced;
    // A null value leaves `forced` empty, which keeps "no forced version" distinct from any
    // version text.
    if (!forced_value.isNull()) forced = forced_value.toString();

    TextOptions text_options;
    text_options.repair = state.value(state_key::repair).toBool();
    // A name that is not recognised leaves the default of TextOptions in place.
    if (const std::optional<adif::OutputText> text = adif::output_text_from_name(
            state.value(state_key::output_text).toString().toStdString()))
        text_options.output_text = *text;
    text_options.check_values = state.value(state_key::check_values).toBool();
    // Fixing depends on checking: with check_values off, a stored fix_values of true still yields
    // false.
    text_options.fix_values =
        text_options.check_values && state.value(state_key::fix_values).toBool();

    const QVariant level = state.value(state_key::min_log_level);
    const std::string level_text =
        level.isValid() ? level.toString().toStdString() : std::string(adif::LOG_INFO);
    min_rank = adif::level_to_rank(level_text);

    // Stays disabled after a successful run. Only on_failed and initializePage enable it again.
    btn_start->setEnabled(false);
    // Kept for write_report, which must compare against the files this run used even if the
    // wizard's state changes later.
    run_input = input;
    run_output = output;

    auto* w = new ConvertWorker(input, output, profile_name, keep_all, forced, text_options);
    workers.append(w);
    worker = w;

    // Only the worker the page holds may change it: a replaced worker runs to its end
    // unheard. Each signal is queued to the GUI thread in the order it was emitted.
    connect(w, &ConvertWorker::progress, this, [this, w](int percent) {
        if (worker == w) progress->setValue(percent);
    });
    connect(w, &ConvertWorker::log, this, [this, w](const QString& lvl, const QString& line) {
        if (worker == w) append_log(lvl, line);
    });
    connect(w, &ConvertWorker::done, this,
            [this, w](const adif::ConversionReport& report, const QString& output_path) {
                if (worker == w) on_done(report, output_path);
            });
    connect(w, &ConvertWorker::failed, this, [this, w](const QString& err) {
        if (worker == w) on_failed(err);
    });
    // Unlike the handlers above, this one does not test `worker`: a replaced run must be deleted
    // too.
    connect(w, &QThread::finished, this, [this, w] { reap(w); });
    w->start();

    // Although the thread is already running, this line comes before the worker's own, because
    // their queued signals wait until control returns to the event loop.
    append_log(from_utf8(adif::LOG_INFO), QStringLiteral("Thread conversione avviato..."));
}

void PageConvert::reap(ConvertWorker* finished) {
    // Removal from the list decides who deletes: a worker no longer listed is left alone, which
    // rules out a second delete.
    if (!workers.removeOne(finished)) return;
    // finished() is emitted just before the thread ends; wait() covers that last moment.
    finished->wait();
    delete finished;
}

void PageConvert::append_log(const QString& level, const QString& line) {
    // Lines below the run's minimum rank are dropped, not hidden, so they cannot be brought back
    // later. The fallback of 1 applies while no run has set a minimum.
    if (adif::level_to_rank(level.toStdString()) < min_rank.value_or(1)) return;
    append_plain(log, QStringLiteral("[%1] %2").arg(level, line));
}

void PageConvert::on_done(const adif::ConversionReport& report, const QString& output_path) {
    progress->setValue(100);
    btn_save_txt->setEnabled(true);
    btn_save_json->setEnabled(true);
    report_text = from_utf8(adif::report_text(report, output_path.toStdString()));
    report_json = report;
    stats->setText(QStringLiteral("Completato.\nRecord: %1 | Warnings: %2 | Errors: %3")
                       .arg(QString::number(report.records_processed),
                            QString::number(report.warnings), QString::number(report.errors)));
    append_log(from_utf8(adif::LOG_INFO), QStringLiteral("Conversione completata con successo."));
    // Written directly instead of through append_log, so the report gets no level prefix and
    // appears whatever the minimum level. The leading line break leaves a blank line above it.
    append_plain(log, QStringLiteral("\n") + report_text);
    // The box runs its own event loop, in which the worker's finished signal can be handled and
    // the worker deleted. The page's state is therefore fully updated before this point.
    QMessageBox::information(this, QStringLiteral("Completato"),
                             QStringLiteral("Conversione completata con successo."));
}

void PageConvert::on_failed(const QString& err) {
    btn_start->setEnabled(true);
    append_log(from_utf8(adif::LOG_ERROR), err);
    QMessageBox::critical(this, QStringLiteral("Errore"),
                          QStringLiteral("Conversione fallita:\n") + err);
}

// Returns false only after showing the reason, so callers simply return without a message of their
// own.
bool PageConvert::write_report(const QString& path, std::string_view bytes) {
    // The file dialog may have been told to replace the log itself: a report never does.
    if (const QString conflict = report_target_conflict(path, run_input, run_output);
        !conflict.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Errore"), conflict);
        return false;
    }
    try {
        write_file_atomic(path, {bytes});
        return true;
    } catch (const std::exception& e) {
        QMessageBox::warning(this, QStringLiteral("Errore"), QString::fromUtf8(e.what()));
        return false;
    }
}

void PageConvert::save_report_txt() {
    if (report_text.isEmpty()) return;
    const QString chosen =
        file_dialogs().save_file(this, QStringLiteral("Salva report TXT"), QString(),
                                 QStringLiteral("Text (*.txt);;Tutti i file (*.*)"));
    if (chosen.isEmpty()) return;
    // The conflict check and the write both use the name returned here, not the one chosen in the
    // dialog, since the two can differ.
    const QString path = with_extension(chosen, {".txt"}, u".txt");
    // The temporary string lives until the call returns, which keeps the view passed to
    // write_report valid.
    if (!write_report(path, report_text.toStdString())) return;
    QMessageBox::information(this, QStringLiteral("Salvato"),
                             QStringLiteral("Report TXT salvato."));
}

void PageConvert::save_report_json() {
    if (!report_json) return;
    const QString chosen =
        file_dialogs().save_file(this, QStringLiteral("Salva report JSON"), QString(),
                                 QStringLiteral("JSON (*.json);;Tutti i file (*.*)"));
    if (chosen.isEmpty()) return;
    const QString path = with_extension(chosen, {".json"}, u".json");
    // The JSON is built from the stored report at each save, whereas the text report was already
    // built in on_done with the output path.
    if (!write_report(path, adif::report_json(*report_json))) return;
    QMessageBox::information(this, QStringLiteral("Salvato"),
                             QStringLiteral("Report JSON salvato."));
}
