// Whole runs of the wizard: from page 1 to a finished conversion and the saved reports,
// failures, restarts, and conversions still running when the page or the window goes away.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

#include "adif_wizard.h"
#include "convert_worker.h"
#include "gui_test_support.h"
#include "page_convert.h"
#include "page_files.h"
#include "page_options.h"
#include "wizard_logic.h"

namespace {

// Three records that set off different rules. Record 1 has a dashed date, a time with a colon and
// two fields the hrd profile drops; record 2 has a second MY_LAT, so that count reaches 2; record
// 3 lacks CALL and QSO_DATE, which gives the single warning. The length of NAME counts characters:
// "Jörg" is 4, though it takes 5 bytes in UTF-8.
const QByteArray SMALL_LOG =
    "Exported by hand\n<ADIF_VER:5>3.1.4\n<PROGRAMID:6>HRDLOG<EOH>\n"
    "<CALL:5>IK1AA<QSO_DATE:10>2024-01-05<TIME_ON:5>12:00<MY_LAT:11>N045 00.000<SFI:3>150<EOR>\n"
    "<CALL:4>K1AB<QSO_DATE:8>20240106<MY_LAT:3>abc<EOR>\n"
    "<NAME:4>Jörg<EOR>\n";

// What SMALL_LOG becomes with the hrd profile and keep-all off, compared byte for byte. The
// lengths follow the rewritten values: the 10-character date 2024-01-05 becomes 20240105 with
// length 8, and 12:00 becomes 1200 with length 4. The program version is part of the text, so a
// version change must be made here and in the report title lines too.
const QByteArray SMALL_LOG_AS_HRD =
    "TREVANIX generated ADIF\n<ADIF_VER:5>3.1.4\n<PROGRAMID:8>TREVANIX\n"
    "<PROGRAMVERSION:5>1.1.0\n<EOH>\n"
    "<CALL:5>IK1AA\n<QSO_DATE:8>20240105\n<TIME_ON:4>1200\n<EOR>\n"
    "<CALL:4>K1AB\n<QSO_DATE:8>20240106\n<EOR>\n"
    "<NAME:4>Jörg\n<EOR>\n";

// The report from its third line on. The title and the output path come before it and are added in
// the test, because the path lies in a temporary folder that differs on each run.
const QString REPORT_TAIL = QStringLiteral(
    "Profilo: hrd\nKeep-all: False\nADIF_VER: 3.1.4\nRecord processati: 3\n"
    "Warnings: 1 | Errors: 0\n\nCampi rimossi (count):\n  MY_LAT: 2\n  SFI: 1");

// The saved JSON is compared byte for byte, so key order, two-space indents and the missing
// newline at the end all count. It holds the same numbers as REPORT_TAIL.
const QByteArray SMALL_REPORT_JSON =
    "{\n"
    "  \"profile\": \"hrd\",\n"
    "  \"keep_all\": false,\n"
    "  \"adif_ver\": \"3.1.4\",\n"
    "  \"records_processed\": 3,\n"
    "  \"warnings\": 1,\n"
    "  \"errors\": 0,\n"
    "  \"dropped_fields\": {\n"
    "    \"MY_LAT\": 2,\n"
    "    \"SFI\": 1\n"
    "  },\n"
    "  \"dropped_prefixes\": {}\n"
    "}";

// A log long enough that its conversion is still running while the test acts.
QByteArray large_log(int records) {
    // Each record has a call and a date, so even a huge log gives no warnings;
    // replaced_worker_still_running relies on that when it expects "Warnings: 0".
    QByteArray out = "<ADIF_VER:5>3.1.6<EOH>\n";
    out.reserve(records * 80);
    for (int i = 0; i < records; ++i)
        out +=
            "<CALL:6>IK1AAA<QSO_DATE:8>20240105<TIME_ON:6>120000<MY_LAT:3>abc<NAME:4>Jörg<EOR>\n";
    return out;
}

// Goes from page 1 to page 3 with the given files, minimum log level and keep-all mode.
void walk_to_page_three(AdifWizard& wizard, const QString& input, const QString& output,
                        const QString& level = QStringLiteral("INFO"), bool keep_all = true) {
    // A QCOMPARE that fails in here leaves only this helper: the test is marked as failed, but the
    // calling test function runs on with the wizard on whatever page it reached.
    const Pages p = enter_files(wizard, input, output);
    QCOMPARE(wizard.currentId(), 1);
    p.options->log_level->setCurrentText(level);
    p.options->keep_all->setChecked(keep_all);
    wizard.next();
    QCOMPARE(wizard.currentId(), 2);
}

// Expected lines can then be fixed strings with "[T]" where the log shows a time.
QStringList log_lines(const PageConvert* page) {
    return mask_times(page->log->toPlainText()).split(QLatin1Char('\n'));
}

}  // namespace

