// The first stage of a conversion: reading the records of the body into batches of field
// views, on a second thread when the body is large.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "adiflib/detail/internal.h"
#include "adiflib/detail/profiles_internal.h"
#include "adiflib/repair/damage_watch.h"
#include "adiflib/run/record_fields.h"

namespace adif::run {

// Upper-cased forms of the raw field names that need upper-casing (lower-case exports),
// kept for the whole run so each distinct name is mapped once. Past a limit, names are
// kept only with the batch at hand, so hostile input cannot grow the cache without bound.
// Entries never move once made: the writing thread reads them while the reading thread adds.
class NameCache {
public:
    std::string_view upper(std::string_view raw, std::deque<std::string>& per_batch);

private:
    static constexpr std::size_t LIMIT = 1 << 16;
    std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> map_;
};

// Where a record ends in its batch's fields, and the roles its fields have.
struct RecordEnd {
    std::size_t end;
    RoleSet roles;
};

// A batch of records as the run reads them: their fields, one after the other, as views into
// the input text, the name cache or the batch's own `names`. Records are read into batches so
// that reading can run on a thread of its own while the calling thread writes.
struct Batch {
    std::vector<FieldView> fields;
    std::vector<RecordEnd> records;
    std::deque<std::string> names;  // upper-cased names the cache did not keep
    bool last = false;              // the reading is over after these records
    std::exception_ptr error;       // why the reading stopped early, if it did

    void clear() noexcept {
        fields.clear();
        records.clear();
        names.clear();
        last = false;
        error = nullptr;
    }
};

// The diagnosis made along the reading (DamageWatch), and who is told when it cannot be.
struct ReadingWatch {
    detail::DamageWatch* watch = nullptr;
    std::function<void()> damage_seen;
    // Once the reading is over, when the watch could tell it.
    std::optional<Diagnosis> diagnosis;
};

// Reads the records of the body, a batch at a time, and gives each field its role in the run.
// A text still arriving is read as far as it has arrived: a record that runs past that goes
// on once more has arrived.
class BatchReader {
public:
    BatchReader(std::string_view text, std::size_t body_begin, const RoleTable& roles,
                ReadingWatch* watch = nullptr)
        : text_(text), pos_(body_begin), roles_(roles), watch_(watch) {}
    // `text`: what has arrived of `arriving`, whole when `complete`.
    BatchReader(const ArrivingText& arriving, ArrivingText::View arrived, std::size_t body_begin,
                const RoleTable& roles, ReadingWatch* watch = nullptr)
        : arriving_(arrived.complete ? nullptr : &arriving),
          text_(arrived.text),
          expected_(arrived.complete ? 0 : arrived.expected),
          pos_(body_begin),
          roles_(roles),
          watch_(watch) {}

    // Replaces the content of `batch` with up to `max_records` records (fewer at the end).
    // When reading fails, the batch keeps the complete records before the failure, notes
    // the failure and ends the reading.
    void fill(Batch& batch, std::size_t max_records) noexcept;

private:
    // Waits until more of the text has arrived, or the whole.
    void wait_for_more();

    const ArrivingText* arriving_ = nullptr;  // while the text has not arrived whole
    std::string_view text_;
    std::size_t expected_ = 0;  // the size expected of a text still arriving, when known
    std::size_t pos_;
    const RoleTable& roles_;
    ReadingWatch* watch_;
    bool more_ = true;
    std::size_t looked_ahead_to_ = 0;  // how far long records have looked for their end
    NameCache names_;
};

// Hands batches from a reading thread to the calling thread, a few at a time, and recycles
// them. stop() ends the exchange early (the caller is leaving the run).
class BatchQueue {
public:
    explicit BatchQueue(std::size_t batches);

    // For the reader: an empty batch to fill, or nullptr once stopped.
    Batch* take_free();
    void put_full(Batch* b);
    // For the writer: the next batch, in reading order.
    Batch* take_full();
    void put_free(Batch* b);
    void stop();

private:
    template <class List>
    void put(List& list, Batch* b) {
        {
            std::lock_guard lock(mutex_);
            list.push_back(b);
        }
        changed_.notify_all();
    }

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
    ReadingThread(BatchReader& reader, std::size_t records_per_batch);
    ~ReadingThread();
    ReadingThread(const ReadingThread&) = delete;
    ReadingThread& operator=(const ReadingThread&) = delete;

    BatchQueue& queue() noexcept { return queue_; }

private:
    BatchQueue queue_;
    std::thread thread_;
};

// The batches of a body in reading order, read on a second thread when the body holds at
// least `threaded_from_bytes` bytes. The thread starts with the source and ends with it.
class BatchSource {
public:
    BatchSource(std::string_view text, std::size_t body_begin, const RoleTable& roles,
                std::size_t threaded_from_bytes, std::size_t records_per_batch,
                ReadingWatch* watch = nullptr);
    // Over a text still arriving: read on a second thread while it arrives.
    BatchSource(const ArrivingText& arriving, ArrivingText::View arrived, std::size_t body_begin,
                const RoleTable& roles, std::size_t threaded_from_bytes,
                std::size_t records_per_batch, ReadingWatch* watch = nullptr);
    BatchSource(const BatchSource&) = delete;
    BatchSource& operator=(const BatchSource&) = delete;

    // Whether the last batch was handed over.
    bool exhausted() const noexcept { return done_; }
    // The next batch, valid until the next call; only while not exhausted().
    Batch& next();

    // Stops the reading thread, if there is one, and waits for it.
    void close() noexcept;

private:
    BatchReader reader_;
    std::size_t records_per_batch_;
    std::optional<ReadingThread> reading_;
    Batch own_;                 // the batch read on the calling thread
    Batch* current_ = nullptr;  // the batch handed over last
    bool done_ = false;
};

}  // namespace adif::run
