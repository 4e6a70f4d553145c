/*
 * Operates an arm through a service reached over DDS, giving the caller blocking calls on top of
 * messages. A call fills an Outgoing, send writes it under a new request id, and await sleeps
 * until a DDS thread has filed the matching reply under that id. States from the service replace
 * one another as the latest, from which positions are read; a started motion lives on in a record
 * that its end message completes. RemoteCore keeps this shared state under one mutex with one
 * condition variable, and its open must succeed before a request is sent.
 */
#include "RemoteArm.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "RosTopics.h"
#include "ServiceMessages.h"
#include "WireSequences.h"
#include "jorvane/common/CancelCheck.h"
#include "jorvane/common/Exception.h"
#include "jorvane/kinematics/NoKinematicsModelException.h"

namespace jorvane::client {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sizes the sample arrays of the listeners and is also the limit given to dds_take, so DDS cannot
// write past them.
constexpr std::uint32_t kTakeAtOnce = 32;
// Longest single sleep in await, RemoteMotion::wait and freshState. Between slices they check that
// the service is alive, and await looks at the cancel check too, so this sets how late a loss or a
// cancel is noticed.
constexpr auto kSlice = std::chrono::milliseconds(CancelCheck::kSliceMs);
// A request the service carries out at once (a hold, a read, a setting)
// is answered well within this, or the service is in trouble.
constexpr auto kPromptAnswer = 5s;
// After the time limit of a calibration or a synchronised move, the
// service's own end of it has this long to arrive.
constexpr auto kAnswerSlack = 10s;
// A fresh state comes within a poll or two; this long without one and the
// service is taken to be stuck.
constexpr auto kFreshStateLimit = 2s;
// The third poll after the call's began after it, whatever the clocks say.
constexpr std::uint64_t kPollsApart = 3;

// The kernel's name for this process, which it cuts to 15 characters. If the file cannot be read
// the name stays empty and "client" stands in.
std::string programName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "client" : name;
}

// The id becomes part of this client's reply topic name, so two clients sharing one would receive
// each other's replies. Two random draws and the process id keep them apart; std::dec is needed
// because std::hex stays in force on the stream.
std::string newClientId() {
    std::random_device random;
    std::ostringstream id;
    id << "c" << std::hex << random() << random() << "_" << std::dec << ::getpid();
    return id.str();
}

// Turns away NaN and both infinities before a value is converted to counts or sent. The message
// carries the caller's word for the value, as in "pose is not finite".
void requireFinite(double value, const char* what) {
    if (!std::isfinite(value)) {
        throw std::invalid_argument(std::string(what) + " is not finite");
    }
}

// With a five-motor geometry, four or six targets throw here, before a request is sent. The list
// is positional, so a missing entry could not be told from a shifted one.
void requireOnePerMotor(const ArmGeometry& geometry, std::size_t count) {
    if (count != static_cast<std::size_t>(geometry.motorCount())) {
        throw std::invalid_argument(
            "one target per motor: " + std::to_string(geometry.motorCount()) + " wanted, " +
            std::to_string(count) + " given");
    }
}

// Indices in ascending order, matching lists in which entry i belongs to motor i: five motors give
// 0, 1, 2, 3, 4.
std::vector<int> everyMotor(const ArmGeometry& geometry) {
    std::vector<int> motors;
    for (int i = 0; i < geometry.motorCount(); ++i) {
        motors.push_back(i);
    }
    return motors;
}

// A line failure the service reports in its state.
class ServiceLineFailure : public LineFailureException {
public:
    explicit ServiceLineFailure(const std::string& message) : LineFailureException(message, -13) {}
};

}  // namespace

// --- What goes out, what comes back ---------------------------------------------------

struct Outgoing {
    // One struct serves the different operations: a caller sets the fields its operation needs and
    // the others go out with these defaults. op is a bare pointer that send passes on, so the text
    // must live until send returns.
    const char* op = "";
    std::vector<int> motors;
    std::vector<std::int32_t> counts;
    std::vector<double> values;
    std::int32_t tolerance = 100;
    std::int32_t timeLimitMs = 0;
    bool holdAtTimeLimit = true;
    bool endOnStall = true;
    bool flag = false;
    std::int32_t number = 0;
    std::int32_t number2 = 0;
    std::uint64_t motion = 0;
};

// A reply copied out of DDS's sample, so that it outlives the loan. result says how to read it: an
// ended motion is matched by motion, the other results by request.
struct Answer {
    std::uint64_t request = 0;
    std::string result;
    std::string outcome;
    service::WireError error;
    std::uint64_t motion = 0;
    std::vector<std::int32_t> values;
    std::int32_t motor = 0;
    std::string step;
};

// What a motion's handles share. The core's map refers to it weakly, so dropping the last handle
// frees the record even while the motion runs.
struct RemoteMotion::Record {
    // Weak, so that a handle kept by the caller does not hold the connection open; once the
    // RemoteArm is gone, lock gives null and wait and cancel return.
    std::weak_ptr<RemoteCore> core;
    std::uint64_t id = 0;
    std::vector<int> motors;
    std::vector<std::int32_t> targets;
    // Written before outcome is stored, read after it is loaded.
    std::string reason;
    service::WireError error;
    std::atomic<MotionOutcome> outcome{MotionOutcome::kRunning};

    // Called with the core's mutex held. A waiter tests outcome under the same mutex, so it cannot
    // miss the wake-up between its test and its sleep.
    void end(const Answer& ended) {
        reason = ended.error.message;
        error = ended.error;
        // Stands when outcomeNamed does not know the text: an unknown outcome then ends the motion
        // as failed instead of throwing on a DDS thread.
        MotionOutcome o = MotionOutcome::kFailed;
        try {
            o = service::outcomeNamed(ended.outcome);
        } catch (const std::invalid_argument&) {
        }
        outcome = o;
    }
};

