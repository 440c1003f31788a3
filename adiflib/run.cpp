// The conversion run: one pass over the records of an input text under a profile.
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <unordered_map>

#include "adiflib/detail/field_rules.h"
#include "adiflib/detail/internal.h"
#include "adiflib/detail/profiles_internal.h"
#include "adiflib/detail/run_internal.h"
#include "adiflib/detail/scan.h"

namespace adif {

void _call_log(const LogSink& sink, LogLevel level, std::string_view message) noexcept {
    if (sink.level_form_) {
        try {
            sink.level_form_(level, message);
            return;
        } catch (...) {
        }
        try {
            sink.level_form_(level, message);
        } catch (...) {
        }
        return;
    }
    if (sink.line_form_) {
        try {
            std::string line;
            line.reserve(level.size() + message.size() + 3);
            line += '[';
            line += level;
            line += "] ";
            line += message;
            sink.line_form_(line);
        } catch (...) {
        }
    }
}

namespace {

using detail::Role;
using detail::RoleTable;

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

// Counts per name, in the order each name was first counted. A run drops few distinct
// names, so a short list is searched directly; a hash index takes over past that.
class Counter {
public:
    void add(std::string_view name) {
        if (index_.empty()) {
            for (auto& [key, count] : counts_) {
                if (detail::equal_short(key, name)) {
                    ++count;
                    return;
                }
            }
        } else if (auto it = index_.find(name); it != index_.end()) {
            ++counts_[it->second].second;
            return;
        }
        counts_.emplace_back(std::string(name), 1);
        if (!index_.empty()) {
            index_.emplace(counts_.back().first, counts_.size() - 1);
        } else if (counts_.size() > LINEAR_LIMIT) {
            for (std::size_t i = 0; i < counts_.size(); ++i) index_.emplace(counts_[i].first, i);
        }
    }
    CountMap take() { return std::move(counts_); }

private:
    static constexpr std::size_t LINEAR_LIMIT = 16;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
    CountMap counts_;
};

// Upper-cased forms of the raw field names that need upper-casing (lower-case exports),
// kept for the whole run so each distinct name is mapped once. Past a limit, names are
// kept only with the batch at hand, so hostile input cannot grow the cache without bound.
// Entries never move once made: the writing thread reads them while the reading thread adds.
class NameCache {
public:
    std::string_view upper(std::string_view raw, std::deque<std::string>& per_batch) {
        if (auto it = map_.find(raw); it != map_.end()) return it->second;
        std::string up = to_upper(raw);
        if (map_.size() < LIMIT) return map_.emplace(std::string(raw), std::move(up)).first->second;
        per_batch.push_back(std::move(up));
        return per_batch.back();
    }

private:
    static constexpr std::size_t LIMIT = 1 << 16;
    std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> map_;
};

bool needs_upper(std::string_view name) noexcept {
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 || (b >= 'a' && b <= 'z')) return true;
    }
    return false;
}

struct FieldView {
    std::string_view name;
    std::string_view value;
    std::size_t length = 0;  // code points of the value, once trimmed
    bool ascii = false;      // the value is plain ASCII: its length in code points is its size
};

// A batch of records as the run reads them: their fields, one after the other, as views into
// the input text, the name cache or the batch's own `names`. Records are read into batches so
// that reading can run on a thread of its own while the calling thread writes.
struct Batch {
    std::vector<FieldView> fields;
    std::vector<std::size_t> ends;  // end of each record in `fields`
    std::deque<std::string> names;  // upper-cased names the cache did not keep
    bool last = false;              // the reading is over after these records
    std::exception_ptr error;       // why the reading stopped early, if it did

    void clear() noexcept {
        fields.clear();
        ends.clear();
        names.clear();
        last = false;
        error = nullptr;
    }
};

// The scanner's sink for one record, appending its fields to a batch. It follows the record
// rules: a name already present keeps its place and takes the new value.
class RecordBuilder {
public:
    explicit RecordBuilder(NameCache& cache) : cache_(cache) {}

    void start(Batch& batch) {
        batch_ = &batch;
        begin_ = batch.fields.size();
        bloom_[0] = bloom_[1] = 0;
        if (indexed_) {
            index_.clear();
            indexed_ = false;
        }
    }

