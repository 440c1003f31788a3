// Reading the records of the body into batches, on the calling thread or a second one.
#include "adiflib/run/read_records.h"

#include <algorithm>
#include <array>

#include "adiflib/detail/adif_table_types.h"
#include "adiflib/detail/scan.h"
#include "adiflib/detail/tag_cursor.h"

namespace adif::run {

std::string_view NameCache::upper(std::string_view raw, std::deque<std::string>& per_batch) {
    if (auto it = map_.find(raw); it != map_.end()) return it->second;
    std::string up = to_upper(raw);
    if (map_.size() < LIMIT) return map_.emplace(std::string(raw), std::move(up)).first->second;
    per_batch.push_back(std::move(up));
    return per_batch.back();
}

namespace {

// The scanner's sink for one record, appending its fields to a batch. It follows the record
// rules: a name already present keeps its place and takes the new value. Each new name gets
// its role in the run here, on the reading thread.
class RecordBuilder {
public:
    RecordBuilder(NameCache& cache, const RoleTable& roles, const std::string_view& text,
                  const std::size_t& expected, std::size_t& looked_ahead_to, ReadingWatch* watch)
        : cache_(cache),
          roles_(roles),
          text_(text),
          expected_(expected),
          looked_ahead_to_(looked_ahead_to),
          watch_(watch) {}

    void start(Batch& batch) {
        batch_ = &batch;
        begin_ = batch.fields.size();
        record_roles_ = 0;
        read_ = 0;
        bloom_[0] = bloom_[1] = 0;
        indexed_ = false;
        pending_.clear();
    }

    // Takes in the fields still queued for their look-up; the record is complete after it.
    void finish() {
        pending_.drain([this](const Pending& p) { take(p); });
    }

    bool has_fields() const noexcept { return batch_->fields.size() > begin_ || !pending_.empty(); }
    // Where the record's fields start in the batch; after finish(), they end the batch.
    std::size_t begin() const noexcept { return begin_; }
    RoleSet roles() const noexcept { return record_roles_; }

    ADIF_ALWAYS_INLINE void field(std::string_view raw_name, std::string_view value, bool ascii,
                                  bool maybe_lower) {
        if (watch_ && watch_->watch->field(raw_name, value, ascii, text_.data() + text_.size()) &&
            watch_->damage_seen)
            watch_->damage_seen();
        std::vector<FieldView>& fields = batch_->fields;
        const std::size_t position = read_++;
        if (!indexed_ && position < MEMO_POSITIONS) {
            // Records mostly repeat the names of the one before, in the same places: a name
            // written as the one in the same place there was takes the role found for that.
            Memo& m = memo_[position];
            if (!detail::equal_short(m.name, raw_name)) {
                if (maybe_lower && needs_upper(raw_name)) {
                    m.name = {};
                } else {
                    m.name = raw_name;
                    m.key = RoleTable::key(raw_name);
                    m.role = roles_.role(raw_name, m.key);
                }
            }
            if (!m.name.empty()) {
                take_short(raw_name, m.key, m.role, value, ascii);
                return;
            }
        }
        const std::string_view name =
            maybe_lower && needs_upper(raw_name) ? cache_.upper(raw_name, batch_->names) : raw_name;
        const std::size_t key = RoleTable::key(name);
        if (indexed_) {
            const std::uint32_t h = NameIndex::hash(name);
            if (pending_.empty() && fields.size() - begin_ < LookupQueue<Pending>::FROM_NAMES) {
                take({name, value, key, h, ascii});
                return;
            }
            // A record this long may be too large for the caches: its look-ups are queued.
            index_.prefetch(h);
            pending_.push({name, value, key, h, ascii}, [this](const Pending& p) { take(p); });
            return;
        }
        take_short(name, key, roles_.role(name, key), value, ascii);
    }

private:
    // A field of a record not indexed yet, its name's role known.
    ADIF_ALWAYS_INLINE void take_short(std::string_view name, std::size_t key, Role role,
                                       std::string_view value, bool ascii) {
        std::vector<FieldView>& fields = batch_->fields;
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
        add(name, role, value, ascii);
        if (fields.size() - begin_ > LINEAR_LIMIT) {
            // Sized for the record at hand, so that a large record costs the next ones nothing,
            // and grown at once to what the rest of the record looks like it holds.
            const std::size_t expected =
                fields.size() - begin_ + fields_ahead(value.data() + value.size() - text_.data());
            index_.clear(std::max(2 * LINEAR_LIMIT, expected));
            if (fields.capacity() < begin_ + expected) fields.reserve(begin_ + expected);
            auto name_at = [&](std::size_t i) { return fields[begin_ + i].name; };
            for (std::size_t i = 0; i < fields.size() - begin_; ++i)
                index_.find_or_add(fields[begin_ + i].name, i, name_at);
            indexed_ = true;
        }
    }

