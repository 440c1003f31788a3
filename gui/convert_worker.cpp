#include "convert_worker.h"

#include <QFileInfo>
#include <QTime>

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "file_access.h"
#include "fileio/fileio.h"
#include "wizard_logic.h"

namespace {

// The size of the file at `path`, 0 when it cannot be told: a hint that only sizes storage.
std::size_t input_size(const QString& path) {
    const qint64 size = QFileInfo(path).size();
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

int saturate(std::int64_t value) {
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace

ConvertWorker::ConvertWorker(QString in_path_, QString out_path_, QString profile_, bool keep_all_,
                             std::optional<QString> adif_ver_forced_)
    : ConvertWorker(std::move(in_path_), std::move(out_path_), std::move(profile_), keep_all_,
                    std::move(adif_ver_forced_), TextOptions{}) {}

ConvertWorker::ConvertWorker(QString in_path_, QString out_path_, QString profile_, bool keep_all_,
                             std::optional<QString> adif_ver_forced_, TextOptions text_options_)
    : in_path(std::move(in_path_)),
      out_path(std::move(out_path_)),
      profile(std::move(profile_)),
      keep_all(keep_all_),
      adif_ver_forced(std::move(adif_ver_forced_)),
      text_options(text_options_) {
    qRegisterMetaType<adif::ConversionReport>();
}

ConvertWorker::~ConvertWorker() {
    request_stop();
    wait();
}

void ConvertWorker::request_stop() noexcept {
    stop_requested.store(true, std::memory_order_relaxed);
}

void ConvertWorker::run() {
    const QString info = from_utf8(adif::LOG_INFO);
    try {
        emit log(info, QStringLiteral("Avvio conversione: ") + in_path);
        emit log(info, QStringLiteral("Output: ") + out_path);
        emit log(info,
                 QStringLiteral("Profilo: %1 | Keep-all: %2")
                     .arg(profile, keep_all ? QStringLiteral("True") : QStringLiteral("False")));

        adif::InputPreparation how;
        how.repair = text_options.repair;
        how.stop = &stop_requested;
        adif::ConversionOptions options;
        options.profile = profile.toStdString();
        options.keep_all = keep_all;
        if (adif_ver_forced && !adif_ver_forced->isEmpty())
            options.adif_ver_forced = adif_ver_forced->toStdString();
        options.output_text = text_options.output_text;
        if (text_options.check_values) options.value_check = adif::ValueCheck::listed;
        options.fix_values = text_options.fix_values;
        // Seen by the core between batches of records and between pieces of a long
        // transliteration, also where no new percentage comes for a while.
        options.stop = &stop_requested;

        // The core ends the run when its progress sink throws. It reports only new
        // percentages, which on a large log come every few milliseconds.
        const adif::ProgressSink prog_cb = [this](std::int64_t percent) {
            if (stop_requested.load(std::memory_order_relaxed)) throw trevanix::fileio::Stopped();
            emit progress(saturate(percent));
        };
        // The clock is read here, on the worker thread, so the prefix dates the event.
        const adif::LogSink log_cb = [this](adif::LogLevel level, std::string_view message) {
            emit log(from_utf8(level), time_prefix(QTime::currentTime()) + from_utf8(message));
        };

        // The file is read on a thread of its own, its UTF-8 checked as it arrives; a run that
        // takes the text as read converts it meanwhile, into the output's temporary, and holds
        // if the whole turns out valid UTF-8. The repair, and the fixes, which vote over the
        // whole file, wait for it.
        const std::size_t expected = input_size(in_path);
        auto read = [this](adif::ReadBeside::OnRead on_read) {
            return read_file_bytes(in_path, &stop_requested, std::move(on_read));
        };
        std::optional<adif::PreparedInput> prepared;
        std::unique_ptr<OutputFile> output;
        std::optional<adif::RunOutput> result;
        std::optional<adif::ReadBeside> beside;
        try {
            beside.emplace(read, how, false, expected);
        } catch (const std::system_error&) {
            // No thread to be had: the file is read first, here.
        }
        if (beside) {
            std::exception_ptr failed_ahead;
            if (!text_options.repair && !text_options.fix_values && beside->wait_for_start()) {
                try {
                    output = std::make_unique<OutputFile>(out_path, expected + expected / 4 + 4096,
                                                          &stop_requested);
                    adif::SinkTo<OutputFile> sink(*output);
                    result = adif::convert_into(beside->text(), options, prog_cb, log_cb, sink);
                } catch (const adif::Stopped&) {
                    // Not the text to convert, or the reading failed or was stopped.
                } catch (...) {
                    failed_ahead = std::current_exception();
                }
            }
            bool held = false;
            prepared.emplace(beside->finish(held));  // a failed reading is told first
            if (stop_requested.load(std::memory_order_relaxed)) throw trevanix::fileio::Stopped();
            if (held && failed_ahead) std::rethrow_exception(failed_ahead);
            if (!held) result.reset();
        } else {
            adif::FollowedInput follower(false);
            std::string bytes =
                read_file_bytes(in_path, &stop_requested,
                                [&follower](std::string_view so_far) { follower.arrived(so_far); });
            how.valid_utf8_known = follower.finish(bytes).valid_utf8;
            prepared.emplace(adif::prepare_input(std::move(bytes), how));
        }
        if (stop_requested.load(std::memory_order_relaxed)) throw trevanix::fileio::Stopped();
        options.repair = prepared->repair();
        if (!result) {
            // The output's temporary takes the converted text while the core makes it; the
            // file takes its place only once the run is complete.
            const std::string_view text = prepared->text();
            output.reset();
            output = std::make_unique<OutputFile>(out_path, text.size() + text.size() / 4 + 4096,
                                                  &stop_requested);
            adif::SinkTo<OutputFile> sink(*output);
            result = adif::convert_into(text, options, prog_cb, log_cb, sink);
        }

        if (stop_requested.load(std::memory_order_relaxed)) throw trevanix::fileio::Stopped();
        output->commit();

        emit log(info, QStringLiteral("Conversione completata."));
        emit done(result->report, out_path);
    } catch (const trevanix::fileio::Stopped&) {
        emit failed(QStringLiteral("Conversione interrotta."));
    } catch (const adif::Stopped&) {
        emit failed(QStringLiteral("Conversione interrotta."));
    } catch (const std::exception& e) {
        emit failed(failure_message(e));
    } catch (...) {
        emit failed(QStringLiteral("Errore sconosciuto durante la conversione."));
    }
}
