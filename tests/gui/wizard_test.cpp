// The wizard window, the file page and the options page, driven as a user would.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "adif_wizard.h"
#include "gui_test_support.h"
#include "page_convert.h"
#include "page_files.h"
#include "page_options.h"

namespace {

// The wizard keeps its settings under the same pair of names; the tests prepare and check its
// store through them.
const QString ORG = QStringLiteral("TREVANIX");
const QString APP = QStringLiteral("TREVANIX");

// A log whose header has ADIF_VER 3.1.4 and whose records point to the hrd profile.
const QByteArray HRD_HINT_LOG =
    "Test export\n<ADIF_VER:5>3.1.4\n<EOH>\n<CALL:5>IK1AA<QSO_DATE:8>20240105<MY_LAT:3>abc<EOR>\n";
// No ADIF_VER and no hint of any profile.
const QByteArray PLAIN_LOG = "<PROGRAMID:3>XYZ<EOH>\n<CALL:4>K1AB<QSO_DATE:8>20240106<EOR>\n";

// Reads through a new QSettings each time, which also sees changes that have not reached the disk
// yet. Tests use isValid() on the result to tell a key that was never written from an empty value.
QVariant setting(const char* key) {
    return QSettings(ORG, APP).value(QString::fromLatin1(key));
}

}  // namespace

