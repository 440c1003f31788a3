// The front half of a run that need not wait for the whole input: the input read and
// prepared on a thread of its own while a run converts what has arrived.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "adiflib/adif.h"

namespace adif {

namespace {

// What the guess at the suggestion of a run begun early looks at: the header and the first
// records, where a log names the program that wrote it and shows the fields it keeps.
constexpr std::size_t GUESS_FROM_BYTES = std::size_t{8} << 20;

}  // namespace

struct ReadBeside::State {
    State(InputPreparation how_, bool suggest_profile)
        : how(std::move(how_)), following(suggest_profile) {}

    // The reading thread's work: read, follow, prepare, then let a run over the text hold or
    // stop it.
    void read_and_prepare(const Reader& read) {
        std::string bytes;
        try {
            bytes = read([this](std::string_view so_far) { arrived(so_far); });
            const ArrivingInput::Findings found = following.finish(bytes);
            // Other bytes are decoded into a text of their own, and go.
            if (!found.valid_utf8) let_go();
            how.valid_utf8_known = found.valid_utf8;
            how.suggested_profile = found.profile;
            PreparedInput input = prepare_input(std::move(bytes), how);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                prepared.emplace(std::move(input));
                if (diagnosis_wanted) prepared->begin_diagnosis();
            }
            settle(found);
        } catch (...) {
            failure = std::current_exception();
            let_go();  // before the bytes go
        }
        tell([this] { ended = true; });
    }

    template <class Change>
    void tell(Change change) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }

    // After each part: what has arrived goes to the follower and to a run.
    void arrived(std::string_view so_far) {
        following.arrived(so_far);
        if (so_far.empty()) {
            // The bytes are about to go: a run stops, and is waited for.
            let_go();
            return;
        }
        text.arrived(so_far);
        if (so_far.size() >= RUN_FROM_BYTES && !begun) tell([this] { begun = true; });
    }

    // A run over the bytes stops, and is waited for: it is done with them once the caller has
    // come to finish().
    void let_go() {
        text.abandon();
        std::unique_lock<std::mutex> lock(mutex);
        if (begun) changed.wait(lock, [this] { return left; });
    }

    // Once the input is prepared: a run over what arrived holds, or is stopped.
    void settle(const ArrivingInput::Findings& found) {
        bool holds = prepared->text_as_read();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!found.profile.empty()) {
                suggested = found.profile;
                if (run_profile && *run_profile != found.profile) holds = false;
            }
            held = holds;
        }
        if (holds)
            text.complete(prepared->text());
        else
            text.abandon();
    }

    InputPreparation how;
    FollowedInput following;
    ArrivingText text;
    std::mutex mutex;
    std::condition_variable changed;
    bool begun = false;             // a part large enough for a run to begin with has arrived
    bool ended = false;             // the reading is over, or failing
    bool left = false;              // the caller is done with the bytes
    bool held = false;              // the text was completed: a run over it holds
    bool diagnosis_wanted = false;  // begin_diagnosis() came before the input was prepared
    std::optional<std::string> run_profile;  // the suggestion a run began with
    std::optional<std::string> suggested;    // the whole text's suggestion, once known
    std::optional<PreparedInput> prepared;
    std::exception_ptr failure;
    std::thread thread;
};

ReadBeside::ReadBeside(Reader read, InputPreparation how, bool suggest_profile,
                       std::size_t expected_size)
    : state_(std::make_unique<State>(std::move(how), suggest_profile)) {
    if (expected_size > 0) state_->text.expect(expected_size);
    State* s = state_.get();
    s->thread = std::thread([s, read = std::move(read)] { s->read_and_prepare(read); });
}

ReadBeside::~ReadBeside() {
    State& s = *state_;
    if (!s.thread.joinable()) return;
    s.text.abandon();
    s.tell([&s] { s.left = true; });
    s.thread.join();
}

bool ReadBeside::wait_for_start() {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait(lock, [&s] { return s.begun || s.ended; });
    return s.begun;
}

std::string ReadBeside::run_profile(const std::optional<std::string>& given) {
    if (given) return *given;
    State& s = *state_;
    // A guess from the first part: the whole text, once read, settles it.
    const std::string guess =
        guess_profile_from_text(s.text.now().text.substr(0, GUESS_FROM_BYTES));
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.suggested) return *s.suggested;  // the reading is over: the whole text's
    s.run_profile = guess;
    return guess;
}

ArrivingText& ReadBeside::text() noexcept {
    return state_->text;
}

void ReadBeside::begin_diagnosis() {
    State& s = *state_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.prepared)
        s.prepared->begin_diagnosis();
    else
        s.diagnosis_wanted = true;
}

PreparedInput ReadBeside::finish(bool& held) {
    State& s = *state_;
    s.tell([&s] { s.left = true; });
    s.thread.join();
    if (s.failure) std::rethrow_exception(s.failure);
    held = s.held;
    return std::move(*s.prepared);
}

}  // namespace adif