    bool has_fields() const noexcept { return batch_->fields.size() > begin_; }

    void field(std::string_view raw_name, std::string_view value, bool ascii, bool maybe_lower) {
        std::vector<FieldView>& fields = batch_->fields;
        const std::string_view name =
            maybe_lower && needs_upper(raw_name) ? cache_.upper(raw_name, batch_->names) : raw_name;
        const std::size_t key = RoleTable::key(name);
        if (indexed_) {
            auto [it, inserted] = index_.try_emplace(name, fields.size());
            if (inserted) {
                fields.push_back({name, value, 0, ascii});
            } else {
                fields[it->second].value = value;
                fields[it->second].ascii = ascii;
            }
            return;
        }
        // A two-word filter on the name's fingerprint spares the scan for the usual
        // record, whose names are all distinct.
        std::uint64_t& word = bloom_[(key >> 6) & 1];
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        if (word & bit) {
            for (std::size_t i = begin_; i < fields.size(); ++i) {
                if (fields[i].name == name) {
                    fields[i].value = value;
                    fields[i].ascii = ascii;
                    return;
                }
            }
        }
        word |= bit;
        fields.push_back({name, value, 0, ascii});
        if (fields.size() - begin_ > LINEAR_LIMIT) {
            for (std::size_t i = begin_; i < fields.size(); ++i) index_.emplace(fields[i].name, i);
            indexed_ = true;
        }
    }

private:
    static constexpr std::size_t LINEAR_LIMIT = 32;
    NameCache& cache_;
    Batch* batch_ = nullptr;
    std::size_t begin_ = 0;
    std::uint64_t bloom_[2] = {0, 0};
    bool indexed_ = false;
    std::unordered_map<std::string_view, std::size_t> index_;
};

// Reads the records of the body, a batch at a time.
class BatchReader {
public:
    BatchReader(std::string_view text, std::size_t body_begin)
        : text_(text), pos_(body_begin), builder_(names_) {}

    // Replaces the content of `batch` with up to `max_records` records (fewer at the end).
    // When reading fails, the batch keeps the complete records before the failure, notes
    // the failure and ends the reading.
    void fill(Batch& batch, std::size_t max_records) noexcept {
        batch.clear();
        try {
            while (more_ && batch.ends.size() < max_records) {
                builder_.start(batch);
                more_ = detail::scan_record(text_, pos_, builder_);
                if (!builder_.has_fields()) break;
                batch.ends.push_back(batch.fields.size());
            }
        } catch (...) {
            batch.fields.resize(batch.ends.empty() ? 0 : batch.ends.back());
            batch.error = std::current_exception();
            more_ = false;
        }
        batch.last = !more_;
    }

private:
    std::string_view text_;
    std::size_t pos_;
    bool more_ = true;
    NameCache names_;
    RecordBuilder builder_;
};

// Hands batches from a reading thread to the calling thread, a few at a time, and recycles
// them. stop() ends the exchange early (the caller is leaving the run).
class BatchQueue {
public:
    explicit BatchQueue(std::size_t batches) : pool_(batches) {
        for (Batch& b : pool_) free_.push_back(&b);
    }

    // For the reader: an empty batch to fill, or nullptr once stopped.
    Batch* take_free() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
        if (stopped_) return nullptr;
        Batch* b = free_.back();
        free_.pop_back();
        return b;
    }
    void put_full(Batch* b) {
        {
            std::lock_guard lock(mutex_);
            full_.push_back(b);
        }
        changed_.notify_all();
    }
    // For the writer: the next batch, in reading order.
    Batch* take_full() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_.empty(); });
        Batch* b = full_.front();
        full_.pop_front();
        return b;
    }
    void put_free(Batch* b) {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(b);
        }
        changed_.notify_all();
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Batch> pool_;
    std::vector<Batch*> free_;
    std::deque<Batch*> full_;
    bool stopped_ = false;
};