// Most tests follow one path: prepare the settings and a log, build a wizard, fill page 0, press
// Next, then compare the widgets, the state map and the settings. The settings must be written
// before the wizard is built, and a second wizard in the same test plays the next start of the
// program.
class WizardTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each data row. Cleared settings make every one of them a
    // first run unless it stores something itself.
    void init() {
        clear_settings();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }
    void cleanup() {
#ifdef Q_OS_LINUX
        // Only a row that made a socket has a descriptor here; the others keep -1.
        if (socket_fd >= 0) ::close(socket_fd);
        // Back to the mark for "none". The system hands out descriptor numbers again, so a number
        // kept here could close somebody else's file after the next test.
        socket_fd = -1;
#endif
        dir.reset();
    }

    void window_title_buttons_and_about() {
        AdifWizard wizard;
        wizard.show();
        QCOMPARE(wizard.windowTitle(), QStringLiteral("TREVANIX - ADIF Converter Wizard v1.1.0"));
        QCOMPARE(wizard.wizardStyle(), QWizard::ModernStyle);
        QCOMPARE(wizard.pageIds(), QList<int>({0, 1, 2}));
        QCOMPARE(wizard.currentId(), 0);
        // The wizard must have been shown first, since isVisible() is false for any widget of a
        // hidden window. The same holds for the Help button below.
        QVERIFY(!wizard.button(QWizard::BackButton)->isVisible());
        QCOMPARE(wizard.button(QWizard::HelpButton)->text(), QStringLiteral("About"));
        QVERIFY(wizard.button(QWizard::HelpButton)->isVisible());

        // Set up before the click: the box is modal, so the click returns only after something has
        // closed it. The closer also records the title and text that are compared below.
        BoxCloser closer;
        wizard.button(QWizard::HelpButton)->click();
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].title, QStringLiteral("About TREVANIX"));
        QCOMPARE(closer.seen[0].text,
                 QStringLiteral("<b>TREVANIX</b> v1.1.0<br>Convertitore/normalizzatore ADIF per "
                                "radioamatori.<br><br><b>Profili:</b> hrd / log4om / generic<br>"
                                "<b>Keep-all:</b> nessuna perdita dati"));

        // The Help button keeps its text on the two other pages.
        const QString input = dir->filePath(QStringLiteral("log.adi"));
        // Page 0 lets the wizard go on only with an input that exists, so the walk through the
        // other pages needs a real log.
        write_file(input, PLAIN_LOG);
        pages_of(wizard).files->in_edit->setText(input);
        pages_of(wizard).files->out_edit->setText(dir->filePath(QStringLiteral("out.adi")));
        // Each Next leads to the page with this id, and the button text is checked after each step
        // because QWizard lays out its buttons anew when the page changes.
        for (int id : {1, 2}) {
            wizard.next();
            QCOMPARE(wizard.currentId(), id);
            QCOMPARE(wizard.button(QWizard::HelpButton)->text(), QStringLiteral("About"));
            QVERIFY(wizard.button(QWizard::BackButton)->isVisible());
        }
        QVERIFY(wizard.button(QWizard::FinishButton)->isEnabled());
    }

    void window_icon_only_when_the_file_is_there() {
        // applicationDirPath() is the folder of the test executable here, so the wizard built in
        // this process looks there and not beside the real program.
        const QString beside_exe = QCoreApplication::applicationDirPath() + "/trevanix.ico";
        // A failed check leaves a test function at once, past the removal at its end. A file left
        // that way would make the first case wrong and the copy below fail, as QFile::copy does
        // not overwrite.
        QFile::remove(beside_exe);
        {
            AdifWizard wizard;
            QVERIFY(wizard.windowIcon().isNull());
        }
        QVERIFY(QFile::copy(QStringLiteral(TREVANIX_ICON_FILE), beside_exe));
        {
            AdifWizard wizard;
            const QList<QSize> sizes = wizard.windowIcon().availableSizes();
            // An icon file holds several images. All four sizes have to be found, so that a small
            // title bar and a large task switcher each get a fitting one.
            for (int side : {16, 32, 48, 256}) QVERIFY(sizes.contains(QSize(side, side)));
        }
        // The other tests of this class run from the same folder and would find the icon.
        QFile::remove(beside_exe);
    }

    void theme_icon_when_installed_without_the_file() {
        // An installation for a desktop: theme icons under a data folder, no icon file.
        const QString beside_exe = QCoreApplication::applicationDirPath() + "/trevanix.ico";
        QFile::remove(beside_exe);
        const QString share = dir->filePath(QStringLiteral("share"));
        // Two sizes are enough to tell the sources apart: the theme has 16 and 48 only, while the
        // icon file has 256 as well.
        for (const char* size : {"16x16", "48x48"}) {
            const QString part = QStringLiteral("/hicolor/%1/apps/org.trevanix.Trevanix.png")
                                     .arg(QLatin1String(size));
            // QFile::copy does not create folders, so the whole branch of the theme is made first.
            QVERIFY(QDir().mkpath(QFileInfo(share + "/icons" + part).path()));
            QVERIFY(
                QFile::copy(QStringLiteral(TREVANIX_THEME_ICONS) + part, share + "/icons" + part));
        }
        // The environment belongs to the process and not to the test, so the old value is kept for
        // the later ones.
        const QByteArray data_dirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS", share.toLocal8Bit());
        {
            AdifWizard wizard;
            const QList<QSize> sizes = wizard.windowIcon().availableSizes();
            // Exactly the two copied sizes: a third would mean that the icon came from somewhere
            // else.
            QCOMPARE(sizes.size(), 2);
            QVERIFY(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(48, 48)));
        }
        // The icon file, where it is present, comes first.
        QVERIFY(QFile::copy(QStringLiteral(TREVANIX_ICON_FILE), beside_exe));
        {
            AdifWizard wizard;
            // The size 256 can only come from the icon file, which shows that it wins although the
            // theme is still in place.
            QVERIFY(wizard.windowIcon().availableSizes().contains(QSize(256, 256)));
        }
        QFile::remove(beside_exe);
        // Put back before the last wizard is built. With the file removed and the data folders as
        // before, it must have no icon again.
        qputenv("XDG_DATA_DIRS", data_dirs);
        AdifWizard wizard;
        QVERIFY(wizard.windowIcon().isNull());
    }

    void accessible_names() {
        AdifWizard wizard;
        const Pages p = pages_of(wizard);
        QCOMPARE(p.files->in_edit->accessibleName(), QStringLiteral("Input ADIF"));
        QCOMPARE(p.files->out_edit->accessibleName(), QStringLiteral("Output ADIF"));
        QCOMPARE(p.options->adif_ver->accessibleName(), QStringLiteral("ADIF_VER forzato"));
        // Both buttons open a file dialog, and the text "Sfoglia..." does not say for which field.
        // A screen reader tells them apart by these descriptions, so they must be there and must
        // differ.
        QVERIFY(!p.files->in_btn->accessibleDescription().isEmpty());
        QVERIFY(!p.files->out_btn->accessibleDescription().isEmpty());
        QVERIFY(p.files->in_btn->accessibleDescription() !=
                p.files->out_btn->accessibleDescription());
        QCOMPARE(p.files->in_btn->text(), QStringLiteral("Sfoglia..."));
    }

    // Each refusal of page 1; a FIFO, a device or a socket as the input is refused without
    // being opened (a FIFO with no writer would hold the window until one came).
    void file_page_checks_data() {
        // An "@" in this column stands for the test folder, whose name is not known until the row
        // runs. The output column is used as written.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        QTest::newRow("no input") << " \t "
                                  << "out.adi"
                                  << "Seleziona un file di input.";
        QTest::newRow("missing input") << "@/missing.adi"
                                       << "out.adi"
                                       << "Il file di input non esiste.";
        // U+3000 is the wide blank of East Asian text. It counts as blank too, so the field is
        // taken as empty.
        QTest::newRow("no output") << "@/log.adi"
                                   << "\u3000"
                                   << "Seleziona un file di output.";
        // Both fields are empty and one message comes: the input is checked first and its refusal
        // ends the check.
        QTest::newRow("input checked first") << ""
                                             << ""
                                             << "Seleziona un file di input.";
#ifdef Q_OS_LINUX
        QTest::newRow("FIFO") << "@/fifo"
                              << "out.adi"
                              << "Il file di input è una FIFO, non un file normale.";
        QTest::newRow("device") << "/dev/null"
                                << "out.adi"
                                << "Il file di input è un dispositivo, non un file normale.";
        QTest::newRow("socket") << "@/socket"
                                << "out.adi"
                                << "Il file di input è un socket, non un file normale.";
#endif
    }
    void file_page_checks() {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, message);
        // Written for every row, although only the "no output" row names it: there the input has
        // to pass so that the output is reached.
        write_file(dir->filePath(QStringLiteral("log.adi")), PLAIN_LOG);
#ifdef Q_OS_LINUX
        // Compared while the "@" is still in place. Only the special file of the current row is
        // made; the device row uses one that the system has.
        for (const QString& kind : {QStringLiteral("fifo"), QStringLiteral("socket")})
            if (input == QStringLiteral("@/") + kind) special_file(kind, kind);
        // Guards the run against a page that opens the FIFO. stepped_in() at the end must be
        // false, or the page did wait on it.
        const FifoWatchdog watchdog(dir->filePath(QStringLiteral("fifo")));
