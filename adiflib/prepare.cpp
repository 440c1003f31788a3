// The front half of a run: the bytes of an input made into the text a conversion reads, and
// the diagnosis of those bytes, on a thread of its own where it can run beside the rest.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "adiflib/adif.h"
#include "adiflib/detail/internal.h"
#include "adiflib/repair/analysis.h"

namespace adif {

namespace {

// The diagnosis of text that prepare_input has found valid UTF-8, which it does not check again.
Diagnosis diagnose_valid_utf8(std::string_view text) {
    // Setting `valid_utf8_known` is right only because callers pass text already found valid.
    // State::begin() is reached only from the branch of prepare_input that knows this.
    detail::RepairTuning tuning;
    tuning.valid_utf8_known = true;
    return detail::diagnose_text(text, {}, tuning);
}

}  // namespace

// Lives on the heap behind a unique_ptr, so moving a PreparedInput leaves the State where it is.
// `diagnosis` and `failure` are written by settle(), by take_diagnosis() or while prepare_input
// builds the object, not by the diagnosing thread, whose result travels through the future.
struct PreparedInput::State {
    std::shared_ptr<const std::string> text;
    std::optional<RepairSummary> repair;
    std::optional<Diagnosis> diagnosis;
    std::exception_ptr failure;     // why the diagnosis failed, if it did
    bool as_read = false;           // `text` is the bytes as given
    std::string suggested_profile;  // found while the bytes were read; empty: not found
    // The diagnosis still running over `text`; deferred to get() where no thread could start.
    std::future<Diagnosis> diagnosing;
    bool waiting = false;  // a diagnosis of `text`, valid UTF-8, waits to be begun or told

    // Clearing `waiting` first makes a second call do nothing. The task holds only a view of
    // `text`, not a share of it, so the string must outlive the task: settle() and the destructor
    // see to that.
    void begin() {
        if (!waiting) return;
        waiting = false;
        diagnosing =
            std::async(std::launch::async | std::launch::deferred,
                       [view = std::string_view(*text)] { return diagnose_valid_utf8(view); });
    }

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Takes the diagnosis's result, waiting for it.
    void settle() {
        // A diagnosis still waiting is begun here, so asking for it works even if nobody called
        // begin_diagnosis(). After get() the future is no longer valid, and later calls return at
        // the next line with the stored result kept.
        begin();
        if (!diagnosing.valid()) return;
        try {
            diagnosis = diagnosing.get();
        } catch (...) {
            failure = std::current_exception();
        }
    }

