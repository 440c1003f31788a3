// One conversion on a thread of its own: read the input, convert it, write the output.
#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>
#include <optional>

#include "adiflib/adif.h"

Q_DECLARE_METATYPE(adif::ConversionReport)

// How a run reads its input and writes its output, beyond the ADIF rule. The defaults are the
// ADIF rule itself.
struct TextOptions {
    bool repair = false;  // read the input through adif::repair_text
    adif::OutputText output_text = adif::OutputText::utf8_chars;
    bool check_values = false;  // check the values written against the ADIF tables
    bool fix_values = false;    // fix the certain ones first (implies the check)
};

class ConvertWorker : public QThread {
    Q_OBJECT

public:
    // Stores the inputs of the run; starts nothing. An empty forced version counts as none.
    ConvertWorker(QString in_path, QString out_path, QString profile, bool keep_all,
                  std::optional<QString> adif_ver_forced);
    ConvertWorker(QString in_path, QString out_path, QString profile, bool keep_all,
                  std::optional<QString> adif_ver_forced, TextOptions text_options);
    // Asks the run to stop and waits for its thread: a worker never dies with its thread alive.
    ~ConvertWorker() override;

    // Asks the run, from any thread, to end early: it then fails with "Conversione
    // interrotta." and leaves the output as it was (the temporary that took the converted
    // text meanwhile is removed). The stop is seen while the input is read, during the
    // repair, between batches of records and pieces of a long transliteration, at each new
    // percentage, between the blocks of the output and chunks of them, and before the output
    // takes its place; a write whose temporary is complete is finished.
    void request_stop() noexcept;

    const QString in_path;
    const QString out_path;
    const QString profile;
    const bool keep_all;
    const std::optional<QString> adif_ver_forced;
    const TextOptions text_options;

signals:
    void progress(int percent);
    void log(const QString& level, const QString& line);
    // Exactly one of these two ends every run, as its last signal.
    void done(const adif::ConversionReport& report, const QString& output_path);
    void failed(const QString& message);

protected:
    void run() override;

private:
    std::atomic<bool> stop_requested{false};
};