    static bool needs_upper(std::string_view name) noexcept {
        for (char c : name) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 0x80 || (b >= 'a' && b <= 'z')) return true;
        }
        return false;
    }

    // A field of a long record on its way to the index.
    struct Pending {
        std::string_view name;
        std::string_view value;
        std::size_t key = 0;
        std::uint32_t hash = 0;
        bool ascii = false;
    };

    // Inline in field(), where most records' look-ups are made.
    ADIF_ALWAYS_INLINE void take(const Pending& p) {
        std::vector<FieldView>& fields = batch_->fields;
        const std::size_t at =
            index_.find_or_add(p.name, p.hash, fields.size() - begin_,
                               [&](std::size_t i) { return fields[begin_ + i].name; });
        if (at == std::string_view::npos) {
            add(p.name, roles_.role(p.name, p.key), p.value, p.ascii);
        } else {
            fields[begin_ + at].value = p.value;
            fields[begin_ + at].ascii = p.ascii;
        }
    }

    void add(std::string_view name, Role role, std::string_view value, bool ascii) {
        record_roles_ |= role_bit(role);
        batch_->fields.push_back({name, value, 0, ascii, role});
    }

    // A guess at the fields a long record holds after `from`: its "<" up to the next "<EOR>"
    // (either case), no more than tags of five bytes could give. It only sizes the record's
    // storage. Text already looked through for an earlier record is not looked through again,
    // so that the guesses cost one pass over the text at most, whatever its records. When what
    // has arrived of a text ends first, the rest expected to come is taken to go on alike, up
    // to four times what was seen: a record cut by the end of a part usually ends soon after.
    std::size_t fields_ahead(std::size_t from) noexcept {
        if (from < looked_ahead_to_) return 0;
        const std::size_t n = text_.size();
        std::size_t tags = 0;
        std::size_t end = n;
        for (std::size_t i = from; i < n; ++i) {
            i = detail::find_char(text_.data(), i, n, '<');
            if (i == std::string_view::npos) break;
            if (n - i >= 5 && text_[i + 4] == '>' &&
                detail::ascii_iequal(text_.substr(i + 1, 3), "EOR")) {
                end = i;
                break;
            }
            ++tags;
        }
        looked_ahead_to_ = end;
        std::size_t guess = std::min(tags, (end - from) / 5);
        if (end == n && expected_ > n && n > from) {
            const double rest =
                static_cast<double>(expected_ - from) / static_cast<double>(n - from);
            guess = std::min({static_cast<std::size_t>(static_cast<double>(guess) * rest),
                              4 * guess, (expected_ - from) / 5});
        }
        return guess;
    }

    static constexpr std::size_t LINEAR_LIMIT = 32;
    // A name as written at a place of the record (none: it needed upper-casing), with its
    // fingerprint and role; kept from record to record for the first places.
    struct Memo {
        std::string_view name;
        std::size_t key = 0;
        Role role = Role::keep;
    };
    static constexpr std::size_t MEMO_POSITIONS = LINEAR_LIMIT;
    NameCache& cache_;
    const RoleTable& roles_;
    const std::string_view& text_;  // the reader's: it grows while a text arrives
    const std::size_t& expected_;   // the size expected of a text still arriving, or 0
    std::size_t& looked_ahead_to_;
    ReadingWatch* watch_;
    Batch* batch_ = nullptr;
    std::size_t begin_ = 0;
    RoleSet record_roles_ = 0;
    std::size_t read_ = 0;  // fields of the record read so far
    std::array<Memo, MEMO_POSITIONS> memo_{};
    std::uint64_t bloom_[2] = {0, 0};
    bool indexed_ = false;
    NameIndex index_;
    LookupQueue<Pending> pending_;
};

}  // namespace