// Runs a BatchReader on a thread of its own for as long as it lives.
class ReadingThread {
public:
    ReadingThread(BatchReader& reader, std::size_t records_per_batch)
        : queue_(4), thread_([this, &reader, records_per_batch] {
              for (;;) {
                  Batch* b = queue_.take_free();
                  if (!b) return;
                  reader.fill(*b, records_per_batch);
                  const bool last = b->last;
                  queue_.put_full(b);
                  if (last) return;
              }
          }) {}
    ~ReadingThread() {
        queue_.stop();
        thread_.join();
    }
    ReadingThread(const ReadingThread&) = delete;
    ReadingThread& operator=(const ReadingThread&) = delete;

    BatchQueue& queue() noexcept { return queue_; }

private:
    BatchQueue queue_;
    std::thread thread_;
};

// Appends the record's lines exactly as record_to_adi_lines writes them: the names are
// upper-case and the values normalised and encoded already, `total` is the size of the text.
void append_record(std::string& out, std::span<const FieldView> fields, std::size_t total) {
    const std::size_t at = out.size();
    out.resize(at + total);
    char* w = out.data() + at;
    for (const FieldView& f : fields) w = detail::write_field_line(w, f.name, f.value, f.length);
    std::memcpy(w, "<EOR>\n", 6);
}

std::string message(std::string_view text, std::uint64_t number) {
    std::string m(text);
    detail::append_decimal(m, number);
    return m;
}

bool is_profile(std::string_view p) {
    return p == "hrd" || p == "log4om" || p == "generic";
}

}  // namespace

ConversionResult detail::convert(std::string input_text, const ConversionOptions& options,
                                 const ProgressSink& progress_cb, const LogSink& log_cb,
                                 std::string body_buffer, const RunTuning& tuning) {
    return convert_view(input_text, options, progress_cb, log_cb, std::move(body_buffer), tuning);
}