// The waits' outcome: an answer, or the caller's cancel check asked to stop.
struct Awaited {
    // When set, answer is empty and the request is still open: its entry in pending remains, so
    // the caller can cancel at the service and then await the same id again.
    bool cancelled = false;
    Answer answer;
};

// Owned by a shared_ptr so that motion records can refer to it weakly. DDS threads write into it
// through the take methods while callers wait on it.
struct RemoteCore {
    ConnectOptions options;
    std::string clientId;
    std::string clientName;
    std::unique_ptr<serve::Participant> participant;
    dds_entity_t stateReader = 0;
    dds_entity_t descriptionReader = 0;
    dds_entity_t replyReader = 0;
    dds_entity_t requestWriter = 0;
    dds_entity_t lineReader = 0;
    ServiceDescription description;

    // Guards the members from latest down to wantLine. It is not recursive: send, await and
    // whatever uses them lock it themselves, so they must be called without it held.
    mutable std::mutex mutex;
    // Notified after a state or a batch of replies has been stored. Callers waiting for different
    // things share it, so each wait needs its own predicate.
    mutable std::condition_variable changed;
    ArmState latest;
    std::string movingBy;
    // Goes up by one for each batch that held a valid state, not for each sample. freshState uses
    // it to tell a state that came after its call from the one already there.
    std::uint64_t received = 0;  // states taken, whatever their sequence
    struct Pending {
        std::deque<Answer> progress;
        std::optional<Answer> final;
    };
    // Keyed by request id. send makes the entry before it writes, and await removes it with the
    // final answer or at the deadline; a reply without an entry is dropped.
    std::map<std::uint64_t, Pending> pending;
    // Motions accepted and not yet ended, by the service's motion id. takeReplies removes an entry
    // when its end arrives.
    std::map<std::uint64_t, std::weak_ptr<RemoteMotion::Record>> motions;
    // Ends that came before their motion's handle was made.
    std::map<std::uint64_t, Answer> endedEarly;
    std::uint64_t nextRequest = 1;
    bool wantSensors = false;
    bool wantLine = false;

    // Separate from mutex, so that a slow sink does not hold up waits, states and replies.
    std::mutex lineMutex;
    RemoteArm::LineSink lineSink;

    // Also cleans up when open throws halfway: connect then drops its only reference to the core.
    // After an earlier close it finds the handles at zero and has nothing left to do.
    ~RemoteCore() { close(); }

    // Creates the readers before the request writer, so that the place for a reply exists before a
    // request can go out. Then it waits for the service's description and for a matched request
    // reader. Both waits share one limit: with 3000 ms allowed and the description there after
    // 2000 ms, the match has 1000 ms left.
    void open();
    void close();
    bool alive() const;
    void requireAlive() const;
    std::string who() const {
        return "the service '" + options.node + "' in DDS domain " + std::to_string(options.domain);
    }

    std::uint64_t send(const Outgoing& out);
    Awaited await(std::uint64_t id, std::optional<Clock::time_point> deadline,
                  const std::function<bool()>& cancelCheck,
                  const std::function<void(const Answer&)>& progress = {});
    // A request carried out at once: its answer, failures thrown.
    Answer ask(const Outgoing& out);
    // Sends cancel for one motion (0: all of this client's, and its
    // calibration or synchronised move) and waits until it is done.
    void cancel(std::uint64_t motion);
    void watch();

    // DDS takes plain function pointers with one argument, so these static functions turn self,
    // the pointer given to dds_create_listener, back into the core.
    static void onState(dds_entity_t reader, void* self);
    static void onReply(dds_entity_t reader, void* self);
    static void onLine(dds_entity_t reader, void* self);
    void takeStates();
    void takeReplies();
    void takeLine();
    ArmState stateOf(const jorvane_service_State& message) const;
};

// --- Opening ----------------------------------------------------------------------------------

void RemoteCore::open() {
    using serve::checked;
    service::joinDomain(options.domain, options.network);
    participant = std::make_unique<serve::Participant>(options.domain);
    const dds_entity_t p = participant->get();
    const auto topic = [&](const dds_topic_descriptor_t& type, const std::string& name) {
        return checked(dds_create_topic(p, &type, name.c_str(), nullptr, nullptr), name);
    };
    const std::string& ns = options.node;

    descriptionReader =
        checked(dds_create_reader(p,
                                  topic(jorvane_service_Description_desc,
                                        service::serviceTopicName(ns, service::kDescriptionTopic)),
                                  service::descriptionQos().get(), nullptr),
                "description reader");

    dds_listener_t* replies = dds_create_listener(this);
    dds_lset_data_available(replies, &RemoteCore::onReply);
    replyReader = checked(dds_create_reader(p,
                                            topic(jorvane_service_Reply_desc,
                                                  service::replyTopicName(ns, clientId)),
                                            service::replyQos().get(), replies),
                          "reply reader");
    // The reader took its own copy of the listener when it was created, so this one can go.
    dds_delete_listener(replies);

    dds_listener_t* states = dds_create_listener(this);
    dds_lset_data_available(states, &RemoteCore::onState);
    stateReader =
        checked(dds_create_reader(p,
                                  topic(jorvane_service_State_desc,
                                        service::serviceTopicName(ns, service::kStateTopic)),
                                  service::stateQos().get(), states),
                "state reader");
    dds_delete_listener(states);

    requestWriter =
        checked(dds_create_writer(p,
                                  topic(jorvane_service_Request_desc,
                                        service::serviceTopicName(ns, service::kRequestTopic)),
                                  service::requestQos(true).get(), nullptr),
                "request writer");

    // The description says the service is there; a matched request reader
    // that it will hear this client.
    const Clock::time_point until = Clock::now() + options.timeout;
    const dds_entity_t waitset = dds_create_waitset(p);
    const dds_entity_t condition = dds_create_readcondition(descriptionReader, DDS_ANY_STATE);
    dds_waitset_attach(waitset, condition, descriptionReader);
    std::optional<std::string> json;
    while (!json && Clock::now() < until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // left is cut to whole milliseconds and may be 0 just before the limit; the floor of 1 ms
        // keeps the loop from spinning until then.
        dds_waitset_wait(waitset, nullptr, 0, DDS_MSECS(std::max<std::int64_t>(left.count(), 1)));
        // A null sample pointer asks DDS to lend its own memory, which must be handed back with
        // dds_return_loan.
        void* samples[1] = {};
        dds_sample_info_t info[1];
        // dds_read leaves the sample in the reader, unlike dds_take. One without valid data
        // carries only a change of state, and the loop goes on.
        const dds_return_t n = dds_read(descriptionReader, samples, info, 1, 1);
        if (n > 0 && info[0].valid_data) {
            json = static_cast<const jorvane_service_Description*>(samples[0])->json;
        }
        // Returned whether or not the data was valid. The text has been copied into json by now,
        // so nothing points into the loan any more.
        if (n > 0) {
            dds_return_loan(descriptionReader, samples, n);
        }
    }
    dds_delete(waitset);
    if (!json) {
        throw ServiceLostException("no service '" + ns + "' in DDS domain " +
                                   std::to_string(options.domain) + " answered within " +
                                   std::to_string(options.timeout.count()) +
                                   " ms: is jorvane-serve running with --name " + ns +
                                   " --domain " + std::to_string(options.domain) +
                                   "? (one on another machine needs --network there and here)");
    }
    description = service::descriptionFromJson(*json);
    for (;;) {
        dds_publication_matched_status_t status{};
        dds_get_publication_matched_status(requestWriter, &status);
        if (status.current_count > 0) {
            break;
        }
        // Tested after the status, so a reader that has matched is accepted even if the
        // description used up the whole time limit.
        if (Clock::now() >= until) {
            throw ServiceLostException(who() + " does not take requests: its reader did not match");
        }
        std::this_thread::sleep_for(5ms);
    }
}

