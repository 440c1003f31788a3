// The two ways a log reaches page 1 without the input dialog: named on the command line, or
// dropped onto the page.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class AdifWizard;
class QCommandLineParser;
class QMimeData;

// What the wizard's command line asks for.
struct CommandLine {
    enum class Action { run, show_help, show_version, fail };
    Action action = Action::run;
    // For run: the FILE argument as page 1 shows it (see path_from_argument).
    std::optional<QString> file;
    // For fail: what is wrong, in one line.
    QString error;
};

// Sets up `parser` with the wizard's arguments ([FILE], -h/--help, -v/--version) and reads
// `arguments` (the program name first, Qt's own options already taken out).
CommandLine read_command_line(QCommandLineParser& parser, const QStringList& arguments);

// Answers a command line that asks for no window: the help or the version on standard output,
// or what is wrong on standard error. Returns the exit status then (0; 1 when standard output
// did not take the answer; 2 for a wrong command line), nothing when the wizard is to open.
std::optional<int> answer_command_line(const CommandLine& command,
                                       const QCommandLineParser& parser);

// The path that page 1 shows for a FILE argument: an absolute path as typed, a relative one
// made absolute against the current folder (in native form), because the page remembers it
// for later runs that start elsewhere. Nothing for an empty argument.
std::optional<QString> path_from_argument(const QString& argument);

// The dropped file, when a drag carries exactly one local file and nothing else that it
// names; a folder, a remote address, several files or plain text give nothing.
std::optional<QString> dropped_file(const QMimeData& data);

// Fills page 1 of a shown wizard with `path` as choosing it in the input dialog does.
void open_on_first_page(AdifWizard& wizard, const QString& path);