ConversionResult detail::convert_view(std::string_view whole, const ConversionOptions& options,
                                      const ProgressSink& progress_cb, const LogSink& log_cb,
                                      std::string body_buffer, const RunTuning& tuning) {
    const bool keep_all = options.keep_all;
    const std::optional<std::string>& adif_ver_forced = options.adif_ver_forced;
    const OutputText output = options.output_text;
    const std::string profile = normalize_profile_name(options.profile);
    if (!is_profile(profile)) throw ConversionError(std::string(INVALID_PROFILE_MESSAGE));

    const std::string_view text = strip_bom(whole);
    const std::size_t header_len = detail::header_length(text);
    const std::size_t body_begin = whole.size() - text.size() + header_len;

    std::span<const std::string_view> drop_names;
    std::span<const std::string_view> drop_prefixes;
    if (!keep_all) {
        if (profile == "hrd") {
            drop_names = PROFILE_HRD_DROP_FIELDS;
        } else if (profile == "log4om") {
            drop_names = PROFILE_LOG4OM_DROP_FIELDS;
        } else {
            drop_names = PROFILE_GENERIC_DROP_FIELDS;
            drop_prefixes = PROFILE_GENERIC_DROP_PREFIXES;
        }
    }
    const RoleTable roles(drop_names, drop_prefixes);

    // The records are read by the same scanner the public record source uses, into views
    // instead of copies. A large body is read on a second thread while this one counts the
    // record ends and then writes; everything the caller sees (the sinks, their order, the
    // result) happens here, on the calling thread, exactly as without that thread.
    BatchReader reader(whole, body_begin);
    std::optional<ReadingThread> reading;
    if (whole.size() - body_begin >= tuning.threaded_from_bytes)
        reading.emplace(reader, tuning.records_per_batch);

    const std::uint64_t total = count_eor_fast(whole);
    _call_log(log_cb, LOG_INFO, message("Totale record stimati (conteggio <EOR>): ", total));
    const bool with_repairs = options.repair || output != OutputText::utf8_chars;
    if (options.repair) {
        const std::string effect = repair_effect(*options.repair);
        _call_log(log_cb, LOG_INFO,
                  "Riparazione del testo: " +
                      (effect.empty() ? std::string("nessuna modifica necessaria") : effect));
    }
    if (output != OutputText::utf8_chars)
        _call_log(log_cb, LOG_INFO, "Testo in uscita: " + std::string(output_text_label(output)));

    std::string adif_ver;
    if (adif_ver_forced && !adif_ver_forced->empty()) {
        adif_ver = *adif_ver_forced;
    } else if (auto found = extract_adif_ver_from_header(text.substr(0, header_len))) {
        adif_ver = std::move(*found);
    } else {
        adif_ver = default_adif_ver_for_profile(profile);
    }
    std::string header = make_header(adif_ver, options.program_id, options.program_version, output);

    // The output is about the size of the input; reserving a margin once keeps the body from
    // being copied as it grows. Untouched capacity costs no memory.
    std::string body = std::move(body_buffer);
    body.clear();
    const std::size_t estimate = whole.size() + whole.size() / 4 + 4096;
    if (body.capacity() < estimate) body.reserve(estimate);

    std::uint64_t processed = 0;
    std::uint64_t warnings = 0;
    std::uint64_t errors = 0;
    std::int64_t last_percent = -1;
    Counter dropped_fields;
    Counter dropped_prefixes;
    std::array<std::string, 3> date_time_buffers;
    // Values and names of the record at hand in ISO-8859-1; the deque keeps each in place.
    std::deque<std::string> encoded;
    std::size_t encoded_used = 0;
    std::uint64_t transliterated = 0;
    auto encode = [&](std::string_view utf8, bool& changed, bool name) {
        if (encoded_used == encoded.size()) encoded.emplace_back();
        return detail::encode_for_output(utf8, false, output, encoded[encoded_used++], changed,
                                         name, options.stop);
    };

    auto take_record = [&](FieldView* fields, std::size_t count) {
        ++processed;
        encoded_used = 0;
        const std::size_t mark = body.size();
        try {
            // One walk normalises each value (trimmed; date and times reduced to their
            // digits), applies the profile (the field table before the prefix table), notes
            // what the written record holds and sizes its text.
            bool has_call = false;
            bool has_date = false;
            std::size_t kept = 0;
            std::size_t text_size = 6;  // "<EOR>\n"
            for (std::size_t i = 0; i < count; ++i) {
                FieldView& f = fields[i];
                std::size_t slot = 3;
                switch (roles.role(f.name, RoleTable::key(f.name))) {
                    case Role::drop_by_name:
                        dropped_fields.add(f.name);
                        continue;
                    case Role::drop_by_prefix:
                        dropped_prefixes.add(f.name);
                        continue;
                    case Role::call:
                        has_call = true;
                        break;
                    case Role::qso_date:
                        has_date = true;
                        slot = 0;
                        break;
                    case Role::time_on:
                        slot = 1;
                        break;
                    case Role::time_off:
                        slot = 2;
                        break;
                    case Role::keep:
                        break;
                }
                f.value = detail::normalized_value(f.value, slot < 3,
                                                   date_time_buffers[slot < 3 ? slot : 0]);
                if (slot < 3) f.ascii = true;  // digits only
                if (output == OutputText::latin1) {
                    bool changed = false;
                    if (!f.ascii) {
                        f.value = encode(f.value, changed, false);
                        if (changed) ++transliterated;
                    }
                    if (!detail::is_ascii(f.name)) f.name = encode(f.name, changed, true);
                }
                f.length = detail::written_length(f.value, f.ascii, output);
                text_size += detail::field_line_size(f.name, f.value, f.length);
                if (kept != i) fields[kept] = f;
                ++kept;
            }
            if (!has_call || !has_date) {
                ++warnings;
                if (warnings <= 20)
                    _call_log(log_cb, LOG_WARN,
                              message("Record ", processed) + ": manca CALL o QSO_DATE");
            }
            append_record(body, std::span<const FieldView>(fields, kept), text_size);
        } catch (const std::bad_alloc&) {
            // Running out of memory is no fault of the record: the run cannot go on.
            throw;
        } catch (const Stopped&) {
            throw;  // nor is the caller's stop, which ends the run
        } catch (const std::exception& e) {
            body.resize(mark);
            ++errors;
            _call_log(log_cb, LOG_ERROR, message("Errore record ", processed) + ": " + e.what());
        } catch (...) {
            body.resize(mark);
            ++errors;
            _call_log(log_cb, LOG_ERROR,
                      message("Errore record ", processed) + ": errore sconosciuto");
        }

        if (total > 0 && progress_cb) {
            const auto percent = static_cast<std::int64_t>(processed * 100 / total);
            if (percent != last_percent) {
                last_percent = percent;
                progress_cb(percent);
            }
        }
        if (processed % 500 == 0)
            _call_log(log_cb, LOG_INFO, message("Elaborati ", processed) + " record...");
    };

    // Takes the records of one batch; false after the last one.
    auto take_batch = [&](Batch& batch) {
        std::size_t begin = 0;
        for (std::size_t end : batch.ends) {
            take_record(batch.fields.data() + begin, end - begin);
            begin = end;
        }
        if (batch.error) std::rethrow_exception(batch.error);
        return !batch.last;
    };

    if (reading) {
        BatchQueue& queue = reading->queue();
        for (bool more = true; more;) {
            Batch* batch = queue.take_full();
            struct GiveBack {
                BatchQueue& q;
                Batch* b;
                ~GiveBack() { q.put_free(b); }
            } give_back{queue, batch};
            more = take_batch(*batch);
        }
    } else {
        Batch batch;
        do {
            reader.fill(batch, tuning.records_per_batch);
        } while (take_batch(batch));
    }
    reading.reset();
    if (transliterated > 0)
        _call_log(log_cb, LOG_INFO,
                  message("Valori traslitterati in ISO-8859-1: ", transliterated));
    if (progress_cb) progress_cb(100);

    ConversionReport report;
    report.profile = profile;
    report.keep_all = keep_all;
    report.adif_ver = std::move(adif_ver);
    report.records_processed = processed;
    report.warnings = warnings;
    report.errors = errors;
    report.dropped_fields = dropped_fields.take();
    report.dropped_prefixes = dropped_prefixes.take();
    if (with_repairs) {
        RepairReport& repairs = report.repairs.emplace();
        repairs.repaired = options.repair.has_value();
        if (options.repair) repairs.input = *options.repair;
        repairs.output_text = output;
        repairs.values_transliterated = transliterated;
    }
    return ConversionResult{std::move(header), std::move(body), std::move(report)};
}