// Takes the listeners off first, then drops the participant with the entities made under it. The
// handles are set to zero so that a second call skips them and alive reports false instead of
// asking about a deleted reader.
void RemoteCore::close() {
    // No listener may run into a core that goes.
    for (dds_entity_t reader : {stateReader, replyReader, lineReader}) {
        if (reader > 0) {
            dds_set_listener(reader, nullptr);
        }
    }
    participant.reset();
    stateReader = replyReader = lineReader = descriptionReader = requestWriter = 0;
}

// Asks the description reader how many live writers it is matched with. alive_count is a running
// total and not a change since the last call, so asking repeatedly or from several waits gives the
// same answer.
bool RemoteCore::alive() const {
    dds_liveliness_changed_status_t status{};
    if (dds_get_liveliness_changed_status(descriptionReader, &status) != DDS_RETCODE_OK) {
        return false;
    }
    return status.alive_count > 0;
}

void RemoteCore::requireAlive() const {
    if (!alive()) {
        throw ServiceLostException(who() + " has gone (its process ended or the network failed)");
    }
}

// --- Requests ----------------------------------------------------------------------------------

std::uint64_t RemoteCore::send(const Outgoing& out) {
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        id = nextRequest++;
        // Makes the empty entry before the write. The reply may arrive on a DDS thread before
        // dds_write has returned, and takeReplies would drop it if the id were unknown.
        pending[id];
    }
    jorvane_service_Request message{};
    // The C struct wants char* although DDS only reads the text. These pointers are borrowed;
    // dds_write serialises the message before it returns, so they need to last no longer than
    // that.
    message.client = const_cast<char*>(clientId.c_str());
    message.id = id;
    message.op = const_cast<char*>(out.op);
    message.name = const_cast<char*>(clientName.c_str());
    message.motors = service::sequenceOver<dds_sequence_int32>(out.motors);
    message.counts = service::sequenceOver<dds_sequence_int32>(out.counts);
    message.values = service::sequenceOver<dds_sequence_double>(out.values);
    message.tolerance = out.tolerance;
    message.time_limit_ms = out.timeLimitMs;
    message.hold_at_time_limit = out.holdAtTimeLimit;
    message.end_on_stall = out.endOnStall;
    message.flag = out.flag;
    message.number = out.number;
    message.number2 = out.number2;
    message.motion = out.motion;
    const dds_return_t written = dds_write(requestWriter, &message);
    if (written != DDS_RETCODE_OK) {
        std::lock_guard<std::mutex> lock(mutex);
        // Nobody will wait for an id that was never sent, so its entry must not stay behind.
        pending.erase(id);
        throw ServiceLostException(who() + ": the request could not be sent (" +
                                   dds_strretcode(written) + ")");
    }
    return id;
}

Awaited RemoteCore::await(std::uint64_t id, std::optional<Clock::time_point> deadline,
                          const std::function<bool()>& cancelCheck,
                          const std::function<void(const Answer&)>& progress) {
    // Each round looks for news first, then cancel, then liveliness, then the deadline. An answer
    // that has arrived therefore wins over a cancel, a lost service or a time limit noticed in the
    // same round.
    for (;;) {
        std::deque<Answer> steps;
        std::optional<Answer> final;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, kSlice, [&] {
                const Pending& p = pending[id];
                return p.final || !p.progress.empty();
            });
            Pending& p = pending[id];
            // Takes the steps and the final answer out under the lock and uses them after it is
            // released, so a progress callback runs on the caller's thread and may itself call
            // into the core.
            steps.swap(p.progress);
            if (p.final) {
                final = std::move(p.final);
                pending.erase(id);
            }
        }
        // Runs before the final answer is returned, so steps that arrived together with the end
        // are still reported, in order.
        for (const Answer& step : steps) {
            if (progress) {
                progress(step);
            }
        }
        if (final) {
            return {false, std::move(*final)};
        }
        // An empty check switches off CancelScope too, which is how ask and the waits that follow
        // a cancel stay uninterrupted. The entry in pending is kept so that the caller can wait
        // for the request's end.
        if (cancelCheck && (cancelCheck() || CancelScope::requested())) {
            return {true, {}};
        }
        requireAlive();
        if (deadline && Clock::now() >= *deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // A reply that comes after this finds no entry and is dropped by takeReplies.
                pending.erase(id);
            }
            throw ServiceLostException(who() + " did not answer in time");
        }
    }
}