#endif
        input.replace(QLatin1Char('@'), dir->path());

        AdifWizard wizard;
        wizard.show();
        const Pages p = pages_of(wizard);
        p.files->in_edit->setText(input);
        p.files->out_edit->setText(output);
        BoxCloser closer;
        wizard.next();
        QCOMPARE(wizard.currentId(), 0);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].title, QStringLiteral("Errore"));
        QCOMPARE(closer.seen[0].text, message);
        QCOMPARE(closer.seen[0].icon, QMessageBox::Warning);
        // A refusal leaves no trace: nothing in the state, nothing in the settings, and the field
        // still shows what was typed, blanks included.
        QVERIFY(wizard.state.isEmpty());
        QVERIFY(!setting("last_input").isValid());
        QCOMPARE(p.files->in_edit->text(), input);
#ifdef Q_OS_LINUX
        QVERIFY(!watchdog.stepped_in());
#endif
    }

    void file_page_stores_trimmed_paths() {
        const QString input = dir->filePath(QStringLiteral("log.adi"));
        write_file(input, PLAIN_LOG);
        // Relative and with another extension. A typed name is kept like this, whereas the save
        // dialog adds ".adi" to "first.txt".
        const QString output = QStringLiteral("elsewhere/out.txt");  // typed: taken unchanged
        AdifWizard wizard;
        wizard.show();
        // Blanks of several kinds around both paths. QString::trimmed() does not count the control
        // character 0x1C as a space, so the page needs a wider rule than that for this test to
        // pass.
        const Pages p =
            enter_files(wizard, QStringLiteral(" \x1c") + input + QStringLiteral("\u2029"),
                        QStringLiteral("\t") + output + QStringLiteral(" "));
        QCOMPARE(wizard.currentId(), 1);
        QCOMPARE(wizard.state.value(QStringLiteral("input")).toString(), input);
        QCOMPARE(wizard.state.value(QStringLiteral("output")).toString(), output);
        QCOMPARE(setting("last_input").toString(), input);
        QCOMPARE(setting("last_output").toString(), output);
        // Only the stored copies are trimmed; the field keeps the text as the user typed it.
        QCOMPARE(p.files->out_edit->text(), QStringLiteral("\t") + output + QStringLiteral(" "));
    }

    void a_folder_passes_page_one_and_gets_the_short_preview() {
        AdifWizard wizard;
        wizard.show();
        const Pages p = pages_of(wizard);
        const QString folder = dir->filePath(QStringLiteral("a folder"));
        QVERIFY(QDir().mkpath(folder));
        // Differs from the default, log4om, so the check below can tell a restored profile from an
        // untouched box.
        QSettings(ORG, APP).setValue(QStringLiteral("last_profile"), QStringLiteral("generic"));
        p.files->in_edit->setText(folder);
        p.files->out_edit->setText(dir->filePath(QStringLiteral("out.adi")));
        BoxCloser closer;
        wizard.next();
        QCOMPARE(wizard.currentId(), 1);
        // A folder has no content to look into, so the preview stops after the name. Without a
        // suggestion the stored profile stays selected.
        QCOMPARE(p.options->preview->text(), QStringLiteral("Input: a folder"));
        QCOMPARE(p.options->profile->currentText(), QStringLiteral("generic"));
        QVERIFY(closer.seen.isEmpty());
    }

    void browsing_proposes_the_output_and_remembers_the_folder() {
        ScriptedDialogs dialogs;
        AdifWizard wizard;
        wizard.show();
        const Pages p = pages_of(wizard);
        const QString input = dir->filePath(QStringLiteral("b.c.ADIF"));

        // Each answer serves one call of the save dialog, in order.
        dialogs.save_answers << dir->filePath(QStringLiteral("first.txt"));
        p.files->out_btn->click();
        // The extension is added and not exchanged: "first.txt" becomes "first.txt.adi".
        QCOMPARE(p.files->out_edit->text(), dir->filePath(QStringLiteral("first.txt.adi")));
        QCOMPARE(dialogs.save_calls[0].caption, QStringLiteral("Salva output ADIF"));
        // Nothing is stored yet, so the first dialog gets no folder to start in.
        QCOMPARE(dialogs.save_calls[0].dir, QString());
        QCOMPARE(dialogs.save_calls[0].filter,
                 QStringLiteral("ADIF (*.adi *.adif);;Tutti i file (*.*)"));

        dialogs.open_answers << input;
        p.files->in_btn->click();
        QCOMPARE(p.files->in_edit->text(), input);
        // Choosing an input replaces the output chosen before it. Only the last extension goes, so
        // "b.c.ADIF" gives "b.c.converted.adi".
        QCOMPARE(p.files->out_edit->text(),
                 QDir::toNativeSeparators(dir->filePath(QStringLiteral("b.c.converted.adi"))));
        QCOMPARE(setting("last_dir").toString(), QDir::toNativeSeparators(dir->path()));
        QCOMPARE(dialogs.open_calls[0].caption, QStringLiteral("Seleziona file ADIF"));
        // The open dialog starts in the folder that the save dialog left in last_dir: the two
        // share one memory.
        QCOMPARE(dialogs.open_calls[0].dir, QDir::toNativeSeparators(dir->path()));
        QCOMPARE(dialogs.open_calls[0].filter,
                 QStringLiteral("ADIF (*.adi *.adif);;Tutti i file (*.*)"));

        // Cancelled dialogs change nothing.
        p.files->in_btn->click();
        p.files->out_btn->click();
        QCOMPARE(p.files->in_edit->text(), input);
        QCOMPARE(p.files->out_edit->text(),
                 QDir::toNativeSeparators(dir->filePath(QStringLiteral("b.c.converted.adi"))));

        // A name the save dialog returns with an ADIF extension in any case is kept.
        const QString sub = dir->filePath(QStringLiteral("sub"));
        // The test does not create this folder. Its path is stored all the same, as it comes from
        // the dialog's answer.
        dialogs.save_answers << sub + QStringLiteral("/x.Adif");
        p.files->out_btn->click();
        QCOMPARE(p.files->out_edit->text(), sub + QStringLiteral("/x.Adif"));
        QCOMPARE(setting("last_dir").toString(), QDir::toNativeSeparators(sub));
    }

    void files_and_options_come_back_at_the_next_start() {
        const QString input = dir->filePath(QStringLiteral("log.adi"));
        const QString output = dir->filePath(QStringLiteral("out.adi"));
        write_file(input, PLAIN_LOG);
        {
            // The block ends the first wizard before the second one is built, like a program that
            // was closed and started again.
            AdifWizard wizard;
            wizard.show();
            const Pages p = pages_of(wizard);
            QCOMPARE(p.files->in_edit->text(), QString());
            QCOMPARE(p.files->out_edit->text(), QString());
            p.files->in_edit->setText(input);
            p.files->out_edit->setText(output);
            wizard.next();
            // First run: the options page shows its defaults, then the suggestion.
            QCOMPARE(p.options->profile->currentText(), QStringLiteral("generic"));
            QVERIFY(p.options->keep_all->isChecked());
            QVERIFY(!p.options->force_ver->isChecked());
            QVERIFY(!p.options->adif_ver->isEnabled());
            QCOMPARE(p.options->adif_ver->placeholderText(),
                     QStringLiteral("es. 3.1.0 (lascia vuoto = auto)"));
            QCOMPARE(p.options->log_level->currentText(), QStringLiteral("INFO"));
            // Each choice is moved away from its default, so that the second wizard can show the
            // new values only by reading them from the store.
            p.options->keep_all->setChecked(false);
            p.options->log_level->setCurrentText(QStringLiteral("WARNING"));
            p.options->force_ver->setChecked(true);
            p.options->adif_ver->setText(QStringLiteral("3.1.1"));
            wizard.next();
            QCOMPARE(wizard.currentId(), 2);
        }
        // The forced version is the one choice that is not kept. It would otherwise slip unnoticed
        // into the next conversion, so the second wizard has to show the box unchecked and the
        // field empty.
        QVERIFY(!setting("adif_ver_forced").isValid());
        AdifWizard wizard;
        wizard.show();
        const Pages p = pages_of(wizard);
        QCOMPARE(p.files->in_edit->text(), input);
        QCOMPARE(p.files->out_edit->text(), output);
        // The restored paths are enough to pass page 0; nothing is typed in this run.
        wizard.next();
        QVERIFY(!p.options->keep_all->isChecked());
        QCOMPARE(p.options->log_level->currentText(), QStringLiteral("WARNING"));
        QVERIFY(!p.options->force_ver->isChecked());
        QCOMPARE(p.options->adif_ver->text(), QString());
    }

    // In each row the stored profile differs from the expected one. A page that applied the stored
    // profile after the suggestion would fail in all three.
    void options_preview_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("stored_profile");
        QTest::addColumn<QString>("expected_preview");
        QTest::addColumn<QString>("expected_profile");
        QTest::newRow("full preview, suggestion wins over the stored profile")
            << HRD_HINT_LOG << "generic"
            << "Input: log.adi\nADIF_VER rilevato: 3.1.4\nProfilo suggerito: hrd"
            << "hrd";
        QTest::newRow("no ADIF_VER")
            << PLAIN_LOG << "hrd"
            << "Input: log.adi\nADIF_VER rilevato: non presente\nProfilo suggerito: generic"
            << "generic";
        // The three bytes of the BOM come before the first tag and must not hide it. The length 3
        // takes "3.1" out of "3.1 \xFF", so neither the blank nor the invalid byte gets into the
        // version shown.
        QTest::newRow("BOM and invalid UTF-8")
            << QByteArray("\xEF\xBB\xBF<ADIF_VER:3>3.1 \xFF<EOH>LOG4OM") << "generic"
            << "Input: log.adi\nADIF_VER rilevato: 3.1\nProfilo suggerito: hrd"
            << "hrd";
    }
    void options_preview() {
        QFETCH(QByteArray, content);
        QFETCH(QString, stored_profile);
        QFETCH(QString, expected_preview);
        QFETCH(QString, expected_profile);
        const QString input = dir->filePath(QStringLiteral("log.adi"));
        write_file(input, content);
        // Stored before the wizard exists, as if an earlier run had left it.
        QSettings(ORG, APP).setValue(QStringLiteral("last_profile"), stored_profile);

        AdifWizard wizard;
        wizard.show();
        // Fills both fields and presses Next, so the options page has read the file when this
        // returns.
        const Pages p = enter_files(wizard, input, dir->filePath(QStringLiteral("out.adi")));
        QCOMPARE(p.options->preview->text(), expected_preview);
        QCOMPARE(p.options->profile->currentText(), expected_profile);
    }

    void stored_options_restored_only_when_exact_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("expected_profile");
        QTest::addColumn<QString>("expected_level");
        QTest::newRow("exact") << "hrd"
                               << "ERROR"
                               << "hrd"
                               << "ERROR";
        // Names are compared letter by letter. "HRD" and "warning" match no entry, so the boxes
        // keep their defaults, log4om and INFO.
        QTest::newRow("other case") << "HRD"
                                    << "warning"
                                    << "log4om"
                                    << "INFO";
        QTest::newRow("blank around") << " hrd"
                                      << "ERROR "
                                      << "log4om"
                                      << "INFO";
    }
    void stored_options_restored_only_when_exact() {
        QFETCH(QString, profile);
        QFETCH(QString, level);
        QFETCH(QString, expected_profile);
        QFETCH(QString, expected_level);
        {
            QSettings settings(ORG, APP);
            settings.setValue(QStringLiteral("last_profile"), profile);
            settings.setValue(QStringLiteral("last_log_level"), level);
            // The same in every row: this option comes back even where the two names beside it are
            // rejected, so one bad value does not spoil the others.
            settings.setValue(QStringLiteral("last_keep_all"), false);
        }
        AdifWizard wizard;
        wizard.show();
        const Pages p = pages_of(wizard);
        // A folder: no preview, so nothing overrides what is restored.
        p.files->in_edit->setText(dir->path());
        p.files->out_edit->setText(dir->filePath(QStringLiteral("out.adi")));
        // Builds the options page, which reads the store at this point.
        wizard.next();
        QCOMPARE(wizard.currentId(), 1);
        QCOMPARE(p.options->profile->currentText(), expected_profile);
        QCOMPARE(p.options->log_level->currentText(), expected_level);
        QVERIFY(!p.options->keep_all->isChecked());
    }

    void forced_version_data() {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        // An invalid QVariant means that no version is forced. It is also what a refused row has,
        // where the column is not compared.
        QTest::addColumn<QVariant>("forced");
        QTest::addColumn<QString>("refusal");  // the warning of a refused version
        const QString empty =
            QStringLiteral("Hai selezionato 'Forza ADIF_VER' ma il campo è vuoto.");
        const QString breaks_header = QStringLiteral(
            "L'ADIF_VER forzato non può contenere '<', '>' o un a capo: "
            "romperebbe l'intestazione del file.");
        // The text is trimmed before the test for empty, so blanks of any kind get the same
        // message as no text.
        QTest::newRow("checked, blanks") << true << " \t\u3000" << false << QVariant() << empty;
        QTest::newRow("checked, empty") << true << "" << false << QVariant() << empty;
        // Whatever remains after trimming is taken, with no check that it looks like a version: "
        // abc " is forced as "abc".
        QTest::newRow("checked, any text") << true << " abc " << true << QVariant("abc") << "";
        // The text goes into the header as a value. An "<EOH>" inside it would end the header
        // early for a program that searches for the tag.
        QTest::newRow("checked, a tag")
            << true << "3.1<EOH>" << false << QVariant() << breaks_header;
        QTest::newRow("checked, '>'") << true << "3.1>" << false << QVariant() << breaks_header;
        QTest::newRow("checked, a line break inside")
            << true << "3.1\n<CALL:4>W1AW" << false << QVariant() << breaks_header;
        // The rules apply only while the box is checked: the same "<EOH>" that is refused above
        // does no harm when it is ignored.
        QTest::newRow("unchecked, text ignored") << false << "3.1.0" << true << QVariant() << "";
        QTest::newRow("unchecked, a tag ignored") << false << "<EOH>" << true << QVariant() << "";
    }
    void forced_version() {
        QFETCH(bool, checked);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QVariant, forced);
        QFETCH(QString, refusal);
        const QString input = dir->filePath(QStringLiteral("log.adi"));
        write_file(input, PLAIN_LOG);
        AdifWizard wizard;
        wizard.show();
        const Pages p = enter_files(wizard, input, dir->filePath(QStringLiteral("out.adi")));

        // Switched on first in every row, which shows that the field opens with the box, and then
        // set to the value of the row. The text has to survive the switch back.
        p.options->force_ver->setChecked(true);
        QVERIFY(p.options->adif_ver->isEnabled());
        p.options->adif_ver->setText(text);
        p.options->force_ver->setChecked(checked);
        QCOMPARE(p.options->adif_ver->isEnabled(), checked);
        QCOMPARE(p.options->adif_ver->text(), text);  // unchecking keeps the text

        BoxCloser closer;
        wizard.next();
        // A refused version keeps the wizard on page 1 and stores none of the options, not even
        // the valid ones. The rest of the test is about accepted rows.
        if (!accepted) {
            QCOMPARE(wizard.currentId(), 1);
            QCOMPARE(closer.seen.size(), 1);
            QCOMPARE(closer.seen[0].title, QStringLiteral("Errore"));
            QCOMPARE(closer.seen[0].text, refusal);
            QVERIFY(!wizard.state.contains(QStringLiteral("profile")));
            QVERIFY(!setting("last_profile").isValid());
            return;
        }
        QCOMPARE(wizard.currentId(), 2);
        QVERIFY(closer.seen.isEmpty());
        // value() gives an invalid QVariant for a missing key as well, so the comparison below
        // could not tell "not set" from "set to none". The key has to be there in both cases.
        QVERIFY(wizard.state.contains(QStringLiteral("adif_ver_forced")));
        QCOMPARE(wizard.state.value(QStringLiteral("adif_ver_forced")), forced);
        QCOMPARE(wizard.state.value(QStringLiteral("profile")).toString(),
                 QStringLiteral("generic"));
        QCOMPARE(wizard.state.value(QStringLiteral("keep_all")), QVariant(true));
        QCOMPARE(wizard.state.value(QStringLiteral("min_log_level")).toString(),
                 QStringLiteral("INFO"));
        QCOMPARE(setting("last_profile").toString(), QStringLiteral("generic"));
        QCOMPARE(setting("last_keep_all").toString(), QStringLiteral("true"));
        QCOMPARE(setting("last_log_level").toString(), QStringLiteral("INFO"));
        QCOMPARE(setting("last_repair").toString(), QStringLiteral("false"));
        QCOMPARE(setting("last_output_text").toString(), QStringLiteral("utf8_chars"));
        // The full list of keys after two pages. A new stored option has to be added here, and a
        // forced version that got stored would show up. last_dir is absent because no file was
        // browsed or dropped.
        QStringList keys = QSettings(ORG, APP).allKeys();
        keys.sort();
        QCOMPARE(keys, QStringList({"last_check", "last_fix", "last_input", "last_keep_all",
                                    "last_log_level", "last_output", "last_output_text",
                                    "last_profile", "last_repair"}));
    }

    void another_input_after_going_back_gets_a_new_preview() {
        const QString first = dir->filePath(QStringLiteral("first.adi"));
        const QString second = dir->filePath(QStringLiteral("second.adi"));
        // The first log suggests hrd and the second generic, so a preview left over from the first
        // is seen in the text and in the profile.
        write_file(first, HRD_HINT_LOG);
        write_file(second, PLAIN_LOG);
        AdifWizard wizard;
        wizard.show();
        const Pages p = enter_files(wizard, first, dir->filePath(QStringLiteral("out.adi")));
        QCOMPARE(p.options->profile->currentText(), QStringLiteral("hrd"));
        // QWizard does not initialize a page again when the user goes back to it, so the field
        // still has the text of this session.
        wizard.back();
        QCOMPARE(p.files->in_edit->text(), first);  // not filled again
        p.files->in_edit->setText(second);
        // Going forward does initialize the options page again, and it must read the new input.
        wizard.next();
        QCOMPARE(p.options->preview->text(),
                 QStringLiteral("Input: second.adi\nADIF_VER rilevato: non presente\n"
                                "Profilo suggerito: generic"));
        QCOMPARE(p.options->profile->currentText(), QStringLiteral("generic"));
    }