void BatchReader::fill(Batch& batch, std::size_t max_records) noexcept {
    batch.clear();
    try {
        RecordBuilder builder(names_, roles_, text_, expected_, looked_ahead_to_, watch_);
        while (more_ && batch.records.size() < max_records) {
            const std::size_t start = pos_;
            builder.start(batch);
            bool more = false;
            for (;;) {
                if (!arriving_) {
                    more = detail::scan_record(text_, pos_, builder);
                    break;
                }
                more = detail::scan_record<true>(text_, pos_, builder);
                if (more) break;
                // What has arrived ends inside this record: it goes on from where it stopped
                // once more has arrived. The records before it go first; the next batch
                // reads it again from its start.
                if (!batch.records.empty()) break;
                wait_for_more();
            }
            builder.finish();
            if (!more && arriving_) {
                batch.fields.resize(builder.begin());
                pos_ = start;
                looked_ahead_to_ = std::min(looked_ahead_to_, start);
                break;
            }
            more_ = more;
            if (!builder.has_fields()) break;
            if (watch_ && watch_->watch->record(more) && watch_->damage_seen) watch_->damage_seen();
            batch.records.push_back({batch.fields.size(), builder.roles()});
        }
        // The whole text has been read: what the watch tells is known.
        if (!more_ && watch_) watch_->diagnosis = watch_->watch->diagnosis(text_);
    } catch (...) {
        batch.fields.resize(batch.records.empty() ? 0 : batch.records.back().end);
        batch.error = std::current_exception();
        more_ = false;
    }
    batch.last = !more_;
}

void BatchReader::wait_for_more() {
    const ArrivingText::View v = arriving_->wait_beyond(text_.size());
    text_ = v.text;
    expected_ = v.complete ? 0 : v.expected;
    if (v.complete) arriving_ = nullptr;
}

BatchQueue::BatchQueue(std::size_t batches) : pool_(batches) {
    for (Batch& b : pool_) free_.push_back(&b);
}

Batch* BatchQueue::take_free() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
    if (stopped_) return nullptr;
    Batch* b = free_.back();
    free_.pop_back();
    return b;
}

void BatchQueue::put_full(Batch* b) {
    put(full_, b);
}

Batch* BatchQueue::take_full() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_.empty(); });
    Batch* b = full_.front();
    full_.pop_front();
    return b;
}

void BatchQueue::put_free(Batch* b) {
    put(free_, b);
}

void BatchQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

ReadingThread::ReadingThread(BatchReader& reader, std::size_t records_per_batch)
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

ReadingThread::~ReadingThread() {
    queue_.stop();
    thread_.join();
}

BatchSource::BatchSource(std::string_view text, std::size_t body_begin, const RoleTable& roles,
                         std::size_t threaded_from_bytes, std::size_t records_per_batch,
                         ReadingWatch* watch)
    : reader_(text, body_begin, roles, watch), records_per_batch_(records_per_batch) {
    if (text.size() - body_begin >= threaded_from_bytes)
        reading_.emplace(reader_, records_per_batch);
}

BatchSource::BatchSource(const ArrivingText& arriving, ArrivingText::View arrived,
                         std::size_t body_begin, const RoleTable& roles,
                         std::size_t threaded_from_bytes, std::size_t records_per_batch,
                         ReadingWatch* watch)
    : reader_(arriving, arrived, body_begin, roles, watch), records_per_batch_(records_per_batch) {
    if (!arrived.complete || arrived.text.size() - body_begin >= threaded_from_bytes)
        reading_.emplace(reader_, records_per_batch);
}

Batch& BatchSource::next() {
    if (reading_) {
        BatchQueue& queue = reading_->queue();
        if (current_) queue.put_free(current_);
        current_ = queue.take_full();
    } else {
        reader_.fill(own_, records_per_batch_);
        current_ = &own_;
    }
    done_ = current_->last;
    return *current_;
}

void BatchSource::close() noexcept {
    reading_.reset();
}

}  // namespace adif::run