// For requests answered without a long wait. It takes no cancel check, so Awaited::cancelled
// cannot be set here and the answer can be used directly.
Answer RemoteCore::ask(const Outgoing& out) {
    const std::uint64_t id = send(out);
    Answer answer = await(id, Clock::now() + kPromptAnswer, {}).answer;
    if (answer.result == service::result::kFailed) {
        service::throwWireError(answer.error);
    }
    return answer;
}

void RemoteCore::cancel(std::uint64_t motion) {
    Outgoing out;
    out.op = service::op::kCancel;
    out.motion = motion;
    ask(out);
}

// Sends both wishes each time, so that changing one restates the other: switching the trace on
// while sensors are watched sends flag true and number2 1.
void RemoteCore::watch() {
    Outgoing out;
    out.op = service::op::kWatch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        out.flag = wantSensors;
        out.number2 = wantLine ? 1 : 0;
    }
    // Outside the block above because send locks the same mutex.
    ask(out);
}

// --- What comes in (on DDS's threads) --------------------------------------------------------------

void RemoteCore::onState(dds_entity_t, void* self) { static_cast<RemoteCore*>(self)->takeStates(); }

void RemoteCore::onReply(dds_entity_t, void* self) {
    static_cast<RemoteCore*>(self)->takeReplies();
}

void RemoteCore::onLine(dds_entity_t, void* self) { static_cast<RemoteCore*>(self)->takeLine(); }

ArmState RemoteCore::stateOf(const jorvane_service_State& m) const {
    ArmState s;
    // The service's poll number, which orders states. Two clocks go with it: time is the moment of
    // arrival on the local steady clock, stamp the service's own system clock.
    s.sequence = m.poll;
    s.time = Clock::now();
    s.stamp = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(m.stamp_ns)));
    for (std::uint32_t i = 0; i < m.motors._length; ++i) {
        const jorvane_service_MotorReading& r = m.motors._buffer[i];
        MotorState motor;
        motor.encoder = r.encoder;
        motor.radians = r.radians;
        motor.velocity = r.velocity;
        motor.status = r.status;
        // Without a target the field keeps its initial value, so that a bare number in the message
        // is not taken for one.
        if (r.has_target) {
            motor.target = r.target;
        }
        motor.moving = r.moving;
        motor.arrived = r.arrived;
        motor.crashed = r.crashed;
        motor.off = r.off;
        s.motors.push_back(motor);
    }
    const ArmGeometry& g = description.geometry;
    // The gripper is driven by the last motor in the list; the test for an empty list keeps back()
    // valid.
    if (g.gripperPresent && !s.motors.empty()) {
        s.gripperOpening = g.gripperOpening(s.motors.back().encoder);
    }
    for (std::uint32_t c = 0; c < m.sensors._length; ++c) {
        const dds_sequence_int16& v = m.sensors._buffer[c].values;
        s.sensors.emplace_back(v._buffer, v._buffer + v._length);
    }
    if (m.pose_valid) {
        s.pose =
            std::array<double, 6>{m.pose[0], m.pose[1], m.pose[2], m.pose[3], m.pose[4], m.pose[5]};
    }
    s.calibrated = m.calibrated;
    s.lineHealthy = m.line_healthy;
    s.lastError = m.last_error != nullptr ? m.last_error : "";
    return s;
}

// Keeps just the last valid state of the batch: if polls 7, 8 and 9 arrive together, callers see
// 9. The samples are converted before the lock is taken, so waiters are held up only for the move.
void RemoteCore::takeStates() {
    void* samples[kTakeAtOnce] = {};
    dds_sample_info_t infos[kTakeAtOnce];
    const dds_return_t n = dds_take(stateReader, samples, infos, kTakeAtOnce, kTakeAtOnce);
    std::optional<ArmState> newest;
    std::string moving;
    for (dds_return_t i = 0; i < n; ++i) {
        if (infos[i].valid_data) {
            const auto& m = *static_cast<const jorvane_service_State*>(samples[i]);
            newest = stateOf(m);
            moving = m.moving_by != nullptr ? m.moving_by : "";
        }
    }
    if (n > 0) {
        dds_return_loan(stateReader, samples, n);
    }
    if (!newest) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        latest = std::move(*newest);
        movingBy = std::move(moving);
        ++received;
    }
    changed.notify_all();
}

