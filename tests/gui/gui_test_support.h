// Shared pieces of the wizard's tests: a private settings store, a closer for modal message
// boxes, scripted file dialogs and small file helpers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "adiflib/adif.h"
#include "file_dialogs.h"

class AdifWizard;
class PageFiles;
class PageOptions;
class PageConvert;

// Creates the QApplication with its settings store redirected to a temporary folder (HOME and
// XDG_CONFIG_HOME point there, and the native user store is moved there), and the shared data
// folders (XDG_DATA_DIRS) too, then runs `run`.
int run_gui_test(int argc, char** argv, const std::function<int(int, char**)>& run);

#define TREVANIX_GUI_TEST_MAIN(TestClass)                     \
    int main(int argc, char** argv) {                         \
        return run_gui_test(argc, argv, [](int c, char** v) { \
            TestClass test;                                   \
            return QTest::qExec(&test, c, v);                 \
        });                                                   \
    }

// The temporary folder that holds this process's settings.
QString private_settings_dir();

// Removes every key from the settings store.
void clear_settings();

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// Closes every modal message box as soon as it shows, remembering its title and text.
class BoxCloser : public QObject {
    Q_OBJECT

public:
    BoxCloser();
    QList<SeenBox> seen;
    QStringList titles() const;

private:
    void poll();
    QTimer timer;
};

struct DialogCall {
    QString caption;
    QString dir;
    QString filter;
};

// Answers the wizard's file dialogs from queues (an empty answer cancels) and records how
// they were asked. Puts Qt's dialogs back when destroyed.
class ScriptedDialogs {
public:
    ScriptedDialogs();
    ~ScriptedDialogs();
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    QStringList open_answers;
    QStringList save_answers;
    QList<DialogCall> open_calls;
    QList<DialogCall> save_calls;

private:
    FileDialogs saved;
};

// The wizard's three pages.
struct Pages {
    PageFiles* files;
    PageOptions* options;
    PageConvert* convert;
};
Pages pages_of(AdifWizard& wizard);
// Types the two paths on page 1 and presses Next.
Pages enter_files(AdifWizard& wizard, const QString& input, const QString& output);

void write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

#if !defined(_WIN32)
// A bound on what a test waits for a FIFO: if the test has not ended ten seconds after its
// construction, it opens `fifo` for writing and closes it again, so that a reader stuck in
// opening or reading it returns, and stepped_in() says that this was needed.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const QString& fifo);
    ~FifoWatchdog();
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    bool stepped_in() const noexcept { return stepped_in_; }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::atomic<bool> stepped_in_{false};
    std::thread thread_;
};
#endif

// A log line with its "[HH:MM:SS] " prefixes replaced by "[T] ".
QString mask_times(QString text);

// Two QSOs in Windows-1252: the ADIF reading turns the é and the á into U+FFFD.
extern const QByteArray CP1252_LOG;
// A name whose length counts UTF-8 bytes: read in characters it runs into <EOR>, and the two
// QSOs become one.
extern const QByteArray BYTE_LENGTHS_LOG;

// What the core makes of `bytes` under the generic profile, read through the repair or by
// the ADIF rule, written in `output_text`: what a front-end must give.
adif::ConversionResult core_conversion(const QByteArray& bytes, bool repair,
                                       adif::OutputText output_text);
