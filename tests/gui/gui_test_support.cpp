/*
 * Puts a test program in a throwaway home folder and supplies what its tests share. run_gui_test()
 * redirects the environment and the settings paths before it hands over control, and
 * clear_settings() then empties the store found there. While a test drives the wizard, BoxCloser
 * polls for message boxes, and ScriptedDialogs swaps the functions behind file_dialogs(), which
 * are shared by the process. The two sample logs and core_conversion() give input and the expected
 * result for comparison with the wizard's output.
 */
#include "gui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "adif_wizard.h"
#include "adiflib/adif.h"
#include "page_convert.h"
#include "page_files.h"
#include "page_options.h"

namespace {

// Empty until run_gui_test() sets it; the folder itself is deleted when that function returns.
QString g_settings_dir;

// The length is passed along because a string_view need not end in a null character.
QString from_latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Returns 2 without running anything if the folder can't be made, otherwise the status of `run`.
// `home` is declared before `app`, so the folder outlives the application.
int run_gui_test(int argc, char** argv, const std::function<int(int, char**)>& run) {
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    // Before the application exists, so that nothing resolves the real locations first.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    // QTemporaryDir is private to the user, as a runtime folder must be.
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    // Nor the icons of an installed TREVANIX: a test that wants theme icons puts them here.
    qputenv("XDG_DATA_DIRS", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    g_settings_dir = home.path() + QStringLiteral("/settings");
    QDir().mkpath(g_settings_dir);
    // setPath() affects only QSettings objects created later, so this must come before `run`.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_settings_dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, g_settings_dir);
    return run(argc, argv);
}

QString private_settings_dir() {
    return g_settings_dir;
}

void clear_settings() {
    QSettings settings(from_latin1(adif::ORG_NAME), from_latin1(adif::APP_NAME));
    settings.clear();
    settings.sync();
}

BoxCloser::BoxCloser() {
    // A modal box blocks the test in a nested event loop, where this timer still fires.
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, this, &BoxCloser::poll);
    timer.start();
}

QStringList BoxCloser::titles() const {
    QStringList out;
    for (const SeenBox& box : seen) out.append(box.title);
    return out;
}

void BoxCloser::poll() {
    // The cast gives null for a modal widget of another class, so other dialogs stay open.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    seen.append({box->windowTitle(), box->text(), box->icon()});
    box->done(QMessageBox::Ok);
}

// The initializer copies the current functions before the body replaces them. The lambdas capture
// `this`, so the destructor must restore the copy.
ScriptedDialogs::ScriptedDialogs() : saved(file_dialogs()) {
    file_dialogs().open_file = [this](QWidget*, const QString& caption, const QString& dir,
                                      const QString& filter) {
        // The call is recorded even when no answer is left: with one queued path, a second call is
        // logged and gets an empty string.
        open_calls.append({caption, dir, filter});
        return open_answers.isEmpty() ? QString() : open_answers.takeFirst();
    };
    file_dialogs().save_file = [this](QWidget*, const QString& caption, const QString& dir,
                                      const QString& filter) {
        save_calls.append({caption, dir, filter});
        return save_answers.isEmpty() ? QString() : save_answers.takeFirst();
    };
}

ScriptedDialogs::~ScriptedDialogs() {
    file_dialogs() = saved;
}

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // On failure the macro marks the test failed and returns from this helper only; the caller
    // carries on.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that can't be opened gives the same empty array as an empty file.
QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

#if !defined(_WIN32)
// The path is encoded before the thread starts, and the header declares thread_ last, so the mutex
// and flags exist by then.
FifoWatchdog::FifoWatchdog(const QString& fifo)
    : thread_([this, path = QFile::encodeName(fifo)] {
          std::unique_lock lock(mutex_);
          // The predicate is tested before waiting, so a destructor that ran first is not missed.
          if (ended_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) return;
          stepped_in_ = true;
          // Succeeds only while a reader waits; a reader then sees the end of the stream.
          const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
      }) {}

// done_ changes under the mutex, which must be released before join(), as the thread needs it to
// wake.
FifoWatchdog::~FifoWatchdog() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    thread_.join();
}
#endif

QString mask_times(QString text) {
    static const QRegularExpression time(QStringLiteral("\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    return text.replace(time, QStringLiteral("[T] "));
}

// A page of another type at one of these positions gives a null pointer.
Pages pages_of(AdifWizard& wizard) {
    return {qobject_cast<PageFiles*>(wizard.page(0)), qobject_cast<PageOptions*>(wizard.page(1)),
            qobject_cast<PageConvert*>(wizard.page(2))};
}

Pages enter_files(AdifWizard& wizard, const QString& input, const QString& output) {
    const Pages p = pages_of(wizard);
    p.files->in_edit->setText(input);
    p.files->out_edit->setText(output);
    wizard.next();
    return p;
}

// NAME:18 counts \xE9 as one byte. The QTH literal is split because \xE1d would be read as one
// longer escape.
const QByteArray CP1252_LOG =
    "<ADIF_VER:5>3.1.4<EOH>\n"
    "<CALL:5>EA1AA<QSO_DATE:8>20240105<NAME:18>Felipe A Guti\xE9rrez<EOR>\n"
    "<CALL:5>EA2BB<QSO_DATE:8>20240106<QTH:5>C\xE1"
    "diz<EOR>\n";

// \xC5\xA0 is one character in two bytes: the name has 7 bytes but 6 characters.
const QByteArray BYTE_LENGTHS_LOG =
    "<ADIF_VER:5>3.1.4<EOH>\n"
    "<CALL:5>OM1AA<QSO_DATE:8>20240105<NAME:7>\xC5\xA0tefan<EOR>\n"
    "<CALL:5>OM2BB<QSO_DATE:8>20240106<EOR>\n";

// The repair gets the undecoded bytes, and its summary goes into the options so that the result
// can account for it.
adif::ConversionResult core_conversion(const QByteArray& bytes, bool repair,
                                       adif::OutputText output_text) {
    adif::ConversionOptions options;
    options.profile = "generic";
    options.output_text = output_text;
    std::string text = bytes.toStdString();
    if (repair) {
        adif::RepairResult repaired = adif::repair_text(std::move(text));
        options.repair = repaired.summary;
        text = std::move(repaired.text);
    } else {
        text = adif::decode_text(std::move(text));
    }
    return adif::convert_stream(std::move(text), options);
}