// Copies the replies, returns the loan, then files them under one lock. An ended motion goes to
// its record, a progress step to its request's queue, and another result becomes that request's
// final answer.
void RemoteCore::takeReplies() {
    void* samples[kTakeAtOnce] = {};
    dds_sample_info_t infos[kTakeAtOnce];
    const dds_return_t n = dds_take(replyReader, samples, infos, kTakeAtOnce, kTakeAtOnce);
    std::vector<Answer> answers;
    for (dds_return_t i = 0; i < n; ++i) {
        if (!infos[i].valid_data) {
            continue;
        }
        const auto& r = *static_cast<const jorvane_service_Reply*>(samples[i]);
        Answer a;
        a.request = r.request;
        // A string in a C message may be null, and building a std::string from null is undefined;
        // it becomes an empty one.
        a.result = r.result != nullptr ? r.result : "";
        a.outcome = r.outcome != nullptr ? r.outcome : "";
        a.error = {r.kind != nullptr ? r.kind : "", r.error_number,
                   r.message != nullptr ? r.message : ""};
        a.motion = r.motion;
        a.values = service::valuesOf<std::int32_t>(r.values);
        a.motor = r.motor;
        a.step = r.step != nullptr ? r.step : "";
        answers.push_back(std::move(a));
    }
    if (n > 0) {
        dds_return_loan(replyReader, samples, n);
    }
    if (answers.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Answer& a : answers) {
            if (a.result == service::result::kEnded) {
                auto it = motions.find(a.motion);
                if (it == motions.end()) {
                    // The end can overtake startMotion, which learns the motion's id from the
                    // acceptance and has yet to enter the record. Kept here, it is picked up when
                    // the record is made.
                    endedEarly[a.motion] = std::move(a);
                    continue;
                }
                // Null when the caller has dropped every handle; nobody can ask for the outcome
                // then, and just the map entry is removed.
                if (const std::shared_ptr<RemoteMotion::Record> record = it->second.lock()) {
                    record->end(a);
                }
                motions.erase(it);
                continue;
            }
            auto p = pending.find(a.request);
            if (p == pending.end()) {
                continue;  // a wait that gave up
            }
            if (a.result == service::result::kProgress) {
                p->second.progress.push_back(std::move(a));
            } else {
                p->second.final = std::move(a);
            }
        }
    }
    changed.notify_all();
}

void RemoteCore::takeLine() {
    void* samples[kTakeAtOnce] = {};
    dds_sample_info_t infos[kTakeAtOnce];
    const dds_return_t n = dds_take(lineReader, samples, infos, kTakeAtOnce, kTakeAtOnce);
    {
        // Held while the sink runs, so once traceLine has replaced a sink the old one is no longer
        // being called. For the same reason a sink must not call traceLine itself.
        std::lock_guard<std::mutex> lock(lineMutex);
        for (dds_return_t i = 0; i < n; ++i) {
            if (!infos[i].valid_data || !lineSink) {
                // Chunks that arrive while no sink is set are still taken from the reader, so they
                // do not turn up later at a new sink.
                continue;
            }
            const auto& c = *static_cast<const jorvane_service_LineChunk*>(samples[i]);
            lineSink(c.seconds, c.sent, service::valuesOf<std::uint8_t>(c.bytes), c.complete);
        }
    }
    if (n > 0) {
        dds_return_loan(lineReader, samples, n);
    }
}

// --- RemoteMotion
// -----------------------------------------------------------------------------------

bool RemoteMotion::done() const { return outcome() != MotionOutcome::kRunning; }

// True once the motion has ended, however it ended; false if time ran out or the RemoteArm is
// gone. It throws if the service is lost while the motion is still running.
bool RemoteMotion::wait(std::chrono::milliseconds timeout) const {
    if (!record_) {
        return true;
    }
    const Clock::time_point until = Clock::now() + timeout;
    for (;;) {
        if (record_->outcome.load() != MotionOutcome::kRunning) {
            return true;
        }
        // Locked anew in each round and released at its end, so a long wait does not keep the core
        // alive between slices.
        std::shared_ptr<RemoteCore> core = record_->core.lock();
        if (!core) {
            return false;
        }
        {
            std::unique_lock<std::mutex> lock(core->mutex);
            core->changed.wait_until(lock, std::min(until, Clock::now() + kSlice), [&] {
                return record_->outcome.load() != MotionOutcome::kRunning;
            });
        }
        // Tested again before requireAlive: an end that arrived counts even if the service has
        // gone since.
        if (record_->outcome.load() != MotionOutcome::kRunning) {
            return true;
        }
        core->requireAlive();
        if (Clock::now() >= until) {
            return false;
        }
    }
}

// Does nothing for a motion that has ended, an empty handle or a closed connection. Otherwise it
// blocks until the service has answered, then gives the end message time to arrive.
void RemoteMotion::cancel() const {
    if (!record_ || record_->outcome.load() != MotionOutcome::kRunning) {
        return;
    }
    std::shared_ptr<RemoteCore> core = record_->core.lock();
    if (!core) {
        return;
    }
    core->cancel(record_->id);
    // The service holds before it answers; its news of the motion follows.
    wait(kPromptAnswer);
}

// An empty handle counts as arrived, so done and succeeded are true for it and throwIfFailed
// returns before it touches the null record.
MotionOutcome RemoteMotion::outcome() const {
    return record_ ? record_->outcome.load() : MotionOutcome::kArrived;
}

// Looks at the outcome first: reason may still be being written while the motion runs, and can be
// read once the outcome has changed.
std::string RemoteMotion::reason() const {
    if (!record_ || record_->outcome.load() == MotionOutcome::kRunning) {
        return "";
    }
    return record_->reason;
}

bool RemoteMotion::succeeded() const {
    const MotionOutcome o = outcome();
    return o == MotionOutcome::kArrived || o == MotionOutcome::kGripped;
}

// A running motion counts as not failed. An error kind sent by the service is thrown as that
// error; without one, a plain Exception carries the reason.
void RemoteMotion::throwIfFailed() const {
    const MotionOutcome o = outcome();
    if (o == MotionOutcome::kRunning || o == MotionOutcome::kArrived ||
        o == MotionOutcome::kGripped) {
        return;
    }
    if (!record_->error.kind.empty()) {
        service::throwWireError(record_->error);
    }
    throw Exception(record_->reason, -1);
}

const std::vector<int>& RemoteMotion::motors() const {
    static const std::vector<int> none;
    return record_ ? record_->motors : none;
}

const std::vector<std::int32_t>& RemoteMotion::targets() const {
    static const std::vector<std::int32_t> none;
    return record_ ? record_->targets : none;
}

// --- RemoteArm
// ----------------------------------------------------------------------------------------