ConversionResult detail::convert(std::string input_text, std::string_view profile, bool keep_all,
                                 const std::optional<std::string>& adif_ver_forced,
                                 std::string_view program_id, std::string_view program_version,
                                 const ProgressSink& progress_cb, const LogSink& log_cb,
                                 std::string body_buffer, const RunTuning& tuning) {
    ConversionOptions options;
    options.profile = std::string(profile);
    options.keep_all = keep_all;
    options.adif_ver_forced = adif_ver_forced;
    options.program_id = std::string(program_id);
    options.program_version = std::string(program_version);
    return convert(std::move(input_text), options, progress_cb, log_cb, std::move(body_buffer),
                   tuning);
}

ConversionResult convert_stream(std::string input_text, std::string_view profile, bool keep_all,
                                const std::optional<std::string>& adif_ver_forced,
                                std::string_view program_id, std::string_view program_version,
                                const ProgressSink& progress_cb, const LogSink& log_cb,
                                std::string body_buffer) {
    return detail::convert(std::move(input_text), profile, keep_all, adif_ver_forced, program_id,
                           program_version, progress_cb, log_cb, std::move(body_buffer),
                           detail::RunTuning{});
}

ConversionResult convert_stream(std::string input_text, const ConversionOptions& options,
                                const ProgressSink& progress_cb, const LogSink& log_cb,
                                std::string body_buffer) {
    return detail::convert(std::move(input_text), options, progress_cb, log_cb,
                           std::move(body_buffer), detail::RunTuning{});
}

ConversionResult convert_stream_view(std::string_view input_text, const ConversionOptions& options,
                                     const ProgressSink& progress_cb, const LogSink& log_cb,
                                     std::string body_buffer) {
    return detail::convert_view(input_text, options, progress_cb, log_cb, std::move(body_buffer),
                                detail::RunTuning{});
}

}  // namespace adif