    // A running diagnosis reads `text`: it is waited for (a deferred one is never run).
    ~State() {
        // wait_for() with zero seconds is just a way to ask whether the task is deferred. Calling
        // wait() on a deferred task would run the whole diagnosis here for a result nobody reads.
        if (diagnosing.valid() &&
            diagnosing.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
            diagnosing.wait();
    }
};

PreparedInput::PreparedInput(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
PreparedInput::PreparedInput(PreparedInput&&) noexcept = default;
PreparedInput& PreparedInput::operator=(PreparedInput&&) noexcept = default;
// Defaulted here, where State is complete, as its unique_ptr needs for deletion.
PreparedInput::~PreparedInput() = default;

std::string_view PreparedInput::text() const noexcept {
    return state_->text ? std::string_view(*state_->text) : std::string_view();
}

std::shared_ptr<const std::string> PreparedInput::shared_text() const noexcept {
    return state_->text;
}

bool PreparedInput::text_as_read() const noexcept {
    return state_->as_read;
}

std::string PreparedInput::suggested_profile() const {
    // A profile found in the raw bytes holds for the text only if the text is those same bytes.
    // After a repair that changed something, or a decoding, the guess is made afresh from the
    // text.
    return state_->as_read && !state_->suggested_profile.empty() ? state_->suggested_profile
                                                                 : guess_profile_from_text(text());
}

const std::optional<RepairSummary>& PreparedInput::repair() const noexcept {
    return state_->repair;
}

void PreparedInput::begin_diagnosis() {
    state_->begin();
}

void PreparedInput::take_diagnosis(Diagnosis told) {
    // Does nothing once the diagnosis has begun, or if none was wanted: a told diagnosis replaces
    // only one that is still waiting.
    if (!state_->waiting) return;
    state_->waiting = false;
    state_->diagnosis = std::move(told);
}

const std::optional<Diagnosis>& PreparedInput::diagnosis() {
    state_->settle();
    // The exception stays stored, so each later call throws it again.
    if (state_->failure) std::rethrow_exception(state_->failure);
    return state_->diagnosis;
}

void PreparedInput::release_text() {
    // Must come before the reset, since the diagnosis may still be reading the string. Afterwards
    // diagnosis() still answers, while text() is empty.
    state_->settle();
    state_->text.reset();
}

PreparedInput prepare_input(std::string bytes, const InputPreparation& how) {
    auto state = std::make_unique<PreparedInput::State>();
    if (how.repair) {
        detail::RepairTuning tuning;
        tuning.valid_utf8_known = how.valid_utf8_known;
        bool unchanged = false;
        RepairResult repaired =
            detail::repair_text(std::move(bytes), {how.encoding, how.stop}, tuning, &unchanged);
        state->as_read = unchanged;
        state->text = std::make_shared<const std::string>(std::move(repaired.text));
        state->repair = std::move(repaired.summary);
        state->diagnosis = std::move(repaired.diagnosis);
    } else if (how.valid_utf8_known || is_valid_utf8(bytes)) {
        // What decode_text() returns for valid UTF-8: the bytes themselves, which the
        // diagnosis reads beside the caller, told that they are valid.
        state->text = std::make_shared<const std::string>(std::move(bytes));
        state->as_read = true;
        state->waiting = how.diagnose;
        // begin() does nothing where no diagnosis was asked for, as `waiting` is then false.
        if (!how.diagnose_later) state->begin();
    } else {
        // The diagnosis is of the bytes as given, so it runs before decode_text() takes them by
        // move. A failure is kept for diagnosis() to throw and does not stop the decoding.
        if (how.diagnose) {
            try {
                state->diagnosis = diagnose_text(bytes);
            } catch (...) {
                state->failure = std::current_exception();
            }
        }
        state->text = std::make_shared<const std::string>(decode_text(std::move(bytes)));
    }
    state->suggested_profile = how.suggested_profile;
    return PreparedInput(std::move(state));
}

ArrivingInput::ArrivingInput(bool suggest_profile) noexcept : suggest_(suggest_profile) {}

void ArrivingInput::check_utf8(std::string_view bytes, bool whole) noexcept {
    // npos records that invalid UTF-8 was found, which no later bytes can mend. Otherwise
    // `valid_to_` is how far the check has come, so each call goes on from there: after 4096 valid
    // bytes of 4096, a call with 10000 starts at 4096.
    if (valid_to_ == std::string_view::npos || valid_to_ == bytes.size()) return;
    valid_to_ = detail::valid_utf8_through(bytes, valid_to_, whole);
}

void ArrivingInput::arrived(std::string_view so_far) {
    check_utf8(so_far);
    search_profile(so_far);
}

void ArrivingInput::search_profile(std::string_view so_far) {
    if (suggest_) suggestion_.arrived(so_far);
}

ArrivingInput::Findings ArrivingInput::finish(std::string_view bytes) {
    // With `whole` set no more bytes will follow, so this call settles the verdict, including for
    // bytes that arrived() never saw.
    check_utf8(bytes, true);
    Findings found;
    found.valid_utf8 = valid_to_ != std::string_view::npos;
    if (suggest_) found.profile = suggestion_.result(bytes);
    return found;
}

struct FollowedInput::State {
    explicit State(bool suggest) : suggest_profile(suggest), input(suggest) {}

    void stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        // Joining only a joinable thread lets stop() run twice, as it does when finish() is
        // followed by the destructor, and lets it run when no thread was started.
        if (thread.joinable()) thread.join();
    }

    void follow() {
        std::unique_lock<std::mutex> lock(mutex);
        std::size_t taken = 0;
        for (;;) {
            // Arrivals during a search are merged: if the text grows from 100 to 300 and then 700
            // bytes meanwhile, the next round takes all 700 at once.
            wake.wait(lock, [&] { return stopping || latest.size() > taken; });
            if (stopping) return;
            const std::string_view so_far = latest;
            taken = so_far.size();
            // The work is done without the lock so that arrived() is not held up. The bytes behind
            // `so_far` must therefore stay in place until stop() has joined this thread.
            lock.unlock();
            try {
                if (suggest_profile)
                    input.search_profile(so_far);
                else
                    input.check_utf8(so_far);
            } catch (...) {
                failed = true;  // read after the join
                return;
            }
            lock.lock();
        }
    }

    const bool suggest_profile;
    // The reading thread calls input.check_utf8() while this thread searches: the two touch
    // separate parts of it.
    ArrivingInput input;
    std::mutex mutex;
    std::condition_variable wake;
    std::string_view latest;
    bool stopping = false;
    bool failed = false;
    std::thread thread;
};

FollowedInput::FollowedInput(bool suggest_profile)
    : state_(std::make_unique<State>(suggest_profile)) {
    try {
        state_->thread = std::thread([s = state_.get()] { s->follow(); });
    } catch (const std::system_error&) {
        // Without a thread the arrivals are not followed, and finish() does the work from the
        // start.
        state_->failed = true;
    }
}

FollowedInput::~FollowedInput() {
    state_->stop();
}

void FollowedInput::arrived(std::string_view so_far) {
    State& s = *state_;
    // An empty view ends the following: once this returns, the thread has been joined and no
    // longer reads the earlier bytes.
    if (so_far.empty()) {
        s.stop();
        return;
    }
    if (s.suggest_profile) s.input.check_utf8(so_far);
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.latest = so_far;
    }
    s.wake.notify_one();
}

ArrivingInput::Findings FollowedInput::finish(std::string_view whole) {
    State& s = *state_;
    s.stop();
    // A search that threw may have left `input` half updated, so a fresh one reads the whole text
    // again. Reading `failed` without the lock is sound because stop() has joined the thread.
    if (s.failed) s.input = ArrivingInput(s.suggest_profile);
    return s.input.finish(whole);
}

struct ArrivingText::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string_view text;
    bool complete = false;
    bool abandoned = false;
    std::size_t expected = 0;
    std::atomic<bool> whole{false};  // `complete`, for a look without the lock