std::unique_ptr<RemoteArm> RemoteArm::connect(const ConnectOptions& options) {
    if (options.node.empty()) {
        throw std::invalid_argument("which service? the node's name is empty");
    }
    auto core = std::make_shared<RemoteCore>();
    core->options = options;
    core->clientId = newClientId();
    core->clientName = options.clientName.empty()
                           ? programName() + " (pid " + std::to_string(::getpid()) + ")"
                           : options.clientName;
    core->open();
    return std::unique_ptr<RemoteArm>(new RemoteArm(std::move(core)));
}

// Asks the service to hold this client's motions if one whose handle still exists is running. The
// mutex is released before cancel, which takes it again in send.
RemoteArm::~RemoteArm() {
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        for (const auto& [id, weak] : core_->motions) {
            const std::shared_ptr<RemoteMotion::Record> record = weak.lock();
            running = running || (record && record->outcome.load() == MotionOutcome::kRunning);
        }
    }
    // With the service gone there is nobody to ask, and the request would only fail. Exceptions
    // are swallowed because one leaving a destructor ends the program.
    if (running && core_->alive()) {
        try {
            core_->cancel(0);
        } catch (const std::exception&) {
            // Leaving holds them all the same: the service sees this client go.
        }
    }
    core_->close();
}

const ServiceDescription& RemoteArm::description() const { return core_->description; }

const ArmGeometry& RemoteArm::geometry() const { return core_->description.geometry; }

std::string RemoteArm::describe() const {
    return core_->who() + " (arm on " + core_->description.line + ")";
}

bool RemoteArm::serviceAlive() const { return core_->alive(); }

// Returns at once with whatever came last, possibly from before the call; before the first state
// it is a default ArmState. Use freshState where the age matters.
ArmState RemoteArm::snapshot() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->latest;
}

// Returns immediately if the latest state is already newer than afterSequence. It does not check
// the service's liveliness, so a lost service shows up as an empty result after the timeout.
std::optional<ArmState> RemoteArm::waitForState(std::uint64_t afterSequence,
                                                std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(core_->mutex);
    if (!core_->changed.wait_for(lock, timeout,
                                 [&] { return core_->latest.sequence > afterSequence; })) {
        return std::nullopt;
    }
    return core_->latest;
}

// Waits for a state measured after the call. With poll 10 at hand, poll 11 will do if its stamp is
// not before the call; if the service's clock lags, poll 13 is taken whatever its stamp.
ArmState RemoteArm::freshState() {
    const auto called = std::chrono::system_clock::now();
    std::unique_lock<std::mutex> lock(core_->mutex);
    const std::uint64_t sequence = core_->latest.sequence;
    const std::uint64_t received = core_->received;
    const Clock::time_point until = Clock::now() + kFreshStateLimit;
    // Positions that came in after the call, by the service's clock; a
    // service whose clock lags is caught by the count of polls.
    const auto fresh = [&] {
        const ArmState& s = core_->latest;
        return s.sequence > sequence && (s.stamp >= called || s.sequence >= sequence + kPollsApart);
    };
    for (;;) {
        const bool news =
            core_->changed.wait_until(lock, std::min(until, Clock::now() + kSlice), [&] {
                // A failed line ends the wait at once, but only if the report came in after the
                // call, so a failure left in latest from earlier is not thrown again. It need not
                // be fresh by stamp or sequence.
                return fresh() || (core_->received > received && !core_->latest.lineHealthy);
            });
        if (news) {
            if (!core_->latest.lineHealthy) {
                throw ServiceLineFailure(core_->who() +
                                         ": the arm's line failed: " + core_->latest.lastError);
            }
            return core_->latest;
        }
        // The mutex is let go while DDS is asked, so that takeStates and takeReplies can go on
        // filing what arrives.
        lock.unlock();
        core_->requireAlive();
        lock.lock();
        if (Clock::now() >= until) {
            throw ServiceLostException(core_->who() + " published no state for " +
                                       std::to_string(kFreshStateLimit.count()) + " s");
        }
    }
}

std::string RemoteArm::movingBy() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->movingBy;
}

void RemoteArm::watchSensors(bool on) {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->wantSensors = on;
    }
    core_->watch();
}

// The order matters: sink, reader, then the request to the service, so that the first chunks find
// a reader and a sink. An empty sink stops the trace; the reader stays and is used again by the
// next trace.
void RemoteArm::traceLine(LineSink sink) {
    const bool on = static_cast<bool>(sink);
    {
        std::lock_guard<std::mutex> lock(core_->lineMutex);
        core_->lineSink = std::move(sink);
    }
    if (on && core_->lineReader == 0) {
        const dds_entity_t p = core_->participant->get();
        const std::string name =
            service::serviceTopicName(core_->options.node, service::kLineTopic);
        const dds_entity_t topic =
            serve::checked(dds_create_topic(p, &jorvane_service_LineChunk_desc, name.c_str(),
                                            nullptr, nullptr),
                           name);
        dds_listener_t* listener = dds_create_listener(core_.get());
        dds_lset_data_available(listener, &RemoteCore::onLine);
        core_->lineReader =
            serve::checked(dds_create_reader(p, topic, service::lineQos().get(), listener), name);
        dds_delete_listener(listener);
    }
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->wantLine = on;
    }
    core_->watch();
}

// --- Reads
// ----------------------------------------------------------------------------------------------

std::vector<std::int32_t> RemoteArm::readEncoders() {
    std::vector<std::int32_t> encoders;
    for (const MotorState& m : freshState().motors) {
        encoders.push_back(m.encoder);
    }
    return encoders;
}

// Checks the index before waiting for a state, so a wrong one fails at once and never reaches the
// unchecked subscript below.
std::int32_t RemoteArm::readEncoder(int motor) {
    if (motor < 0 || motor >= geometry().motorCount()) {
        throw std::out_of_range("motor index " + std::to_string(motor) + " outside 0 to " +
                                std::to_string(geometry().motorCount() - 1));
    }
    return freshState().motors[static_cast<std::size_t>(motor)].encoder;
}

