#include <QApplication>
#include <QCommandLineParser>

#include <optional>
#include <string_view>
#include <vector>

#include "adif_wizard.h"
#include "adiflib/adif.h"
#include "desktop.h"
#include "file_opening.h"
#include "fileio/fileio.h"

namespace {

// Reads the command line of the application just created (Qt has taken its own options out):
// the exit status when it has been answered, else the file to open, if any.
struct Reading {
    std::optional<int> exit_status;
    std::optional<QString> file;
};

Reading read_arguments() {
    if (QCoreApplication::arguments().size() <= 1) return {};
    QCoreApplication::setApplicationVersion(
        QString::fromLatin1(adif::APP_VERSION.data(), adif::APP_VERSION.size()));
    QCommandLineParser parser;
    const CommandLine command = read_command_line(parser, QCoreApplication::arguments());
    return {answer_command_line(command, parser), command.file};
}

// Whether Qt's default platform can be expected to find a display. On a Unix console, or over
// ssh without forwarding, creating the application would end the program before it could
// answer --help or --version.
bool display_expected(int argc, char* argv[]) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!qEnvironmentVariableIsEmpty(name)) return true;
    // Qt's own options that name a platform or a display, with one dash or two.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-platform" || arg == "--platform" || arg == "-display" || arg == "--display")
            return true;
    }
    return false;
#else
    (void)argc;
    (void)argv;
    return true;
#endif
}

// Reads the command line in an application that needs no window system; it takes Qt's own
// options out as the real one does. Returns the exit status when the command line has been
// answered.
std::optional<int> answer_without_display(int argc, char* argv[]) {
    char platform_option[] = "-platform";
    char offscreen[] = "offscreen";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, {platform_option, offscreen});
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    // The warnings of a platform the user did not choose (no runtime folder, ...) would only
    // puzzle; a failure still shows.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (type == QtCriticalMsg || type == QtFatalMsg) previous(type, context, message);
        });
    std::optional<int> status;
    {
        QApplication probe(count, args.data());
        status = read_arguments().exit_status;
    }
    qInstallMessageHandler(previous);
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!display_expected(argc, argv)) {
        if (const std::optional<int> status = answer_without_display(argc, argv)) return *status;
        // The wizard itself needs the window system: creating the application below fails
        // with Qt's own message, which says why.
    }

    QApplication app(argc, argv);
    const Reading reading = read_arguments();
    if (reading.exit_status) return *reading.exit_status;

    // A signal that ends the program removes the temporaries of unfinished writes, and a write
    // past the file-size limit fails with a message instead of ending the program.
    trevanix::fileio::install_interrupt_cleanup("trevanix");
    set_up_application();

    AdifWizard wizard;
    wizard.resize(950, 680);
    wizard.show();
    // After show(): page 1 has been filled from the settings, and the file takes over.
    if (reading.file) open_on_first_page(wizard, *reading.file);
    return QApplication::exec();
}
