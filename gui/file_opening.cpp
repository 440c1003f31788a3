/*
 * Reduces the program's arguments, or the data of a drag, to at most one file path and hands it to
 * the wizard. Reading and answering the command line are separate steps: read_command_line only
 * fills a CommandLine, and answer_command_line then prints what it asks for and picks the exit
 * status. Both need the same parser object, because the help text is built from the options
 * registered during reading.
 */
#include "file_opening.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QMimeData>
#include <QUrl>

#include <cstdio>

#include "adif_wizard.h"
#include "fileio/fileio.h"
#include "page_files.h"

CommandLine read_command_line(QCommandLineParser& parser, const QStringList& arguments) {
    parser.setApplicationDescription(
        QStringLiteral("Converts and normalises ADIF logs (ADI text) in a three-page wizard."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("ADIF log to open: the first page shows it as the input and proposes "
                       "the output beside it."),
        QStringLiteral("[FILE]"));

    CommandLine result;
    // parse() only reports a failure, where process() would print a message and end the program
    // itself.
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Action::fail;
        result.error = parser.errorText();
        return result;
    }
    // Help is tested before the version and both before the number of files, so "--help --version"
    // shows the help and "-h a.adi b.adi" is no error.
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::show_help;
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::show_version;
        return result;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        result.action = CommandLine::Action::fail;
        result.error = QStringLiteral("Only one FILE can be opened.");
        return result;
    }
    // An empty argument leaves `file` unset while the action stays run, so the wizard opens as if
    // no file had been named.
    if (!files.isEmpty()) result.file = path_from_argument(files.front());
    return result;
}

namespace {

int write_answer(const QString& text) {
    try {
        trevanix::fileio::write_standard_output(text.toLocal8Bit().toStdString());
        return 0;
    } catch (const trevanix::fileio::FileError& e) {
        std::fprintf(stderr, "trevanix: %s\n", e.what());
        return 1;
    }
}

}  // namespace

std::optional<int> answer_command_line(const CommandLine& command,
                                       const QCommandLineParser& parser) {
    switch (command.action) {
        case CommandLine::Action::show_help:
            return write_answer(parser.helpText());
        case CommandLine::Action::show_version:
            return write_answer(QCoreApplication::applicationName() + QLatin1Char(' ') +
                                QCoreApplication::applicationVersion() + QLatin1Char('\n'));
        case CommandLine::Action::fail:
            std::fprintf(stderr, "trevanix: %s\nTry 'trevanix --help'.\n",
                         qPrintable(command.error));
            return 2;
        case CommandLine::Action::run:
            break;
    }
    return std::nullopt;
}

std::optional<QString> path_from_argument(const QString& argument) {
    if (argument.isEmpty()) return std::nullopt;
    // An absolute path skips the clean-up below and keeps any ".." in it. A relative one is
    // resolved: "logs/../a.adi" typed in /home/u becomes /home/u/a.adi.
    if (!QDir::isRelativePath(argument)) return argument;
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(argument)));
}

std::optional<QString> dropped_file(const QMimeData& data) {
    const QList<QUrl> urls = data.urls();
    // Plain text carries no URLs, so it fails the size test, which also guards the front() calls.
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    const QString path = urls.front().toLocalFile();
    // isDir() is false for a path that does not exist, so a missing file passes here and is left
    // to later checks.
    if (path.isEmpty() || QFileInfo(path).isDir()) return std::nullopt;
    return path;
}

void open_on_first_page(AdifWizard& wizard, const QString& path) {
    // The page is found by its type, not by a fixed id, so renumbering or reordering the wizard's
    // pages does not affect this.
    for (int id : wizard.pageIds()) {
        if (auto* page = qobject_cast<PageFiles*>(wizard.page(id))) page->open_input(path);
    }
}
