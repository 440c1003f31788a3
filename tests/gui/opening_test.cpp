// A log that reaches page 1 without the input dialog: named on the command line or dropped
// onto the page. Both fill the page as choosing the file in the dialog does.
#include <QCommandLineParser>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <optional>

#include "adif_wizard.h"
#include "file_opening.h"
#include "gui_test_support.h"
#include "page_files.h"
#include "wizard_logic.h"

// QTest::addColumn and QFETCH carry their values in a QVariant, so each type of a data column that
// Qt does not know by itself is declared here. The macro has to stand at global scope, outside the
// anonymous namespace below.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(CommandLine::Action)
Q_DECLARE_METATYPE(Qt::DropActions)

namespace {

// The store the wizard uses as well: setting() reads what a page wrote, and a test writes here
// what a page is to find. With other names the two sides would no longer meet.
const QString ORG = QStringLiteral("TREVANIX");
const QString APP = QStringLiteral("TREVANIX");
// One header and one record. The number in each tag is the length of its value, as in CALL:4 for
// K1AB, so a changed value needs its number changed too.
const QByteArray LOG = "<ADIF_VER:5>3.1.4<EOH>\n<CALL:4>K1AB<QSO_DATE:8>20240106<EOR>\n";

// Opens the store anew on each call. QSettings objects of one process share their unsaved changes,
// so a value the wizard has just set is seen at once. An absent key gives an invalid QVariant.
QVariant setting(const char* key) {
    return QSettings(ORG, APP).value(QString::fromLatin1(key));
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// A copy of both texts at one moment. It does not follow later edits, so each check calls
// fields_of() again.
struct Fields {
    QString input;
    QString output;
};

Fields fields_of(AdifWizard& wizard) {
    const PageFiles* page = pages_of(wizard).files;
    return {page->in_edit->text(), page->out_edit->text()};
}

// Sends a whole drag onto `target`, as a file manager would: enter, then drop when the enter
// was accepted. Returns whether the drop was taken.
bool drag_and_drop(QWidget* target, const QMimeData& data,
                   Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
    // In the coordinates of the target. The events go straight to that widget with sendEvent, past
    // Qt's own search for a widget that accepts drops; a test that relies on that search has to
    // check acceptDrops() itself.
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // A file manager sends no drop after a refused enter, so the drop handler is not reached this
    // way. other_drops_are_refused() sends it a bare drop for that reason.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    // Only ever a copy: a move would let the source delete the log.
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

}  // namespace

// The cases go from the functions that judge a path, an argument list or a drop, through the page
// that uses them, to the built program run as a child process. A Q_OBJECT class inside a .cpp file
// needs the .moc include at its end.
class OpeningTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before each test function and before each data row, so no row sees the
    // settings or files of the one before. A failed check here keeps the test itself from running.
    void init() {
        clear_settings();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }
    // Deletes the folder with all that the test put in it.
    void cleanup() { dir.reset(); }

    // An absolute path has to come back exactly as typed, while a relative one is joined to the
    // current folder and tidied: "./sub/../log.ADIF" becomes the current folder plus "/log.ADIF".
    void argument_paths_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<std::optional<QString>>("expected");
        const QString here = QDir::currentPath();
        QTest::newRow("absolute, as typed")
            << "/logs/../logs/a b.adi" << std::optional<QString>("/logs/../logs/a b.adi");
        QTest::newRow("relative") << "log.adi" << std::optional<QString>(native(here + "/log.adi"));
        QTest::newRow("dot and dot-dot")
            << "./sub/../log.ADIF" << std::optional<QString>(native(here + "/log.ADIF"));
        // No path at all, rather than the current folder, which is what making an empty text
        // absolute would give.
        QTest::newRow("empty") << "" << std::optional<QString>();
    }
    void argument_paths() {
        QFETCH(QString, argument);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(path_from_argument(argument), expected);
    }