#ifdef Q_OS_LINUX
    // The input was a log on page 1 and is a FIFO by the time page 2 reads it: the preview
    // names the file alone, at once, and the window goes on.
    void page_two_never_waits_on_a_swapped_input() {
        const QString input = dir->filePath(QStringLiteral("log.adi"));
        write_file(input, HRD_HINT_LOG);
        AdifWizard wizard;
        wizard.show();
        const Pages p = enter_files(wizard, input, dir->filePath(QStringLiteral("out.adi")));
        QCOMPARE(wizard.currentId(), 1);
        // The FIFO takes the very name of the log, so the path in the wizard state still leads to
        // something that exists, only of another kind.
        QVERIFY(QFile::remove(input));
        QCOMPARE(special_file(QStringLiteral("fifo"), QStringLiteral("log.adi")), input);
        // From here on a read of the FIFO would hang, as nothing writes to it. The watchdog must
        // be there before the page is asked to read.
        const FifoWatchdog watchdog(input);
        // Called directly, as Next would do it, without going back through page 0, whose check
        // would refuse the FIFO first.
        p.options->initializePage();
        QCOMPARE(p.options->preview->text(), QStringLiteral("Input: log.adi"));
        QVERIFY(!p.options->notice->isVisible());
        QVERIFY(!watchdog.stepped_in());
    }
