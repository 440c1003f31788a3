#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <optional>

#include "adif_wizard.h"
#include "adiflib/adif.h"
#include "desktop.h"
#include "file_opening.h"
#include "fileio/fileio.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);

    // Qt has taken its own options out: anything left is the wizard's.
    std::optional<QString> file;
    if (QCoreApplication::arguments().size() > 1) {
        QCoreApplication::setApplicationVersion(
            QString::fromLatin1(adif::APP_VERSION.data(), adif::APP_VERSION.size()));
        QCommandLineParser parser;
        const CommandLine command = read_command_line(parser, QCoreApplication::arguments());
        switch (command.action) {
            case CommandLine::Action::show_help:
                parser.showHelp(0);
            case CommandLine::Action::show_version:
                parser.showVersion();
            case CommandLine::Action::fail:
                std::fprintf(stderr, "trevanix: %s\nTry 'trevanix --help'.\n",
                             qPrintable(command.error));
                return 2;
            case CommandLine::Action::run:
                file = command.file;
                break;
        }
    }

    // A signal that ends the program removes the temporaries of unfinished writes, and a write
    // past the file-size limit fails with a message instead of ending the program.
    trevanix::fileio::install_interrupt_cleanup("trevanix");
    set_up_application();

    AdifWizard wizard;
    wizard.resize(950, 680);
    wizard.show();
    // After show(): page 1 has been filled from the settings, and the file takes over.
    if (file) open_on_first_page(wizard, *file);
    return QApplication::exec();
}