std::vector<double> RemoteArm::readJoints() {
    std::vector<double> joints;
    for (const MotorState& m : freshState().motors) {
        joints.push_back(m.radians);
    }
    return joints;
}

// A state without a valid pose is reported as a missing kinematics model, after the wait for a
// fresh state has succeeded.
Pose RemoteArm::readPose() {
    const ArmState state = freshState();
    if (!state.pose) {
        throw ZVK::NoKinematicsModelException(geometry().modelName);
    }
    return Pose::of(*state.pose);
}

std::vector<std::int16_t> RemoteArm::readSensors(int controller) {
    Outgoing out;
    out.op = service::op::kSensors;
    out.number = controller;
    const Answer answer = core_->ask(out);
    return std::vector<std::int16_t>(answer.values.begin(), answer.values.end());
}

// --- Moves
// --------------------------------------------------------------------------------------------------

RemoteMotion RemoteArm::startMotion(const char* operation, const std::vector<int>& motors,
                                    const std::vector<std::int32_t>& counts,
                                    const std::vector<double>& values, bool flag,
                                    const MoveOptions& options) {
    Outgoing out;
    out.op = operation;
    out.motors = motors;
    out.counts = counts;
    out.values = values;
    out.flag = flag;
    out.tolerance = options.tolerance;
    out.timeLimitMs = service::millisecondsOf(options.timeLimit);
    out.holdAtTimeLimit = options.holdAtTimeLimit;
    out.endOnStall = options.endOnStall;
    // Always callable, even when the options hold no check, because await and the loop below
    // consult CancelScope through it. It refers to options, which outlives its use in this call.
    const std::function<bool()> cancelCheck = [&options] {
        return options.cancelCheck && options.cancelCheck();
    };
    const std::uint64_t id = core_->send(out);
    // Waits for acceptance without a deadline, since the request may be queued behind other work
    // at the service; a lost service still ends the wait.
    Awaited awaited = core_->await(id, std::nullopt, cancelCheck);
    if (awaited.cancelled) {
        // It may wait for the line or have started: either way it ends held.
        core_->cancel(0);
        awaited = core_->await(id, Clock::now() + kPromptAnswer, {});
        // The acceptance may have crossed with the cancel. Now that the motion's id is known it is
        // cancelled by name, so that no motion goes on running without a handle.
        if (awaited.answer.result == service::result::kAccepted) {
            core_->cancel(awaited.answer.motion);
        }
        throw WaitCancelledException();
    }
    const Answer& accepted = awaited.answer;
    if (accepted.result == service::result::kFailed) {
        service::throwWireError(accepted.error);
    }
    auto record = std::make_shared<RemoteMotion::Record>();
    record->core = core_;
    record->id = accepted.motion;
    // Motors and targets come in one list, first half and second half: 1, 2, 500, 600 means motor
    // 1 to 500 and motor 2 to 600.
    const std::size_t half = accepted.values.size() / 2;
    record->motors.assign(accepted.values.begin(), accepted.values.begin() + half);
    record->targets.assign(accepted.values.begin() + half, accepted.values.end());
    {
        // Its end may have come with the acceptance: it was kept by id.
        std::lock_guard<std::mutex> lock(core_->mutex);
        // Looked up and registered under the one lock that takeReplies holds, so the end is either
        // already kept here or will find the record in motions; it cannot fall between the two.
        auto early = core_->endedEarly.find(record->id);
        if (early != core_->endedEarly.end()) {
            record->end(early->second);
            core_->endedEarly.erase(early);
        } else {
            core_->motions[record->id] = record;
        }
    }
    RemoteMotion motion(record);
    if (!options.wait) {
        return motion;
    }
    // Sleeps one slice at a time so that a cancel is noticed. It leaves when the motion has ended
    // in whatever way; throwIfFailed then separates success from failure.
    while (!motion.wait(kSlice)) {
        if (cancelCheck() || CancelScope::requested()) {
            // The caller is going away: what it started holds.
            motion.cancel();
            throw WaitCancelledException();
        }
    }
    motion.throwIfFailed();
    return motion;
}

RemoteMotion RemoteArm::moveMotors(const std::vector<int>& motors,
                                   const std::vector<std::int32_t>& counts,
                                   const MoveOptions& options) {
    return startMotion(service::op::kMove, motors, counts, {}, false, options);
}

RemoteMotion RemoteArm::moveEncoder(int motor, std::int32_t counts, const MoveOptions& options) {
    return moveMotors({motor}, {counts}, options);
}

RemoteMotion RemoteArm::moveEncoders(const std::vector<std::int32_t>& counts,
                                     const MoveOptions& options) {
    requireOnePerMotor(geometry(), counts.size());
    return moveMotors(everyMotor(geometry()), counts, options);
}

// Converts to counts here, with the geometry from the service's description, so the service
// receives an ordinary encoder move.
RemoteMotion RemoteArm::moveJoint(int motor, double radians, const MoveOptions& options) {
    requireFinite(radians, "joint angle");
    return moveMotors({motor}, {geometry().countsOfRadians(motor, radians)}, options);
}

// Checks the number of angles and converts them all before anything is sent, so one bad angle
// means that no motor moves.
RemoteMotion RemoteArm::moveJoints(const std::vector<double>& radians, const MoveOptions& options) {
    const ArmGeometry& g = geometry();
    requireOnePerMotor(g, radians.size());
    std::vector<std::int32_t> counts;
    for (std::size_t i = 0; i < radians.size(); ++i) {
        requireFinite(radians[i], "joint angle");
        counts.push_back(g.countsOfRadians(static_cast<int>(i), radians[i]));
    }
    return moveMotors(everyMotor(g), counts, options);
}

RemoteMotion RemoteArm::moveTo(const Pose& pose, const MoveOptions& options) {
    const std::array<double, 6> v = pose.values();
    for (double value : v) {
        requireFinite(value, "pose");
    }
    return startMotion(service::op::kMoveTo, {}, {}, std::vector<double>(v.begin(), v.end()), false,
                       options);
}

