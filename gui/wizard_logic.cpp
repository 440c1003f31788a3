/*
 * Turns paths, stored settings, core findings and clock times into the strings and choices that
 * the wizard's pages use, without needing a widget. Text crosses between QString and the core's
 * UTF-8 here: from_utf8 brings it in and toStdString takes it out. The two make_preview overloads
 * form one path: the first wraps its text in a shared pointer for the second, which asks the core
 * for the ADIF version and, unless one was given, a profile. Nothing is kept between calls, so the
 * functions may be called in any order.
 */
#include "wizard_logic.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString trimmed(const QString& text) {
    // The trip through UTF-8 lets the core's own trim decide what counts as white space, so the
    // pages and the core agree on it.
    const std::string utf8 = text.toStdString();
    return from_utf8(adif::trim(utf8));
}

QString proposed_output_path(const QString& input_path) {
    const QString path = QDir::fromNativeSeparators(input_path);
    // Without a slash this is -1, which makes the folder empty and the name the whole path. For
    // "logs/my.log.adi" the slash is at 4 and the name's last dot at 6, so the result is
    // "logs/my.log.converted.adi".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 is the only dot of the name, which is then its own stem.
    const QString stem = dot > 0 ? name.left(dot) : name;
    return QDir::toNativeSeparators(folder + stem + QStringLiteral(".converted.adi"));
}

QString folder_of(const QString& file_path) {
    return QDir::toNativeSeparators(QFileInfo(file_path).path());
}

QString file_name_of(const QString& path) {
    return QFileInfo(path).fileName();
}

QString with_extension(const QString& path, std::initializer_list<std::string_view> accepted,
                       QStringView appended) {
    // Lower-casing serves the comparison alone: "LOG.ADI" is accepted and comes back with its
    // capitals.
    const std::string lower = adif::to_lower(path.toStdString());
    for (std::string_view ext : accepted) {
        if (std::string_view(lower).ends_with(ext)) return path;
    }
    return path + appended.toString();
}

QString with_adi_extension(const QString& path) {
    return with_extension(path, {".adi", ".adif"}, u".adi");
}

bool parse_keep_all(const QVariant& stored) {
    // A stored bool true reads as "true"; a null value gives empty text and so false.
    const std::string lower = adif::to_lower(stored.toString().toStdString());
    return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

Preview make_preview(const QString& input_path, std::optional<std::string> file_text) {
    // Moving the text into shared ownership saves a copy of a large file.
    return make_preview(input_path, file_text
                                        ? std::make_shared<const std::string>(std::move(*file_text))
                                        : nullptr);
}

Preview make_preview(const QString& input_path, std::shared_ptr<const std::string> file_text,
                     std::optional<std::string> suggested) {
    Preview preview;
    preview.text = QStringLiteral("Input: ") + file_name_of(input_path);
    if (!file_text) return preview;

    // Only the header is parsed: the record source is dropped unread.
    const QString suggestion =
        from_utf8(suggested ? *suggested : adif::guess_profile_from_text(*file_text));
    // This call moves the text away, so the profile guess, which still reads it, has to come
    // first.
    const std::string header = adif::iter_adi_records(std::move(file_text)).header;
    const std::optional<std::string> version = adif::extract_adif_ver_from_header(header);
    preview.text += QStringLiteral("\nADIF_VER rilevato: ") +
                    (version ? from_utf8(*version) : QStringLiteral("non presente")) +
                    QStringLiteral("\nProfilo suggerito: ") + suggestion;
    preview.suggested_profile = suggestion;
    return preview;
}

QString repair_notice(const adif::Diagnosis& diagnosis, bool repair_on) {
    QString notice;
    if (diagnosis.repair.changed()) {
        notice = from_utf8(adif::diagnosis_notice(diagnosis.mendable())) +
                 (repair_on ? QStringLiteral(". Con «Ripara testo di altri programmi» attivo, "
                                             "la conversione lo corregge.")
                            : QStringLiteral(". Attiva «Ripara testo di altri programmi» per "
                                             "correggerlo."));
    }
    // Both kinds of damage can be present; the space then joins the two sentences.
    if (const adif::Diagnosis rest = diagnosis.unmendable(); rest.found()) {
        if (!notice.isEmpty()) notice += QLatin1Char(' ');
        notice += from_utf8(adif::diagnosis_notice(rest)) +
                  QStringLiteral(" (la riparazione non lo corregge).");
    }
    return notice;
}

QString time_prefix(const QTime& time) {
    return QStringLiteral("[%1:%2:%3] ")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}

QString failure_message(const std::exception& e) {
    if (adif::is_out_of_memory(e))
        return QStringLiteral("Memoria insufficiente per convertire il log.");
    return QString::fromUtf8(e.what());
}