// QtTest runs each private slot as a test, with init before it and cleanup after it, and once per
// row where a slot of the same name ending in _data exists. Each test builds its own wizard, so
// nothing but the three members below passes from init to a test.
class ConvertTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Options stored by an earlier test would otherwise change the starting state of the
        // pages.
        clear_settings();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        input = dir->filePath(QStringLiteral("log.adi"));
        // The same name the files page proposes for log.adi, which full_run checks. The file
        // itself does not exist yet: a test that needs an older output writes one.
        output = dir->filePath(QStringLiteral("log.converted.adi"));
        write_file(input, SMALL_LOG);
    }
    // Runs after the test function has returned, so a wizard held in a local variable is already
    // gone when its folder is deleted.
    void cleanup() { dir.reset(); }

    void page_before_any_run() {
        AdifWizard wizard;
        wizard.show();
        walk_to_page_three(wizard, input, output);
        PageConvert* page = pages_of(wizard).convert;
        QCOMPARE(page->title(), QStringLiteral("Passo 3 - Conversione e report"));
        QCOMPARE(page->stats->text(), QStringLiteral("Pronto. Premi 'Avvia conversione'."));
        QCOMPARE(page->progress->value(), 0);
        QVERIFY(page->btn_start->isEnabled());
        QVERIFY(!page->btn_save_txt->isEnabled());
        QVERIFY(!page->btn_save_json->isEnabled());
        QVERIFY(wizard.button(QWizard::FinishButton)->isEnabled());
        // With no report held both saves do nothing, not even ask for a file.
        ScriptedDialogs dialogs;
        // The slots are called directly because a click on a disabled button does nothing, and
        // would prove nothing about the slots themselves.
        page->save_report_txt();
        page->save_report_json();
        QVERIFY(dialogs.save_calls.isEmpty());
    }

    // With the check, page 3 logs each finding as a warning and the report ends with the
    // check's section; with the fixes, the output holds the fixed values.
    void value_check_run_data() {
        QTest::addColumn<bool>("fix");
        QTest::newRow("check") << false;
        QTest::newRow("check and fix") << true;
    }
    void value_check_run() {
        QFETCH(bool, fix);
        // SWL is a yes/no field, so the value 1 is a finding. The rest of the record is valid,
        // which keeps the count at 1 error and 0 warnings in 1 record.
        write_file(input,
                   "<ADIF_VER:5>3.1.6<EOH>\n"
                   "<CALL:5>IK1AA<QSO_DATE:8>20240105<TIME_ON:4>1200<SWL:1>1<EOR>\n");
        AdifWizard wizard;
        wizard.show();
        const Pages p = enter_files(wizard, input, output);
        p.options->log_level->setCurrentText(QStringLiteral("WARNING"));
        p.options->check_values->setChecked(true);
        p.options->fix_values->setChecked(fix);
        wizard.next();
        QCOMPARE(wizard.currentId(), 2);
        PageConvert* page = p.convert;
        // Must exist before the click: the run ends with a message box that would otherwise wait
        // for a user. The box it records also tells the test that the run is over.
        BoxCloser closer;
        page->btn_start->click();
        // The wait keeps the event loop turning, so the page can receive what the worker thread
        // sends. The limit is a full minute to allow for slow machines.
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 60000);
        const QStringList lines = log_lines(page);
        if (fix) {
            QVERIFY(read_file(output).contains("<SWL:1>Y\n"));
            // A line passes if it is no warning or does not mention SWL, so a warning about
            // something else would not fail the test.
            for (const QString& line : lines)
                QVERIFY(!line.startsWith(QStringLiteral("[WARNING]")) ||
                        !line.contains(QStringLiteral("SWL")));
            QVERIFY(page->report_text.contains(QStringLiteral("  Valori corretti: 1")));
        } else {
            QVERIFY(read_file(output).contains("<SWL:1>1\n"));
            QVERIFY(lines.contains(QStringLiteral(
                "[WARNING] [T] Record 1 (IK1AA 20240105 1200): SWL «1»: non è un booleano "
                "(Y o N)")));
            QVERIFY(lines.contains(QStringLiteral(
                "[WARNING] [T] Controllo valori (ADIF 3.1.6): 1 errore e 0 avvisi in 1 record")));
        }
        // The section closes the report in both rows, whether the value was only reported or also
        // corrected.
        QVERIFY(page->report_text.contains(QStringLiteral("\n\nControllo valori (ADIF 3.1.6):")));
    }

    void full_run_data() {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QStringList>("shown");
        // QtTest calls the _data slot before init, when the paths of the coming run are not known,
        // so "@in" and "@out" stand for them until full_run puts them in. The empty first entry is
        // the blank line that the log has before the report.
        const QStringList report{
            "",
            "=== REPORT TREVANIX 1.1.0 ===",
            "Output: @out",
            "Profilo: hrd",
            "Keep-all: False",
            "ADIF_VER: 3.1.4",
            "Record processati: 3",
            "Warnings: 1 | Errors: 0",
            "",
            "Campi rimossi (count):",
            "  MY_LAT: 2",
            "  SFI: 1",
        };
        QTest::newRow("INFO")
            << "INFO"
            << QStringList{"[INFO] Thread conversione avviato...",
                           "[INFO] Avvio conversione: @in",
                           "[INFO] Output: @out",
                           "[INFO] Profilo: hrd | Keep-all: False",
                           "[INFO] [T] Totale record stimati (conteggio <EOR>): 3",
                           "[WARNING] [T] Record 3: manca CALL o QSO_DATE",
                           "[INFO] Conversione completata.",
                           "[INFO] Conversione completata con successo."} +
                   report;
        // The report lines carry no level, so they stay whatever minimum is chosen; of the others
        // only the warning is left.
        QTest::newRow("WARNING") << "WARNING"
                                 << QStringList{"[WARNING] [T] Record 3: manca CALL o QSO_DATE"} +
                                        report;
        // This run has no errors, so nothing but the report is shown.
        QTest::newRow("ERROR") << "ERROR" << report;
    }
    void full_run() {
        QFETCH(QString, level);
        QFETCH(QStringList, shown);
        shown.replaceInStrings(QStringLiteral("@in"), input);
        shown.replaceInStrings(QStringLiteral("@out"), output);

        ScriptedDialogs dialogs;
        // Queued before the click on the browse button, which takes its file from here instead of
        // opening a real dialog.
        dialogs.open_answers << input;
        AdifWizard wizard;
        wizard.show();
        const Pages p = pages_of(wizard);
        p.files->in_btn->click();
        // The output was not typed: choosing log.adi fills in log.converted.adi beside it.
        QCOMPARE(p.files->out_edit->text(), QDir::toNativeSeparators(output));
        wizard.next();
        QCOMPARE(p.options->profile->currentText(), QStringLiteral("hrd"));
        p.options->keep_all->setChecked(false);
        p.options->log_level->setCurrentText(level);
        wizard.next();
        PageConvert* page = p.convert;

        BoxCloser closer;
        page->btn_start->click();
        // Checked straight after the click, before any event is processed: Start is switched off
        // by the click itself, which leaves no moment for a second run.
        QVERIFY(!page->btn_start->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 60000);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Completato"));
        QCOMPARE(closer.seen[0].text, QStringLiteral("Conversione completata con successo."));
        QCOMPARE(closer.seen[0].icon, QMessageBox::Information);

        QCOMPARE(read_file(output), SMALL_LOG_AS_HRD);
        QCOMPARE(log_lines(page), shown);
        QCOMPARE(page->stats->text(),
                 QStringLiteral("Completato.\nRecord: 3 | Warnings: 1 | Errors: 0"));
        QCOMPARE(page->report_text,
                 "=== REPORT TREVANIX 1.1.0 ===\nOutput: " + output + "\n" + REPORT_TAIL);
        QCOMPARE(page->progress->value(), 100);
        // After a success Start stays off, and it takes Back and Next to get it again. A failed
        // run leaves it on, as failure_then_second_start checks.
        QVERIFY(!page->btn_start->isEnabled());
        QVERIFY(page->btn_save_txt->isEnabled());
        QVERIFY(page->btn_save_json->isEnabled());

        // Text report: ".txt" added to a name without it; the file holds the report text.
        const QString txt = dir->filePath(QStringLiteral("report"));
        dialogs.save_answers << txt;
        page->btn_save_txt->click();
        QCOMPARE(dialogs.save_calls.last().caption, QStringLiteral("Salva report TXT"));
        QCOMPARE(dialogs.save_calls.last().dir, QString());
        QCOMPARE(dialogs.save_calls.last().filter,
                 QStringLiteral("Text (*.txt);;Tutti i file (*.*)"));
        // The chosen name was "report", so the file is report.txt. It is compared as UTF-8 bytes.
        QCOMPARE(read_file(txt + ".txt"), page->report_text.toUtf8());
        QCOMPARE(closer.seen.last().title, QStringLiteral("Salvato"));
        QCOMPARE(closer.seen.last().text, QStringLiteral("Report TXT salvato."));

        // JSON report: a name ending in .JSON is kept as it is.
        const QString json = dir->filePath(QStringLiteral("report.JSON"));
        // The extension is matched without regard to case; otherwise the file would be named
        // report.JSON.json and the read below would fail.
        dialogs.save_answers << json;
        page->btn_save_json->click();
        QCOMPARE(dialogs.save_calls.last().caption, QStringLiteral("Salva report JSON"));
        QCOMPARE(dialogs.save_calls.last().filter,
                 QStringLiteral("JSON (*.json);;Tutti i file (*.*)"));
        QCOMPARE(read_file(json), SMALL_REPORT_JSON);
        QCOMPARE(closer.seen.last().text, QStringLiteral("Report JSON salvato."));

        // A cancelled dialog writes nothing and shows nothing.
        const qsizetype boxes = closer.seen.size();
        const QStringList files = QDir(dir->path()).entryList(QDir::Files);
        page->btn_save_txt->click();
        page->btn_save_json->click();
        QCOMPARE(closer.seen.size(), boxes);
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), files);

        // A report that cannot be written: a warning naming the path, no confirmation.
        const QString unwritable = dir->filePath(QStringLiteral("no/such/folder/r.txt"));
        dialogs.save_answers << unwritable;
        page->btn_save_txt->click();
        QCOMPARE(closer.seen.size(), boxes + 1);
        QCOMPARE(closer.seen.last().title, QStringLiteral("Errore"));
        QCOMPARE(closer.seen.last().icon, QMessageBox::Warning);
        // Only the start is compared, since the reason after the colon comes from outside the page
        // and may differ between systems.
        QVERIFY2(
            closer.seen.last().text.startsWith("Impossibile scrivere \"" + unwritable + "\": "),
            qPrintable(closer.seen.last().text));
        // The report is still held after a failed save, so the user can try another place.
        QVERIFY(page->btn_save_txt->isEnabled());

        // Back and Next again: a fresh page.
        wizard.back();
        wizard.next();
        QCOMPARE(wizard.currentId(), 2);
        QCOMPARE(page->log->toPlainText(), QString());
        QCOMPARE(page->progress->value(), 0);
        QCOMPARE(page->stats->text(), QStringLiteral("Pronto. Premi 'Avvia conversione'."));
        QVERIFY(page->btn_start->isEnabled());
        QVERIFY(!page->btn_save_txt->isEnabled());
        QVERIFY(!page->btn_save_json->isEnabled());
        QVERIFY(page->report_text.isEmpty());
        QVERIFY(!page->report_json.has_value());
    }

    void keep_all_report() {
        AdifWizard wizard;
        wizard.show();
        walk_to_page_three(wizard, input, output);
        PageConvert* page = pages_of(wizard).convert;
        BoxCloser closer;
        page->btn_start->click();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 60000);
        // The same log as in full_run, but MY_LAT and SFI are kept, so one sentence takes the
        // place of the list of removed fields. The warning stays, because it concerns the missing
        // call and date of record 3.
        QVERIFY(page->report_text.endsWith(QStringLiteral(
            "Warnings: 1 | Errors: 0\n\nKeep-all attivo: nessun campo è stato rimosso.")));
    }

    void failure_then_second_start() {
        // The folder is left out on purpose: the conversion itself works, and only the writing of
        // its result fails.
        const QString missing_folder = dir->filePath(QStringLiteral("later"));
        const QString out = missing_folder + QStringLiteral("/out.adi");
        AdifWizard wizard;
        wizard.show();
        walk_to_page_three(wizard, input, out, QStringLiteral("ERROR"), false);
        PageConvert* page = pages_of(wizard).convert;

        BoxCloser closer;
        page->btn_start->click();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 60000);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Errore"));
        QCOMPARE(closer.seen[0].icon, QMessageBox::Critical);
        const QString prefix = "Conversione fallita:\nImpossibile scrivere \"" + out + "\": ";
        QVERIFY2(closer.seen[0].text.startsWith(prefix), qPrintable(closer.seen[0].text));
        // The box puts a heading line before the error. Cutting it off leaves the bare message,
        // which must be the same text that the log shows.
        const QString err =
            closer.seen[0].text.mid(QStringLiteral("Conversione fallita:\n").size());
        // The failure shows whatever the minimum level; the page stays as it was.
        QCOMPARE(page->log->toPlainText(), "[ERROR] " + err);
        QVERIFY(page->btn_start->isEnabled());
        QVERIFY(!page->btn_save_txt->isEnabled());
        QCOMPARE(page->stats->text(), QStringLiteral("Pronto. Premi 'Avvia conversione'."));
        QCOMPARE(page->progress->value(), 100);  // the core had finished before the write

        QVERIFY(QDir().mkpath(missing_folder));
        // Started again without leaving the page: the failure left Start enabled, and now the
        // folder exists.
        page->btn_start->click();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, 60000);
        QCOMPARE(closer.seen[1].title, QStringLiteral("Completato"));
        QCOMPARE(read_file(out), SMALL_LOG_AS_HRD);
        // A new start on the same page does not clear the log, so the old error stays above the
        // new report. At level ERROR no other line comes between them.
        QVERIFY(page->log->toPlainText().startsWith("[ERROR] " + err + "\n\n=== REPORT"));
        // The worker may be counted for a moment after its box has been shown, so the count is
        // waited for and not read once.
        QTRY_COMPARE(page->live_workers(), 0);
    }

    void a_path_that_looks_like_markup_is_shown_as_written() {
        // The path holds both an entity and tags. Shown as rich text, "&lt;" would turn into "<"
        // and the tags would vanish, so the comparison with the log line below would fail.
        const QString odd = dir->filePath(QStringLiteral("a&lt;<b>b</b>.adi"));
        write_file(odd, SMALL_LOG);
        AdifWizard wizard;
        wizard.show();
        walk_to_page_three(wizard, odd, output);
        QCOMPARE(pages_of(wizard).options->preview->textFormat(), Qt::PlainText);
        PageConvert* page = pages_of(wizard).convert;
        BoxCloser closer;
        page->btn_start->click();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 60000);
        QVERIFY(log_lines(page).contains("[INFO] Avvio conversione: " + odd));
    }

    // Back and a new start while the first conversion runs: the first worker runs to its end
    // unheard, and only the second one speaks to the page.
    void replaced_worker_still_running() {
        // The size only has to keep the first run busy through Back, Next and the second Start. On
        // a much faster machine it may need to grow, and so must the record count expected at the
        // end.
        write_file(input, large_log(400000));
        AdifWizard wizard;
        wizard.show();
        walk_to_page_three(wizard, input, output);
        PageConvert* page = pages_of(wizard).convert;

        BoxCloser closer;
        page->btn_start->click();
        // A QPointer turns null when its object is deleted, so it can be tested safely after the
        // worker has been removed.
        QPointer<ConvertWorker> first = page->worker;
        QVERIFY(first);
        wizard.back();
        wizard.next();
        page->btn_start->click();
        QVERIFY(page->worker != first);
        QVERIFY2(first && first->isRunning(), "the first conversion ended too soon for this test");
        // The replaced worker is still counted until its thread has ended, although the page now
        // points to the second one.
        QCOMPARE(page->live_workers(), 2);

        // Two full conversions have to end, hence the longer limit of five minutes.
        QTRY_COMPARE_WITH_TIMEOUT(page->live_workers(), 0, 300000);
        // Two runs ended but one box appeared: the first worker's success never reached the page.
        QTRY_COMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Completato"));
        QVERIFY(!first);  // reaped once its thread ended
        const QStringList lines = log_lines(page);
        // The log was emptied on the way back to this page, so one copy of each line means that
        // the second run wrote it and the first added nothing.
        QCOMPARE(lines.filter(QStringLiteral("Avvio conversione")).size(), 1);
        QCOMPARE(lines.filter(QStringLiteral("Thread conversione avviato")).size(), 1);
        QCOMPARE(lines.filter(QStringLiteral("Conversione completata con successo")).size(), 1);
        QCOMPARE(page->stats->text(),
                 QStringLiteral("Completato.\nRecord: 400000 | Warnings: 0 | Errors: 0"));
    }

    // Closing the window while a large log is being converted: the run stops, the window goes
    // at once, and the old output stays as it was with no temporary beside it.
    void closing_during_a_conversion() {
        // Larger than in the other test, because here the conversion must outlast the wait for the
        // first percentage as well.
        write_file(input, large_log(1500000));
        write_file(output, "the old output");
        // Held by pointer so that the test can destroy the wizard itself, inside the time it
        // measures and before it looks at the folder.
        auto wizard = std::make_unique<AdifWizard>();
        wizard->show();
        walk_to_page_three(*wizard, input, output);
        PageConvert* page = pages_of(*wizard).convert;
        page->btn_start->click();
        // The core is at work once the first percentage has arrived.
        QElapsedTimer started;
        started.start();
        // Polled by hand with a one-millisecond sleep, so the window is closed soon after the
        // first percentage. A run that has already finished also leaves this loop, at 100, and the
        // check that follows catches it.
        while (page->progress->value() == 0 && started.elapsed() < 60000) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        QVERIFY2(page->worker && page->worker->isRunning(),
                 "the conversion ended before the window was closed");

        QElapsedTimer closing;
        closing.start();
        wizard->close();
        // The destructor belongs to the measured time: a wait there for the whole conversion would
        // show up as a slow close.
        wizard.reset();
        const qint64 took = closing.elapsed();
        QVERIFY2(took < 1000, qPrintable(QStringLiteral("closing took %1 ms").arg(took)));
        QCOMPARE(read_file(output), QByteArray("the old output"));
        // Hidden files are listed too, so a leftover temporary with a leading dot would be found.
        // entryList sorts by name, which gives this order.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"log.adi", "log.converted.adi"}));
    }

    // A run with the repair on and another output text: the output, the log lines and both
    // reports carry what the core gives for them.
    void run_with_repair_and_byte_lengths() {
        write_file(input, BYTE_LENGTHS_LOG);
        ScriptedDialogs dialogs;
        AdifWizard wizard;
        wizard.show();
        const Pages p = enter_files(wizard, input, output);
        // The notice is there because this log has a length that was counted in bytes; it is
        // checked before the repair is switched on.
        QVERIFY(p.options->notice->isVisible());
        p.options->repair->setChecked(true);
        // Index 1 must stay the choice for UTF-8 with lengths in bytes, as the expected result
        // below is made with utf8_bytes.
        p.options->output_text->setCurrentIndex(1);
        p.options->keep_all->setChecked(false);
        wizard.next();
        PageConvert* page = p.convert;
        BoxCloser closer;
        page->btn_start->click();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 60000);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Completato"));

        // The expected result comes from calling the core directly with the same repair and output
        // text, so the test checks that the page passes the options on and alters nothing on the
        // way back.
        const adif::ConversionResult expected =
            core_conversion(BYTE_LENGTHS_LOG, true, adif::OutputText::utf8_bytes);
        QCOMPARE(read_file(output), QByteArray::fromStdString(expected.header + expected.body));
        // The length counts bytes here: "Štefan" has 6 letters, but Š takes 2 bytes in UTF-8,
        // which makes 7.
        QVERIFY(read_file(output).contains("<NAME:7>Štefan\n<EOR>\n<CALL:5>OM2BB"));
        const QStringList lines = log_lines(page);
        QVERIFY(lines.contains("[INFO] [T] Riparazione del testo: rilegge 1 lunghezza"));
        QVERIFY(lines.contains("[INFO] [T] Testo in uscita: UTF-8, lunghezze in byte"));
        const QString report = from_utf8(adif::report_text(expected.report, output.toStdString()));
        QCOMPARE(page->report_text, report);
        QVERIFY(report.contains(QStringLiteral("\n\nRiparazione e testo in uscita:\n")));
        QVERIFY(page->log->toPlainText().endsWith(report));
        QCOMPARE(page->stats->text(),
                 QStringLiteral("Completato.\nRecord: 2 | Warnings: 0 | Errors: 0"));

        const QString json = dir->filePath(QStringLiteral("report.json"));
        dialogs.save_answers << json;
        page->btn_save_json->click();
        QCOMPARE(read_file(json), QByteArray::fromStdString(adif::report_json(expected.report)));
        QVERIFY(read_file(json).contains("\"repairs\": {"));
    }

    // A report is never saved over the log it was made from or the log it describes, even when
    // the dialog was told to replace it; the box says why and both logs stay as they were.
    void report_never_replaces_the_logs() {
        // The two logs already end in .txt and .json, so saving a report adds no extension and the
        // chosen name is exactly that of a log.
        const QString in_txt = dir->filePath(QStringLiteral("in.txt"));
        const QString out_json = dir->filePath(QStringLiteral("out.json"));
        write_file(in_txt, SMALL_LOG);
        // The link is made before its target exists; the conversion then creates out.json. It
        // leads to the output under another name, so a comparison of names alone would miss it.
        QVERIFY(QFile::link(out_json, dir->filePath(QStringLiteral("out-link.txt"))));
        AdifWizard wizard;
        wizard.show();
        walk_to_page_three(wizard, in_txt, out_json);
        PageConvert* page = pages_of(wizard).convert;
        BoxCloser closer;
        page->btn_start->click();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, 60000);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Completato"));
        // Kept so that each case can show that the converted log has not changed by a byte.
        const QByteArray converted = read_file(out_json);

        struct Case {
            QPushButton* button;
            QString chosen;
            QString reason;
        };
        // The text report aimed at the input, the JSON report aimed at the output, and the text
        // report aimed at the output through the link.
        const Case cases[] = {
            {page->btn_save_txt, in_txt, QStringLiteral("è il file di input della conversione.")},
            {page->btn_save_json, out_json,
             QStringLiteral("è il file di output della conversione.")},
            {page->btn_save_txt, dir->filePath(QStringLiteral("out-link.txt")),
             QStringLiteral("è il file di output della conversione.")},
        };
        ScriptedDialogs dialogs;
        for (const Case& c : cases) {
            dialogs.save_answers << c.chosen;
            c.button->click();
            QCOMPARE(closer.seen.last().title, QStringLiteral("Errore"));
            QCOMPARE(closer.seen.last().icon, QMessageBox::Warning);
            // Both values go into one arg call, which fills them in together, so a "%" in the path
            // cannot be taken for a placeholder.
            QCOMPARE(closer.seen.last().text,
                     QStringLiteral("Impossibile scrivere \"%1\": %2").arg(c.chosen, c.reason));
            // Both logs are read after each case, whichever of them was aimed at, so damage to the
            // other one is found as well.
            QCOMPARE(read_file(in_txt), SMALL_LOG);
            QCOMPARE(read_file(out_json), converted);
        }
        // Any other name is saved as usual.
        dialogs.save_answers << dir->filePath(QStringLiteral("report.txt"));
        page->btn_save_txt->click();
        QCOMPARE(closer.seen.last().title, QStringLiteral("Salvato"));
    }

private:
    // Made anew by init for each test and each data row; deleting the object removes the folder
    // with its files.
    std::unique_ptr<QTemporaryDir> dir;
    QString input;
    QString output;
};

// The class is declared in a .cpp file, so the .moc file included below has to come after it to
// supply the code that Q_OBJECT needs.
TREVANIX_GUI_TEST_MAIN(ConvertTest)
#include "convert_test.moc"
