// Rules of the wizard that need no window: path proposals, extension rules, settings
// parsing, the preview text and the log time prefix.
#pragma once

#include <QString>
#include <QStringView>
#include <QTime>
#include <QVariant>

#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adiflib/adif.h"

// UTF-8 text from the core as a QString.
QString from_utf8(std::string_view text);

// `text` without the white space that the core's trimming removes at both ends.
QString trimmed(const QString& text);

// The output proposed for an input: in the input's folder, the stem of its name followed by
// ".converted.adi", in native separators. The stem drops the last dot and what follows it,
// unless that dot is the first character of the name.
QString proposed_output_path(const QString& input_path);

// The folder of a file path, in native separators ("/" for a file at the root).
QString folder_of(const QString& file_path);

// The last component of a path (the file name with its extension).
QString file_name_of(const QString& path);

// `path` unchanged when, lower-cased, it ends with one of `accepted`; otherwise `path`
// followed by `appended`.
QString with_extension(const QString& path, std::initializer_list<std::string_view> accepted,
                       QStringView appended);

// A save-dialog answer for the ADI output: ".adi" appended unless it ends in .adi or .adif.
QString with_adi_extension(const QString& path);

// A stored keep-all value: true when its text form, lower-cased and not trimmed, is one of
// 1, true, yes, on.
bool parse_keep_all(const QVariant& stored);

// What page 2 shows for an input: the text of its preview label and, when the file could be
// read, the profile the core suggests for it.
struct Preview {
    QString text;
    std::optional<QString> suggested_profile;
};

// The full preview ("Input", detected ADIF_VER, suggested profile) of a file read as
// `file_text`, or only its "Input" line when the file could not be read.
Preview make_preview(const QString& input_path, std::optional<std::string> file_text);
// The same over a text that other readers may share meanwhile (null: not read).
// `suggestion`, when given, is guess_profile_from_text(*file_text), already found.
Preview make_preview(const QString& input_path, std::shared_ptr<const std::string> file_text,
                     std::optional<std::string> suggestion = std::nullopt);

// The notice under page 2's preview: what the diagnosis of the input found, then whether the
// repair check box mends it (`repair_on`: it is checked) and what no repair mends. Empty when
// nothing was found.
QString repair_notice(const adif::Diagnosis& diagnosis, bool repair_on);

// "[HH:MM:SS] " for a wall-clock time, on the 24-hour clock.
QString time_prefix(const QTime& time);

// What a failed conversion says for the exception that ended it: its own text, or an Italian
// sentence when memory ran out or a thread could not be started (adif::is_out_of_memory).
QString failure_message(const std::exception& e);