    void tell(std::string_view so_far, bool is_whole) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // The first of completion and abandonment is final, and whatever is told afterwards is
            // dropped.
            if (abandoned || complete) return;
            text = so_far;
            complete = is_whole;
            whole.store(is_whole, std::memory_order_release);
        }
        changed.notify_all();
    }
};

ArrivingText::ArrivingText() : state_(std::make_unique<State>()) {}

ArrivingText::~ArrivingText() = default;

void ArrivingText::arrived(std::string_view so_far) {
    state_->tell(so_far, false);
}

void ArrivingText::complete(std::string_view whole) {
    state_->tell(whole, true);
}

void ArrivingText::abandon() noexcept {
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        // A complete text stays readable: abandoning it afterwards changes nothing.
        if (state_->complete) return;
        state_->abandoned = true;
    }
    state_->changed.notify_all();
}

void ArrivingText::expect(std::size_t size) noexcept {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    // Wakes nobody: a waiting reader sees the new size in the view it gets when the text next
    // changes.
    state_->expected = size;
}

ArrivingText::View ArrivingText::now() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->abandoned) throw Stopped();
    return {state_->text, state_->complete, state_->expected};
}

bool ArrivingText::whole() const noexcept {
    return state_->whole.load(std::memory_order_acquire);
}

ArrivingText::View ArrivingText::wait_beyond(std::size_t size) const {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    // Returns also when the text is complete but no longer than `size`, so a caller must look at
    // the view's completeness and not count on new bytes. With `size` 4096, a text of 4096 bytes
    // keeps it waiting unless complete, and one of 5000 releases it.
    s.changed.wait(lock, [&] { return s.abandoned || s.complete || s.text.size() > size; });
    if (s.abandoned) throw Stopped();
    return {s.text, s.complete, s.expected};
}

}  // namespace adif