#endif

    // The two choices beyond the ADIF rule: where they sit, their defaults, and that Next
    // remembers them for the next start.
    void repair_and_output_text_choices() {
        const QString input = dir->filePath(QStringLiteral("log.adi"));
        write_file(input, PLAIN_LOG);
        {
            AdifWizard wizard;
            wizard.show();
            const Pages p = pages_of(wizard);
            // Takes the first group box of the page. The cast gives null if its layout is of
            // another kind, and the check below stops the test before the pointer is used.
            auto* form = qobject_cast<QFormLayout*>(p.options->findChild<QGroupBox*>()->layout());
            QVERIFY(form);
            // Rows count from 0: repair is row 4, the output text row 5, and value_check_choices()
            // looks at rows 6 and 7. A row put in above them moves all four.
            QCOMPARE(form->rowCount(), 8);
            QCOMPARE(form->itemAt(4, QFormLayout::FieldRole)->widget(), p.options->repair);
            QCOMPARE(form->itemAt(5, QFormLayout::FieldRole)->widget(), p.options->output_text);
            QCOMPARE(
                qobject_cast<QLabel*>(form->itemAt(5, QFormLayout::LabelRole)->widget())->text(),
                QStringLiteral("Testo in uscita:"));
            QCOMPARE(p.options->repair->text(),
                     QStringLiteral("Ripara testo di altri programmi (codifiche e lunghezze)"));
            // The order matters as well as the words: the test picks by index, and index 2 must be
            // the entry stored as "latin1".
            QStringList labels;
            for (int i = 0; i < p.options->output_text->count(); ++i)
                labels << p.options->output_text->itemText(i);
            QCOMPARE(labels, QStringList({"UTF-8, lunghezze in caratteri (ADIF, Log4OM)",
                                          "UTF-8, lunghezze in byte (LoTW, QRZ, Cloudlog, WSJT-X)",
                                          "ISO-8859-1 (HRD, ADIF Master, Swisslog)"}));

            p.files->in_edit->setText(input);
            p.files->out_edit->setText(dir->filePath(QStringLiteral("out.adi")));
            wizard.next();
            QVERIFY(!p.options->repair->isChecked());
            QCOMPARE(p.options->output_text->currentIndex(), 0);
            p.options->repair->setChecked(true);
            // The last entry, away from the default 0, so that a choice that was not stored cannot
            // pass unnoticed.
            p.options->output_text->setCurrentIndex(2);
            wizard.next();
            QCOMPARE(wizard.currentId(), 2);
            QCOMPARE(wizard.state.value(QStringLiteral("repair")), QVariant(true));
            QCOMPARE(wizard.state.value(QStringLiteral("output_text")).toString(),
                     QStringLiteral("latin1"));
        }
        QCOMPARE(setting("last_repair").toString(), QStringLiteral("true"));
        // The store holds the name and not the index, so the entries could be put in another order
        // without changing what a user has chosen.
        QCOMPARE(setting("last_output_text").toString(), QStringLiteral("latin1"));
        {
            AdifWizard wizard;
            wizard.show();
            const Pages p = pages_of(wizard);
            // The paths come from the first run, so Next alone leads to the options page, which
            // then restores both choices.
            wizard.next();
            QVERIFY(p.options->repair->isChecked());
            QCOMPARE(p.options->output_text->currentText(),
                     QStringLiteral("ISO-8859-1 (HRD, ADIF Master, Swisslog)"));
        }
        // A stored name that is no output text leaves the choice as it was; the flag is read
        // by the keep-all rule.
        {
            QSettings settings(ORG, APP);
            // The right name in the wrong case is not accepted, and the box stays on entry 0. The
            // word "no" reads as false.
            settings.setValue(QStringLiteral("last_output_text"), QStringLiteral("Latin1"));
            settings.setValue(QStringLiteral("last_repair"), QStringLiteral("no"));
        }
        AdifWizard wizard;
        wizard.show();
        const Pages p = pages_of(wizard);
        wizard.next();
        QVERIFY(!p.options->repair->isChecked());
        QCOMPARE(p.options->output_text->currentIndex(), 0);
    }

    // The check of the values and its fixes: below the output text, the fixes only with the
    // check, both remembered for the next start.
    void value_check_choices() {
        const QString input = dir->filePath(QStringLiteral("log.adi"));
        write_file(input, PLAIN_LOG);
        {
            AdifWizard wizard;
            wizard.show();
            const Pages p = pages_of(wizard);
            auto* form = qobject_cast<QFormLayout*>(p.options->findChild<QGroupBox*>()->layout());
            QCOMPARE(form->itemAt(6, QFormLayout::FieldRole)->widget(), p.options->check_values);
            QCOMPARE(form->itemAt(7, QFormLayout::FieldRole)->widget(), p.options->fix_values);
            QCOMPARE(p.options->check_values->text(),
                     QStringLiteral("Controlla i valori (ADIF 3.1.6)"));
            QCOMPARE(p.options->fix_values->text(), QStringLiteral("Correggi i valori certi"));

            p.files->in_edit->setText(input);
            p.files->out_edit->setText(dir->filePath(QStringLiteral("out.adi")));
            wizard.next();
            // Both start off, and the second is locked as long as the first is off.
            QVERIFY(!p.options->check_values->isChecked());
            QVERIFY(!p.options->fix_values->isEnabled());
            p.options->check_values->setChecked(true);
            QVERIFY(p.options->fix_values->isEnabled());
            p.options->fix_values->setChecked(true);
            // Switching the check off locks the second box but leaves its tick, so the widget and
            // the state differ from here on: the box says yes, the state must say false.
            p.options->check_values->setChecked(false);
            QVERIFY(!p.options->fix_values->isEnabled());
            QVERIFY(p.options->fix_values->isChecked());  // kept, only locked
            wizard.next();
            // A fix without the check is no choice: the state holds neither.
            QCOMPARE(wizard.state.value(QStringLiteral("check_values")), QVariant(false));
            QCOMPARE(wizard.state.value(QStringLiteral("fix_values")), QVariant(false));
            // Going back does not initialize the options page again, so the boxes are as the user
            // left them. Switching the check on is then enough: the kept tick counts again and
            // both values become true.
            wizard.back();
            p.options->check_values->setChecked(true);
            wizard.next();
            QCOMPARE(wizard.state.value(QStringLiteral("check_values")), QVariant(true));
            QCOMPARE(wizard.state.value(QStringLiteral("fix_values")), QVariant(true));
        }
        // The settings follow the last Next, not the first one, at which the check was off.
        QCOMPARE(setting("last_check").toString(), QStringLiteral("true"));
        QCOMPARE(setting("last_fix").toString(), QStringLiteral("true"));
        {
            QSettings settings(ORG, APP);
            // Only this key is changed, so the next wizard must restore the check as on and its
            // partner as off but not locked.
            settings.setValue(QStringLiteral("last_fix"), QStringLiteral("no"));
        }
        AdifWizard wizard;
        wizard.show();
        const Pages p = pages_of(wizard);
        wizard.next();
        QVERIFY(p.options->check_values->isChecked());
        QVERIFY(p.options->fix_values->isEnabled());
        QVERIFY(!p.options->fix_values->isChecked());
    }

    // The notice is separate from the preview, which has its usual three lines in each row. The
    // last column says whether repair can deal with what was found, which decides the wording.
    void damage_notice_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected_preview");
        QTest::addColumn<QString>("found");  // empty: no notice
        QTest::addColumn<bool>("mended");
        QTest::newRow("windows-1252")
            << CP1252_LOG << "Input: log.adi\nADIF_VER rilevato: 3.1.4\nProfilo suggerito: generic"
            << "Testo non UTF-8 (windows-1252) in 2 valori" << true;
        QTest::newRow("lengths in bytes")
            << BYTE_LENGTHS_LOG
            << "Input: log.adi\nADIF_VER rilevato: 3.1.4\nProfilo suggerito: generic"
            << "1 QSO unito ad altri per 1 lunghezza in byte" << true;
        // The file ends inside the tag "<QSO_DA". What was cut off is in no part of the file, so
        // repair cannot bring it back and the notice says so.
        QTest::newRow("a cut last record")
            << QByteArray("<CALL:4>K1AB<QSO_DATE:8>20240106<EOR><CALL:4>K1AC<QSO_DA")
            << "Input: log.adi\nADIF_VER rilevato: non presente\nProfilo suggerito: generic"
            << "Ultimo record troncato dalla fine del file" << false;
        QTest::newRow("clean") << PLAIN_LOG
                               << "Input: log.adi\nADIF_VER rilevato: non presente\nProfilo "
                                  "suggerito: generic"
                               << "" << false;
    }
    void damage_notice() {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected_preview);
        QFETCH(QString, found);
        QFETCH(bool, mended);
        const QString input = dir->filePath(QStringLiteral("log.adi"));
        write_file(input, content);
        AdifWizard wizard;
        wizard.show();
        const Pages p = enter_files(wizard, input, dir->filePath(QStringLiteral("out.adi")));
        QCOMPARE(p.options->preview->text(), expected_preview);
        if (found.isEmpty()) {
            // isHidden() tells that the label itself was hidden. A plain "not visible" would also
            // be true if only its page were not shown.
            QVERIFY(p.options->notice->isHidden());
            QCOMPARE(p.options->notice->text(), QString());
            return;
        }
        QVERIFY(p.options->notice->isVisible());
        QCOMPARE(p.options->notice->textFormat(), Qt::PlainText);
        // The sentence while repair is off. When there is nothing to mend it names the limit of
        // repair instead of inviting the user to switch it on.
        const QString off = mended ? found + QStringLiteral(
                                                 ". Attiva «Ripara testo di altri programmi» "
                                                 "per correggerlo.")
                                   : found + QStringLiteral(" (la riparazione non lo corregge).");
        // Damage that repair cannot mend reads the same with the box on or off, so for such a row
        // the toggling below must change nothing.
        const QString on = mended ? found + QStringLiteral(
                                                ". Con «Ripara testo di altri programmi» attivo, "
                                                "la conversione lo corregge.")
                                  : off;
        QCOMPARE(p.options->notice->text(), off);
        // The text follows the box at once, with no Next and no new look at the file, and it
        // returns to the first wording when the box is cleared.
        p.options->repair->setChecked(true);
        QCOMPARE(p.options->notice->text(), on);
        p.options->repair->setChecked(false);
        QCOMPARE(p.options->notice->text(), off);

        // Another input: the notice follows it; one that cannot be read has none.
        wizard.back();
        // A folder passes page 0 but has no content to judge. The notice of the log before it must
        // go, or it would speak about the wrong input.
        p.files->in_edit->setText(dir->path());
        wizard.next();
        QCOMPARE(p.options->preview->text(), QFileInfo(dir->path()).fileName().prepend("Input: "));
        QVERIFY(p.options->notice->isHidden());
    }