// The direction travels in flag, true for open. The missing gripper is caught here, without a
// request.
RemoteMotion RemoteArm::moveGripper(bool open, const MoveOptions& options) {
    if (!geometry().gripperPresent) {
        throw std::logic_error("the configuration has no gripper");
    }
    return startMotion(service::op::kGripper, {}, {}, {}, open, options);
}

// Solves on this side, without moving the arm. near is the starting position for the solver;
// without it the present encoders are read, which waits for a fresh state and can throw if the
// service is lost.
std::vector<std::int32_t> RemoteArm::inverse(const Pose& pose,
                                             const std::optional<std::vector<std::int32_t>>& near) {
    for (double value : pose.values()) {
        requireFinite(value, "pose");
    }
    const std::unique_ptr<ZVK::OrvaneKinematics> kinematics = makeKinematics(geometry());
    std::vector<std::int32_t> from;
    if (near) {
        requireOnePerMotor(geometry(), near->size());
        from = *near;
    } else {
        from = readEncoders();
    }
    // Starts as a copy of from, which gives the solver room to write through the iterator; an
    // entry it leaves alone keeps its starting count.
    std::vector<std::int32_t> solution = from;
    const std::array<double, 6> values = pose.values();
    kinematics->inverseKinematics(solution.begin(),
                                  std::vector<double>(values.begin(), values.end()), from);
    return solution;
}

void RemoteArm::hold() {
    Outgoing out;
    out.op = service::op::kHold;
    core_->ask(out);
}

void RemoteArm::motorsOff() {
    Outgoing out;
    out.op = service::op::kMotorsOff;
    core_->ask(out);
}

namespace {

// A calibration or a synchronised move: blocking at the service, ended by
// the caller's cancel check (the service then holds every motor).
void runBlocking(RemoteCore& core, const Outgoing& out,
                 const std::optional<std::chrono::milliseconds>& timeLimit,
                 const std::function<bool()>& cancelCheck,
                 const std::function<void(const Answer&)>& progress) {
    const std::uint64_t id = core.send(out);
    std::optional<Clock::time_point> deadline;
    if (timeLimit) {
        // The service applies the time limit itself and this side waits longer: a limit of 60 s
        // gives up after 70 s, so the service's own error arrives first. Without a limit, the wait
        // lasts as long as the service is alive.
        deadline = Clock::now() + *timeLimit + kAnswerSlack;
    }
    // Never empty, so that await consults CancelScope even when the caller gave no check.
    const std::function<bool()> check = [&cancelCheck] { return cancelCheck && cancelCheck(); };
    Awaited awaited = core.await(id, deadline, check, progress);
    if (awaited.cancelled) {
        // Cancel first, then wait for the request's own end: this returns to the caller after the
        // motors are held. The end's content is not looked at, since the call is reported as
        // cancelled either way.
        core.cancel(0);
        // Its end comes once the service has held the motors.
        core.await(id, Clock::now() + kPromptAnswer, {});
        throw WaitCancelledException();
    }
    if (awaited.answer.result == service::result::kFailed) {
        service::throwWireError(awaited.answer.error);
    }
}

}  // namespace

void RemoteArm::calibrate(const CalibrateOptions& options) {
    Outgoing out;
    out.op = service::op::kCalibrate;
    out.timeLimitMs = service::millisecondsOf(options.timeLimit);
    std::function<void(const Answer&)> progress;
    if (options.progress) {
        // Called from await on the thread that called calibrate, not on a DDS thread. The
        // reference to options holds because runBlocking returns before this method does.
        progress = [&options](const Answer& step) {
            options.progress(step.motor, service::calibrationStepNamed(step.step));
        };
    }
    runBlocking(*core_, out, options.timeLimit, options.cancelCheck, progress);
}

// Blocks until the service reports the end, whatever options.wait says. Of the options, the
// tolerance, the time limit and the cancel check are used.
void RemoteArm::moveSynchronised(const std::vector<std::int32_t>& counts, std::int16_t velocity,
                                 std::uint8_t acceleration, const MoveOptions& options) {
    Outgoing out;
    out.op = service::op::kSynchronised;
    out.counts = counts;
    out.number = velocity;
    out.number2 = acceleration;
    out.tolerance = options.tolerance;
    out.timeLimitMs = service::millisecondsOf(options.timeLimit);
    runBlocking(*core_, out, options.timeLimit, options.cancelCheck, {});
}

void RemoteArm::setSpeedLimit(std::optional<int> motor, std::int16_t speed) {
    Outgoing out;
    out.op = service::op::kSpeedLimit;
    // Without a motor, -1 goes out, which cannot be mistaken for an index because those start at
    // 0.
    out.number = motor.value_or(-1);
    out.number2 = speed;
    core_->ask(out);
}

void RemoteArm::setAccelerationLimit(std::optional<int> motor, std::uint8_t acceleration) {
    Outgoing out;
    out.op = service::op::kAccelerationLimit;
    out.number = motor.value_or(-1);
    out.number2 = acceleration;
    core_->ask(out);
}

// One answer holds both kinds of limit, speeds first. With five motors it has ten values: 0 to 4
// are returned here, and accelerationLimits returns 5 to 9.
std::vector<std::int16_t> RemoteArm::speedLimits() {
    Outgoing out;
    out.op = service::op::kLimits;
    const Answer a = core_->ask(out);
    const std::size_t half = a.values.size() / 2;
    return std::vector<std::int16_t>(a.values.begin(), a.values.begin() + half);
}

std::vector<std::uint8_t> RemoteArm::accelerationLimits() {
    Outgoing out;
    out.op = service::op::kLimits;
    const Answer a = core_->ask(out);
    const std::size_t half = a.values.size() / 2;
    return std::vector<std::uint8_t>(a.values.begin() + half, a.values.end());
}

}  // namespace jorvane::client