    // A file is expected only with the action run; help, version and a failure leave it empty even
    // when the arguments name one. The error text is filled for a failure alone.
    void command_lines_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<CommandLine::Action>("action");
        QTest::addColumn<std::optional<QString>>("file");
        QTest::addColumn<QString>("error");
        using A = CommandLine::Action;
        const std::optional<QString> none;
        QTest::newRow("nothing") << QStringList{"trevanix"} << A::run << none << "";
        QTest::newRow("a file") << QStringList{"trevanix", "/l/log.adi"} << A::run
                                << std::optional<QString>("/l/log.adi") << "";
        // After "--" nothing is an option any more, so the leading dash belongs to the name. The
        // name is relative and comes back absolute.
        QTest::newRow("a file after --")
            << QStringList{"trevanix", "--", "-odd.adi"} << A::run
            << std::optional<QString>(native(QDir::currentPath() + "/-odd.adi")) << "";
        QTest::newRow("help") << QStringList{"trevanix", "--help"} << A::show_help << none << "";
        // The order does not matter: the file stands first here and help still wins.
        QTest::newRow("help beats a file")
            << QStringList{"trevanix", "a.adi", "-h"} << A::show_help << none << "";
        QTest::newRow("version") << QStringList{"trevanix", "-v"} << A::show_version << none << "";
        QTest::newRow("two files") << QStringList{"trevanix", "/a.adi", "/b.adi"} << A::fail << none
                                   << "Only one FILE can be opened.";
        QTest::newRow("unknown option") << QStringList{"trevanix", "--bogus", "/a.adi"} << A::fail
                                        << none << "Unknown option 'bogus'.";
    }
    void command_lines() {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Action, action);
        QFETCH(std::optional<QString>, file);
        QFETCH(QString, error);
        // A new parser for each row, since QCommandLineParser keeps the options added to it and
        // the results of its last run.
        QCommandLineParser parser;
        const CommandLine read = read_command_line(parser, arguments);
        QCOMPARE(read.action, action);
        QCOMPARE(read.file, file);
        QCOMPARE(read.error, error);
    }

    // The log paths are not created by the test, yet a drop of one is taken: whether the file
    // exists is left to the check behind Next. A folder that does exist is told apart and refused.
    void dropped_files_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        const QUrl log = QUrl::fromLocalFile(QStringLiteral("/logs/log.adi"));
        QTest::newRow("one local file") << QList<QUrl>{log} << "" << true;
        // File managers often send the path as text beside the URL. The text must not get in the
        // way, nor, as the plain text row shows, be enough alone.
        QTest::newRow("one local file, also as text")
            << QList<QUrl>{log} << "/logs/log.adi" << true;
        QTest::newRow("two files")
            << QList<QUrl>{log, QUrl::fromLocalFile(QStringLiteral("/logs/b.adi"))} << "" << false;
        QTest::newRow("a remote file")
            << QList<QUrl>{QUrl(QStringLiteral("https://example.org/log.adi"))} << "" << false;
        QTest::newRow("plain text") << QList<QUrl>{} << "/logs/log.adi" << false;
        QTest::newRow("a folder") << QList<QUrl>{QUrl::fromLocalFile(QDir::tempPath())} << ""
                                  << false;
    }
    void dropped_files() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        QFETCH(bool, taken);
        QMimeData data;
        // Set only when there is something to set, so that the plain text row has no URL format at
        // all instead of an empty list.
        if (!urls.isEmpty()) data.setUrls(urls);
        if (!text.isEmpty()) data.setText(text);
        const std::optional<QString> file = dropped_file(data);
        QCOMPARE(file.has_value(), taken);
        // A mismatch in the line above has already left the function, so the optional holds a
        // value when it is read here.
        if (taken) QCOMPARE(*file, urls.front().toLocalFile());
    }

    void a_file_named_at_start_fills_page_one() {
        // A subfolder, a blank and a letter outside ASCII: the path must reach the field, the
        // settings and the wizard state unchanged.
        const QString input = dir->filePath(QStringLiteral("sub/qsö log.adi"));
        write_file(input, LOG);
        {
            QSettings settings(ORG, APP);
            // Old paths in the store, so that the page starts filled and the named file has
            // something to replace. They must be there before the wizard reads them.
            settings.setValue(QStringLiteral("last_input"), QStringLiteral("/old/in.adi"));
            settings.setValue(QStringLiteral("last_output"), QStringLiteral("/old/out.adi"));
        }
        ScriptedDialogs dialogs;
        BoxCloser closer;
        AdifWizard wizard;
        wizard.show();
        // Proves the starting point: without it the checks below could pass on a page that had
        // never been filled from the store.
        QCOMPARE(fields_of(wizard).input, QStringLiteral("/old/in.adi"));
        open_on_first_page(wizard, input);

        QCOMPARE(fields_of(wizard).input, input);
        QCOMPARE(fields_of(wizard).output, proposed_output_path(input));
        // The folder is remembered on opening, but last_input still holds the old path until Next
        // has accepted the page.
        QCOMPARE(setting("last_dir").toString(), native(dir->filePath(QStringLiteral("sub"))));
        // Nothing is asked and nothing is validated yet.
        QVERIFY(dialogs.open_calls.isEmpty());
        QVERIFY(closer.seen.isEmpty());
        QVERIFY(wizard.state.isEmpty());
        QCOMPARE(setting("last_input").toString(), QStringLiteral("/old/in.adi"));

        // Next runs the page's checks and only then puts both paths into the state.
        wizard.next();
        QCOMPARE(wizard.currentId(), 1);
        QCOMPARE(wizard.state.value(QStringLiteral("input")).toString(), input);
        QCOMPARE(wizard.state.value(QStringLiteral("output")).toString(),
                 proposed_output_path(input));
    }

    void a_missing_file_is_shown_and_reported_on_next_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder_remembered");
        // The folder decides, not the file: "missing.adi" lies in the test folder, which becomes
        // last_dir, while "no such folder/missing.adi" leaves "/before" in place.
        QTest::newRow("in an existing folder") << "missing.adi" << true;
        QTest::newRow("in a missing folder") << "no such folder/missing.adi" << false;
    }
    void a_missing_file_is_shown_and_reported_on_next() {
        QFETCH(QString, name);
        QFETCH(bool, folder_remembered);
        const QString input = dir->filePath(name);
        QSettings(ORG, APP).setValue(QStringLiteral("last_dir"), QStringLiteral("/before"));
        AdifWizard wizard;
        wizard.show();
        open_on_first_page(wizard, input);
        QCOMPARE(fields_of(wizard).input, input);
        QCOMPARE(fields_of(wizard).output, proposed_output_path(input));
        QCOMPARE(setting("last_dir").toString(),
                 folder_remembered ? native(dir->path()) : QStringLiteral("/before"));

        // Made after the opening, so the one box counted below is the answer to Next.
        BoxCloser closer;
        wizard.next();
        QCOMPARE(wizard.currentId(), 0);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen[0].text, QStringLiteral("Il file di input non esiste."));
    }

    void one_dropped_file_fills_page_one() {
        // Two dots and an upper-case extension: only the last part is taken off, so the proposal
        // is "b.c.converted.adi" and not "b.converted.adi".
        const QString input = dir->filePath(QStringLiteral("b.c.ADIF"));
        write_file(input, LOG);
        AdifWizard wizard;
        wizard.show();
        PageFiles* page = pages_of(wizard).files;
        // An output chosen earlier gives way to the proposal for the new input.
        page->out_edit->setText(QStringLiteral("/chosen/before.adi"));
        // The fields leave drops to the page, which Qt hands a drop on any of its children.
        QVERIFY(page->acceptDrops());
        QVERIFY(!page->in_edit->acceptDrops());
        QVERIFY(!page->out_edit->acceptDrops());

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(input)});
        QVERIFY(drag_and_drop(page, data));
        QCOMPARE(fields_of(wizard).input, input);
        QCOMPARE(fields_of(wizard).output,
                 native(dir->filePath(QStringLiteral("b.c.converted.adi"))));
        QCOMPARE(setting("last_dir").toString(), native(dir->path()));
    }

    void other_drops_are_refused_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Qt::DropActions>("actions");
        const QUrl log = QUrl::fromLocalFile(QStringLiteral("/logs/log.adi"));
        // All three actions are offered in the other rows, so their refusal comes from the
        // content. The last row turns this round: a file that would be taken, offered only as a
        // move.
        const Qt::DropActions any = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QTest::newRow("two files")
            << QList<QUrl>{log, QUrl::fromLocalFile(QStringLiteral("/logs/b.adi"))} << "" << any;
        QTest::newRow("text") << QList<QUrl>{} << "/logs/log.adi" << any;
        QTest::newRow("a folder") << QList<QUrl>{QUrl::fromLocalFile(QDir::tempPath())} << ""
                                  << any;
        QTest::newRow("a remote file")
            << QList<QUrl>{QUrl(QStringLiteral("https://example.org/log.adi"))} << "" << any;
        QTest::newRow("only as a move")
            << QList<QUrl>{log} << "" << Qt::DropActions(Qt::MoveAction);
    }
    void other_drops_are_refused() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        QFETCH(Qt::DropActions, actions);
        QSettings(ORG, APP).setValue(QStringLiteral("last_dir"), QStringLiteral("/before"));
        AdifWizard wizard;
        wizard.show();
        PageFiles* page = pages_of(wizard).files;
        // Known texts in both fields and in last_dir, so that any change made by a refused drop
        // shows up below.
        page->in_edit->setText(QStringLiteral("/typed/in.adi"));
        page->out_edit->setText(QStringLiteral("/typed/out.adi"));

        QMimeData data;
        if (!urls.isEmpty()) data.setUrls(urls);
        if (!text.isEmpty()) data.setText(text);
        QVERIFY(!drag_and_drop(page, data, actions));
        // Even a drop that skipped the enter test changes nothing.
        QDropEvent drop(QPointF(10, 10), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page, &drop);
        QVERIFY(!drop.isAccepted());

        QCOMPARE(fields_of(wizard).input, QStringLiteral("/typed/in.adi"));
        QCOMPARE(fields_of(wizard).output, QStringLiteral("/typed/out.adi"));
        QCOMPARE(setting("last_dir").toString(), QStringLiteral("/before"));
    }

    // The program itself: its answers to --help, --version and a wrong command line, and a
    // file named at start, seen in the folder it remembers.
    void the_program_reads_its_command_line() {
        // One object serves all four runs. Each run has to end before the next start, and the
        // environment set here holds for all of them.
        QProcess program;
        program.setProcessEnvironment(program_environment(true));
        const QString exe = QStringLiteral(TREVANIX_EXE);

        program.start(exe, {QStringLiteral("--version")});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(program.readAllStandardOutput(), QByteArray("trevanix 1.1.0\n"));

        program.start(exe, {QStringLiteral("--help")});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(program.readAllStandardOutput().contains("[FILE]"));

        // Neither file exists, but the count is judged first: exit code 2 stands for a wrong
        // command line, against 0 for an answer given.
        program.start(exe, {QStringLiteral("a.adi"), QStringLiteral("b.adi")});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 2);
        QVERIFY(program.readAllStandardError().contains("trevanix: Only one FILE can be opened."));

        const QString input = dir->filePath(QStringLiteral("logs/log.adi"));
        write_file(input, LOG);
        program.start(exe, {input});
        QVERIFY(program.waitForStarted(60000));
        // On Unix QSettings builds this path from XDG_CONFIG_HOME, the organization and the
        // application, so it has to agree with program_environment().
        const QString store = dir->filePath(QStringLiteral("config/TREVANIX/TREVANIX.conf"));
        // The settings store writes itself out once the event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(read_file(store).contains("last_dir="), 60000);
        // The window must still be open, waiting for the user; it would not end by itself, hence
        // the kill.
        QVERIFY(program.state() == QProcess::Running);
        program.kill();
        program.waitForFinished(60000);
        // Read through QSettings instead of as text, because the INI format may escape characters
        // of the path.
        QSettings written(store, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("last_dir")).toString(),
                 native(dir->filePath(QStringLiteral("logs"))));
    }

    // Over ssh or in a script there may be no display: the answers that need no window come
    // all the same, and an answer that standard output does not take is a failure.
    void the_program_answers_without_a_window_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("display");      // false: no display variable, no platform chosen
        QTest::addColumn<bool>("full_output");  // standard output is /dev/full
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("out");  // the start of standard output
        QTest::addColumn<QByteArray>("err");
        const QByteArray version = "trevanix 1.1.0\n";
        const QByteArray usage = "Usage: ";
        const QByteArray unknown = "trevanix: Unknown option 'bogus'.\nTry 'trevanix --help'.\n";
        const QByteArray full =
            "trevanix: cannot write 'standard output': No space left on device\n";
        // Each case runs with and without a display and expects the same result, which makes
        // twelve rows out of six.
        for (const bool display : {false, true}) {
            const char* where = display ? "offscreen" : "no display";
            QTest::addRow("%s: --version", where)
                << QStringList{"--version"} << display << false << 0 << version << QByteArray();
            QTest::addRow("%s: -h", where)
                << QStringList{"-h"} << display << false << 0 << usage << QByteArray();
            QTest::addRow("%s: an unknown option", where)
                << QStringList{"--bogus"} << display << false << 2 << QByteArray() << unknown;
            // Qt's own options must be gone before the arguments are parsed, also when no display
            // is there; otherwise "-style" or "--reverse" would be reported as unknown.
            QTest::addRow("%s: Qt's own options are taken out", where)
                << QStringList{"-style", "fusion", "--reverse", "-v"} << display << false << 0
                << version << QByteArray();
            // Each write to /dev/full fails with "no space left". Standard output goes to that
            // device, so nothing can be read back from it, and the failure shows as exit code 1
            // and a message on standard error.
            QTest::addRow("%s: --version into a full disk", where)
                << QStringList{"--version"} << display << true << 1 << QByteArray() << full;
            QTest::addRow("%s: --help into a full disk", where)
                << QStringList{"--help"} << display << true << 1 << QByteArray() << full;
        }
    }
    void the_program_answers_without_a_window() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, display);
        QFETCH(bool, full_output);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        if (full_output && !QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("needs /dev/full");
        QProcess program;
        program.setProcessEnvironment(program_environment(display));
        if (full_output) program.setStandardOutputFile(QStringLiteral("/dev/full"));
        program.start(QStringLiteral(TREVANIX_EXE), arguments);
        QVERIFY(program.waitForFinished(60000));
        // Checked before the exit code, which has no meaning after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exit_code);
        const QByteArray printed = program.readAllStandardOutput();
        QVERIFY2(printed.startsWith(out), printed.constData());
        // Any output starts with an empty text, so the check above says nothing when none is
        // expected.
        if (out.isEmpty()) QCOMPARE(printed, QByteArray());
        QCOMPARE(program.readAllStandardError(), err);
    }

    // The wizard itself needs a display: without one it ends, with Qt's own message.
    void without_a_display_the_wizard_does_not_open() {
#if !defined(Q_OS_UNIX) || defined(Q_OS_DARWIN)
        QSKIP("a display is always there");
#endif
        const QString input = dir->filePath(QStringLiteral("log.adi"));
        write_file(input, LOG);
        QProcess program;
        program.setProcessEnvironment(program_environment(false));
        program.start(QStringLiteral(TREVANIX_EXE), {input});
        QVERIFY(program.waitForFinished(60000));
        // Qt aborts when it finds no platform to run on, which counts as a crash; an ordinary exit
        // with an error code is accepted as well.
        QVERIFY(program.exitStatus() == QProcess::CrashExit || program.exitCode() != 0);
        QVERIFY(!program.readAllStandardError().isEmpty());
    }

private:
    // The environment of the program run by a test: a home of its own, and either the
    // offscreen platform or no display at all.
    QProcessEnvironment program_environment(bool display) const {
        // Starts from the environment of the test, so that search paths for libraries and plugins
        // stay. The three display variables go, or the desktop of whoever runs the test would
        // decide the outcome.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        if (display) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir->path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir->filePath(QStringLiteral("config")));
        return env;
    }

    // Empty between cleanup() and the next init(), so helpers that use it may be called only from
    // within a test.
    std::unique_ptr<QTemporaryDir> dir;
};

TREVANIX_GUI_TEST_MAIN(OpeningTest)
#include "opening_test.moc"