private:
#ifdef Q_OS_LINUX
    // A special file named `name` in the test folder: "fifo", or "socket" (bound, never
    // listened on).
    QString special_file(const QString& kind, const QString& name) {
        const QString path = dir->filePath(name);
        // The system calls below take the name as bytes in the encoding of the file system, not as
        // a QString.
        const QByteArray native = QFile::encodeName(path);
        if (kind == QStringLiteral("fifo")) {
            // An empty result tells the caller that the file was not made;
            // page_two_never_waits_on_a_swapped_input() compares the result with the expected path
            // to notice this.
            if (::mkfifo(native.constData(), 0600) != 0) return {};
        } else {
            // All zero at first. The copy below takes at most one byte less than the array holds,
            // so the path keeps a zero at its end; on Linux that is 107 of 108 bytes, and a longer
            // path would be cut.
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, native.constData(),
                        std::min<std::size_t>(native.size(), sizeof addr.sun_path - 1));
            // Kept in the member so that cleanup() can close it. It is bind() that creates the
            // file; the file outlives the descriptor and goes with the test folder.
            socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(socket_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
                return {};
        }
        return path;
    }
    // The value -1 means that no socket is open, which cleanup() relies on. One test can hold one
    // socket, as a second would overwrite the number of the first.
    int socket_fd = -1;
#endif
    std::unique_ptr<QTemporaryDir> dir;
};

TREVANIX_GUI_TEST_MAIN(WizardTest)
#include "wizard_test.moc"
