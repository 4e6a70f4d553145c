#include "ClientHub.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "LineTap.h"
#include "RosTopics.h"
#include "ServiceMessages.h"
#include "ServiceProtocol.h"
#include "WireSequences.h"
#include "jorvane/arm/Arm.h"
#include "jorvane/arm/CArmControl.h"
#include "jorvane/common/Exception.h"

namespace jorvane::serve {

namespace service = jorvane::service;

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kTakeAtOnce = 32;
constexpr auto kDispatchWait = 100ms;
// Beyond these a client's bytes are dropped: nothing a client sends may
// grow the service without bound.
constexpr std::size_t kMaxClients = 64;
constexpr std::size_t kMaxNameLength = 200;
constexpr std::size_t kMaxLineChunksQueued = 4096;

// A request as the hub keeps it, out of DDS's memory.
struct Job {
    std::uint64_t id = 0;
    std::string op;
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

Job jobOf(const jorvane_service_Request& r) {
    Job job;
    job.id = r.id;
    job.op = r.op != nullptr ? r.op : "";
    job.motors = service::valuesOf<int>(r.motors);
    job.counts = service::valuesOf<std::int32_t>(r.counts);
    job.values = service::valuesOf<double>(r.values);
    job.tolerance = r.tolerance;
    job.timeLimitMs = r.time_limit_ms;
    job.holdAtTimeLimit = r.hold_at_time_limit;
    job.endOnStall = r.end_on_stall;
    job.flag = r.flag;
    job.number = r.number;
    job.number2 = r.number2;
    job.motion = r.motion;
    return job;
}

struct ReplyData {
    std::uint64_t request = 0;
    std::string result;
    std::string outcome;
    service::WireError error;
    std::uint64_t motion = 0;
    std::vector<std::int32_t> values;
    std::int32_t motor = 0;
    std::string step;
};

// A client id names its reply topic: letters, digits and '_' only.
bool isValidClientId(const char* id) {
    if (id == nullptr || *id == '\0') {
        return false;
    }
    std::size_t n = 0;
    for (const char* c = id; *c != '\0'; ++c, ++n) {
        if (n >= 64 || !(std::isalnum(static_cast<unsigned char>(*c)) || *c == '_')) {
            return false;
        }
    }
    return true;
}

void say(const std::string& text) { std::cerr << "jorvane-serve: " << text << std::endl; }

}  // namespace

// --- The client, as the hub knows it -------------------------------------------------

struct Client {
    std::string id;
    std::string name;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool gone = false;
    std::weak_ptr<Client> self;
    bool departed = false;  // under the hub's watchedMutex: no motion of its may start
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    bool wantsSensors = false;  // the dispatcher's
    bool wantsLine = false;
    std::thread thread;
};

// --- The publishing thread ------------------------------------------------------------

// Every write of the hub, on one thread, so that neither the line nor a
// client's request waits for DDS: states (the newest only), answers in
// order, the line's bytes.
class Outbox {
public:
    Outbox(dds_entity_t participant, const std::string& nameSpace,
           std::function<std::string()> movingBy)
        : participant_(participant), nameSpace_(nameSpace), movingBy_(std::move(movingBy)) {
        const auto topic = [&](const dds_topic_descriptor_t& type, const char* name) {
            const std::string full = service::serviceTopicName(nameSpace_, name);
            return checked(dds_create_topic(participant_, &type, full.c_str(), nullptr, nullptr),
                           full);
        };
        state_ = checked(dds_create_writer(participant_,
                                           topic(jorvane_service_State_desc, service::kStateTopic),
                                           service::stateQos().get(), nullptr),
                         "state writer");
        description_ = checked(dds_create_writer(participant_,
                                                 topic(jorvane_service_Description_desc,
                                                       service::kDescriptionTopic),
                                                 service::descriptionQos().get(), nullptr),
                               "description writer");
        line_ =
            checked(dds_create_writer(participant_,
                                      topic(jorvane_service_LineChunk_desc, service::kLineTopic),
                                      service::lineQos().get(), nullptr),
                    "line writer");
    }

    ~Outbox() { stop(); }

    void start() {
        thread_ = std::thread([this] { run(); });
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void describe(const std::string& json) {
        jorvane_service_Description message{const_cast<char*>(json.c_str())};
        checked(dds_write(description_, &message), "description");
    }

    void state(const ArmState& state) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            newest_ = state;
        }
        wake_.notify_one();
    }

    void reply(const std::string& client, ReplyData reply) {
        push(Answer{client, std::move(reply)});
    }

    // After every answer queued so far: the client's topic goes.
    void forget(const std::string& client) { push(Forget{client}); }

    void lineBytes(double seconds, bool sent, const std::vector<std::uint8_t>& bytes,
                   bool complete) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (lineChunks_ >= kMaxLineChunksQueued) {
                return;  // nobody takes them fast enough: a trace may lose chunks
            }
            ++lineChunks_;
            queue_.emplace_back(Chunk{seconds, sent, complete, bytes});
        }
        wake_.notify_one();
    }

private:
    struct Answer {
        std::string client;
        ReplyData reply;
    };
    struct Forget {
        std::string client;
    };
    struct Chunk {
        double seconds;
        bool sent;
        bool complete;
        std::vector<std::uint8_t> bytes;
    };
    using Item = std::variant<Answer, Forget, Chunk>;

    void push(Item item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(item));
        }
        wake_.notify_one();
    }

    void run() {
        for (;;) {
            std::optional<ArmState> state;
            std::deque<Item> items;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || newest_ || !queue_.empty(); });
                if (quit_) {
                    return;
                }
                state.swap(newest_);
                items.swap(queue_);
                lineChunks_ = 0;
            }
            try {
                if (state) {
                    writeState(*state);
                }
                for (Item& item : items) {
                    if (auto* answer = std::get_if<Answer>(&item)) {
                        writeReply(*answer);
                    } else if (auto* forget = std::get_if<Forget>(&item)) {
                        dropWriter(forget->client);
                    } else {
                        writeChunk(std::get<Chunk>(item));
                    }
                }
            } catch (const std::exception& e) {
                if (e.what() != lastError_) {
                    say(e.what());
                    lastError_ = e.what();
                }
            }
        }
    }

    void writeState(const ArmState& s) {
        std::vector<jorvane_service_MotorReading> motors;
        for (const MotorState& m : s.motors) {
            jorvane_service_MotorReading r{};
            r.encoder = m.encoder;
            r.radians = m.radians;
            r.velocity = m.velocity;
            r.status = static_cast<std::uint8_t>(m.status);
            r.has_target = m.target.has_value();
            r.target = m.target.value_or(0);
            r.moving = m.moving;
            r.arrived = m.arrived;
            r.crashed = m.crashed;
            r.off = m.off;
            motors.push_back(r);
        }
        std::vector<std::vector<std::int16_t>> values;
        for (const std::vector<int>& controller : s.sensors) {
            values.emplace_back(controller.begin(), controller.end());
        }
        std::vector<jorvane_service_SensorReadings> sensors;
        for (const std::vector<std::int16_t>& v : values) {
            sensors.push_back({service::sequenceOver<dds_sequence_int16>(v)});
        }
        const std::string movingBy = movingBy_();
        jorvane_service_State message{};
        message.poll = s.sequence;
        message.stamp_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(s.stamp.time_since_epoch()).count();
        message.motors = service::sequenceOver<dds_sequence_jorvane_service_MotorReading>(motors);
        message.sensors =
            service::sequenceOver<dds_sequence_jorvane_service_SensorReadings>(sensors);
        message.pose_valid = s.pose.has_value();
        if (s.pose) {
            std::copy(s.pose->begin(), s.pose->end(), message.pose);
        }
        message.calibrated = s.calibrated;
        message.line_healthy = s.lineHealthy;
        message.last_error = const_cast<char*>(s.lastError.c_str());
        message.moving_by = const_cast<char*>(movingBy.c_str());
        checked(dds_write(state_, &message), "state");
    }

    dds_entity_t writerOf(const std::string& client) {
        auto it = replies_.find(client);
        if (it != replies_.end()) {
            return it->second;
        }
        const std::string name = service::replyTopicName(nameSpace_, client);
        const dds_entity_t topic =
            checked(dds_create_topic(participant_, &jorvane_service_Reply_desc, name.c_str(),
                                     nullptr, nullptr),
                    name);
        const dds_entity_t writer =
            checked(dds_create_writer(participant_, topic, service::replyQos().get(), nullptr),
                    name);
        replies_[client] = writer;
        return writer;
    }

    void writeReply(const Answer& answer) {
        if (forgotten_.count(answer.client) != 0) {
            return;
        }
        const ReplyData& r = answer.reply;
        jorvane_service_Reply message{};
        message.request = r.request;
        message.result = const_cast<char*>(r.result.c_str());
        message.outcome = const_cast<char*>(r.outcome.c_str());
        message.kind = const_cast<char*>(r.error.kind.c_str());
        message.error_number = r.error.number;
        message.message = const_cast<char*>(r.error.message.c_str());
        message.motion = r.motion;
        message.values = service::sequenceOver<dds_sequence_int32>(r.values);
        message.motor = r.motor;
        message.step = const_cast<char*>(r.step.c_str());
        checked(dds_write(writerOf(answer.client), &message), "reply");
    }

    void dropWriter(const std::string& client) {
        forgotten_.insert(client);
        auto it = replies_.find(client);
        if (it == replies_.end()) {
            return;
        }
        const dds_entity_t topic = dds_get_topic(it->second);
        dds_delete(it->second);
        dds_delete(topic);
        replies_.erase(it);
    }

    void writeChunk(const Chunk& chunk) {
        jorvane_service_LineChunk message{};
        message.seconds = chunk.seconds;
        message.sent = chunk.sent;
        message.complete = chunk.complete;
        message.bytes = service::sequenceOver<dds_sequence_uint8>(chunk.bytes);
        checked(dds_write(line_, &message), "line");
    }

    dds_entity_t participant_;
    std::string nameSpace_;
    std::function<std::string()> movingBy_;
    dds_entity_t state_ = 0;
    dds_entity_t description_ = 0;
    dds_entity_t line_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::optional<ArmState> newest_;
    std::deque<Item> queue_;
    std::size_t lineChunks_ = 0;
    std::thread thread_;

    // The publishing thread's.
    std::map<std::string, dds_entity_t> replies_;
    std::set<std::string> forgotten_;
    std::string lastError_;
};

// --- The hub ----------------------------------------------------------------------------

struct ClientHub::Impl {
    Impl(Arm& arm, dds_entity_t participant, Settings settings);

    void start();
    void stop();
    std::string movingBy() const;

    void dispatch();
    void take();
    void arrived(dds_instance_handle_t instance, const jorvane_service_Request& request);
    void clientGone(const std::shared_ptr<Client>& client, const char* why);
    void reap();
    void applyInterests();

    void serve(Client& client);
    void carryOut(Client& client, const Job& job);
    void startMotion(Client& client, const Job& job);
    void cancelMotionsOf(const Client& client, std::uint64_t motion);
    void answerEnded();
    void reply(const Client& client, ReplyData reply) { outbox.reply(client.id, std::move(reply)); }
    void done(const Client& client, const Job& job, std::vector<std::int32_t> values = {}) {
        ReplyData r;
        r.request = job.id;
        r.result = service::result::kDone;
        r.values = std::move(values);
        reply(client, std::move(r));
    }
    void failed(const Client& client, std::uint64_t request, service::WireError error) {
        ReplyData r;
        r.request = request;
        r.result = service::result::kFailed;
        r.error = std::move(error);
        reply(client, std::move(r));
    }
    void refuseUnlessAccepting(const Job& job) const;
    MoveOptions moveOptionsOf(const Job& job) const;
    std::string description() const;

    Arm& arm;
    dds_entity_t participant;
    Settings settings;
    Outbox outbox;
    dds_entity_t requests = 0;
    dds_entity_t waitset = 0;
    dds_entity_t wakeUp = 0;

    std::atomic<bool> quit{false};
    std::thread dispatcher;
    Arm::Subscription subscription;

    // The dispatcher's.
    std::map<dds_instance_handle_t, std::shared_ptr<Client>> clients;
    std::vector<std::shared_ptr<Client>> leaving;
    bool sensorsPolled = false;
    bool warnedFull = false;

    // Motions the clients started, judged by the session; and the clients
    // running a calibration or a synchronised move.
    struct Watched {
        std::shared_ptr<Client> client;
        std::uint64_t request;
        std::uint64_t id;
        Motion motion;
    };
    mutable std::mutex watchedMutex;
    std::vector<Watched> watched;
    std::multiset<std::string> busy;  // names
    std::uint64_t nextMotion = 1;
    std::atomic<std::size_t> clientCount{0};
};

ClientHub::Impl::Impl(Arm& a, dds_entity_t p, Settings s)
    : arm(a),
      participant(p),
      settings(std::move(s)),
      outbox(p, settings.nameSpace, [this] { return movingBy(); }) {
    const std::string name = service::serviceTopicName(settings.nameSpace, service::kRequestTopic);
    const dds_entity_t topic = checked(dds_create_topic(participant, &jorvane_service_Request_desc,
                                                        name.c_str(), nullptr, nullptr),
                                       name);
    requests =
        checked(dds_create_reader(participant, topic, service::requestQos(false).get(), nullptr),
                name);
    waitset = checked(dds_create_waitset(participant), "waitset");
    wakeUp = checked(dds_create_guardcondition(participant), "guard condition");
    checked(dds_waitset_attach(waitset, wakeUp, wakeUp), "waitset attach");
    const dds_entity_t condition =
        checked(dds_create_readcondition(requests, DDS_ANY_STATE), "request condition");
    checked(dds_waitset_attach(waitset, condition, requests), "waitset attach");
}

std::string ClientHub::Impl::description() const {
    service::ServiceDescription d;
    d.name = settings.nameSpace;
    d.line = arm.describe();
    d.configFile = settings.configFile;
    std::ifstream config(settings.configFile, std::ios::binary);
    d.configText.assign(std::istreambuf_iterator<char>(config), std::istreambuf_iterator<char>());
    d.acceptsCommands = settings.acceptCommands;
    d.geometry = arm.geometry();
    d.pollPeriodUs = settings.pollPeriod.count();
    arm.withArm([&](CArmControl& control) {
        const COrvBase& base = control.robotBase();
        for (int i = 0; i < base.motorCount(); ++i) {
            const MotorCalibration& c = base.motor(i).calibration();
            d.calibration.push_back({c.enable, c.order, c.encoderPositionAfter});
        }
        for (int i = 0; i < base.sensorControllerCount(); ++i) {
            const CSctBase& s = base.sensorController(i);
            d.sensors.push_back({s.ctrlID(),
                                 i < static_cast<int>(d.geometry.sensorCounts.size())
                                     ? d.geometry.sensorCounts[static_cast<std::size_t>(i)]
                                     : 0,
                                 s.sens_res()});
        }
        return 0;
    });
    return service::descriptionJson(d);
}

void ClientHub::Impl::start() {
    outbox.start();
    outbox.describe(description());
    if (settings.lineTap != nullptr) {
        settings.lineTap->attach(
            [this](double t, bool sent, const std::vector<std::uint8_t>& bytes, bool complete) {
                outbox.lineBytes(t, sent, bytes, complete);
            });
    }
    subscription = arm.subscribe([this](const ArmState& state) {
        answerEnded();
        outbox.state(state);
    });
    dispatcher = std::thread([this] { dispatch(); });
}

void ClientHub::Impl::stop() {
    if (!dispatcher.joinable()) {
        return;
    }
    quit = true;
    dds_set_guardcondition(wakeUp, true);
    dispatcher.join();
    for (auto& [instance, client] : clients) {
        clientGone(client, "left as the service stops");
    }
    clients.clear();
    reap();
    for (const std::shared_ptr<Client>& client : leaving) {
        client->thread.join();
    }
    leaving.clear();
    if (settings.lineTap != nullptr) {
        settings.lineTap->detach();
    }
    subscription = Arm::Subscription();
    outbox.stop();
}

std::string ClientHub::Impl::movingBy() const {
    std::set<std::string> names;
    {
        std::lock_guard<std::mutex> lock(watchedMutex);
        for (const Watched& w : watched) {
            if (w.motion.outcome() == MotionOutcome::kRunning) {
                names.insert(w.client->name);
            }
        }
        names.insert(busy.begin(), busy.end());
    }
    std::string text;
    for (const std::string& n : names) {
        text += (text.empty() ? "" : ", ") + n;
    }
    return text;
}

// --- Requests in -----------------------------------------------------------------------

void ClientHub::Impl::dispatch() {
    while (!quit) {
        try {
            const dds_return_t ready =
                dds_waitset_wait(waitset, nullptr, 0, DDS_MSECS(kDispatchWait.count()));
            if (ready < 0) {
                throw DdsException("waiting for requests", ready);
            }
            bool woken = false;
            dds_take_guardcondition(wakeUp, &woken);
            take();
            reap();
        } catch (const std::exception& e) {
            say(e.what());
            std::this_thread::sleep_for(kDispatchWait);
        }
    }
}

void ClientHub::Impl::take() {
    void* samples[kTakeAtOnce] = {};
    dds_sample_info_t infos[kTakeAtOnce];
    for (;;) {
        const dds_return_t count = dds_take(requests, samples, infos, kTakeAtOnce, kTakeAtOnce);
        if (count < 0) {
            throw DdsException("taking requests", count);
        }
        for (dds_return_t i = 0; i < count; ++i) {
            const dds_sample_info_t& info = infos[i];
            if (info.valid_data) {
                arrived(info.instance_handle,
                        *static_cast<const jorvane_service_Request*>(samples[i]));
            } else if (info.instance_state != DDS_IST_ALIVE) {
                auto it = clients.find(info.instance_handle);
                if (it != clients.end()) {
                    const std::shared_ptr<Client> client = it->second;
                    clients.erase(it);
                    clientGone(client, "gone");
                }
            }
        }
        if (count > 0) {
            dds_return_loan(requests, samples, count);
        }
        if (count < static_cast<dds_return_t>(kTakeAtOnce)) {
            return;
        }
    }
}

void ClientHub::Impl::arrived(dds_instance_handle_t instance,
                              const jorvane_service_Request& request) {
    if (!isValidClientId(request.client)) {
        return;  // no topic to answer on
    }
    auto it = clients.find(instance);
    if (it == clients.end()) {
        if (clients.size() >= kMaxClients) {
            if (!warnedFull) {
                say("more than " + std::to_string(kMaxClients) + " clients: requests ignored");
                warnedFull = true;
            }
            return;
        }
        auto client = std::make_shared<Client>();
        client->id = request.client;
        client->name = request.name != nullptr && *request.name != '\0'
                           ? std::string(request.name).substr(0, kMaxNameLength)
                           : client->id;
        client->self = client;
        Client* raw = client.get();
        client->thread = std::thread([this, raw] { serve(*raw); });
        it = clients.emplace(instance, std::move(client)).first;
        clientCount = clients.size();
    }
    Client& client = *it->second;
    if (client.id != request.client) {
        return;  // another client's id on this instance: not to be answered
    }
    Job job = jobOf(request);
    try {
        if (job.op == service::op::kCancel) {
            refuseUnlessAccepting(job);
            // Ends the client's calibration or its wait for the line, then
            // holds its motions: nothing of it waits behind its own requests.
            client.cancel = true;
            cancelMotionsOf(client, job.motion);
            done(client, job);
        } else if (job.op == service::op::kHold) {
            refuseUnlessAccepting(job);
            arm.hold();
            done(client, job);
        } else if (job.op == service::op::kWatch) {
            client.wantsSensors = job.flag;
            client.wantsLine = job.number2 != 0;
            applyInterests();
            done(client, job);
        } else {
            std::lock_guard<std::mutex> lock(client.mutex);
            client.jobs.push_back(std::move(job));
            client.wake.notify_all();
        }
    } catch (...) {
        failed(client, job.id, service::currentWireError());
    }
}

void ClientHub::Impl::clientGone(const std::shared_ptr<Client>& client, const char* why) {
    client->cancel = true;
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(watchedMutex);
        client->departed = true;
        held = std::any_of(watched.begin(), watched.end(), [&](const Watched& w) {
            return w.client == client && w.motion.outcome() == MotionOutcome::kRunning;
        });
        held = held || busy.count(client->name) != 0;
    }
    try {
        cancelMotionsOf(*client, 0);
    } catch (const std::exception& e) {
        say("holding what " + client->name + " started failed: " + e.what());
    }
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        client->gone = true;
        client->jobs.clear();
    }
    client->wake.notify_all();
    client->wantsSensors = false;
    client->wantsLine = false;
    applyInterests();
    outbox.forget(client->id);
    leaving.push_back(client);
    clientCount = clients.size();
    if (held) {
        say("client " + client->name + " " + why + ": what it started was told to hold");
    }
}

void ClientHub::Impl::reap() {
    for (auto it = leaving.begin(); it != leaving.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = leaving.erase(it);
        } else {
            ++it;
        }
    }
}

void ClientHub::Impl::applyInterests() {
    bool sensors = false;
    bool line = false;
    for (const auto& [instance, client] : clients) {
        sensors = sensors || client->wantsSensors;
        line = line || client->wantsLine;
    }
    if (settings.lineTap != nullptr) {
        settings.lineTap->setActive(line);
    }
    if (sensors != sensorsPolled && arm.polling()) {
        arm.startPolling(settings.pollPeriod, sensors);
        sensorsPolled = sensors;
    }
}

// --- Each client's thread -----------------------------------------------------------------

void ClientHub::Impl::serve(Client& client) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(client.mutex);
            client.wake.wait(lock, [&] { return client.gone || !client.jobs.empty(); });
            if (client.gone) {
                break;
            }
            job = std::move(client.jobs.front());
            client.jobs.pop_front();
        }
        client.cancel = false;
        const CancelScope scope([&client] { return client.cancel.load(); });
        try {
            carryOut(client, job);
        } catch (...) {
            failed(client, job.id, service::currentWireError());
        }
    }
    client.finished = true;
}

void ClientHub::Impl::refuseUnlessAccepting(const Job& job) const {
    if (!settings.acceptCommands && service::changesTheArm(job.op)) {
        throw service::ServiceRefusedException(
            "the service '" + settings.nameSpace + "' takes no commands (" + job.op +
            " refused): it was started without --accept-commands");
    }
}

MoveOptions ClientHub::Impl::moveOptionsOf(const Job& job) const {
    MoveOptions options;
    options.wait = false;
    options.tolerance = job.tolerance;
    options.timeLimit = service::timeLimitOf(job.timeLimitMs);
    options.holdAtTimeLimit = job.holdAtTimeLimit;
    options.endOnStall = job.endOnStall;
    return options;
}

void ClientHub::Impl::carryOut(Client& client, const Job& job) {
    namespace op = service::op;
    refuseUnlessAccepting(job);
    const auto optionalMotor = [](std::int32_t n) {
        return n < 0 ? std::nullopt : std::optional<int>(n);
    };
    if (job.op == op::kMove || job.op == op::kMoveTo || job.op == op::kGripper) {
        startMotion(client, job);
    } else if (job.op == op::kCalibrate || job.op == op::kSynchronised) {
        {
            std::lock_guard<std::mutex> lock(watchedMutex);
            busy.insert(client.name);
        }
        struct NotBusy {
            Impl& hub;
            const std::string& name;
            ~NotBusy() {
                std::lock_guard<std::mutex> lock(hub.watchedMutex);
                hub.busy.erase(hub.busy.find(name));
            }
        } notBusy{*this, client.name};
        const auto cancelled = [&client] { return client.cancel.load(); };
        if (job.op == op::kCalibrate) {
            CalibrateOptions options;
            options.timeLimit = service::timeLimitOf(job.timeLimitMs);
            options.cancelCheck = cancelled;
            options.progress = [&](int motor, CArmControl::CalibrationStep step) {
                ReplyData r;
                r.request = job.id;
                r.result = service::result::kProgress;
                r.motor = motor;
                r.step = service::calibrationStepName(step);
                reply(client, std::move(r));
            };
            arm.calibrate(options);
        } else {
            MoveOptions options;
            options.tolerance = job.tolerance;
            options.timeLimit = service::timeLimitOf(job.timeLimitMs);
            options.cancelCheck = cancelled;
            arm.moveSynchronised(job.counts, static_cast<std::int16_t>(job.number),
                                 static_cast<std::uint8_t>(job.number2), options);
        }
        done(client, job);
    } else if (job.op == op::kMotorsOff) {
        arm.motorsOff();
        done(client, job);
    } else if (job.op == op::kSpeedLimit) {
        arm.setSpeedLimit(optionalMotor(job.number), static_cast<std::int16_t>(job.number2));
        done(client, job);
    } else if (job.op == op::kAccelerationLimit) {
        arm.setAccelerationLimit(optionalMotor(job.number), static_cast<std::uint8_t>(job.number2));
        done(client, job);
    } else if (job.op == op::kLimits) {
        std::vector<std::int32_t> values;
        for (std::int16_t v : arm.speedLimits()) {
            values.push_back(v);
        }
        for (std::uint8_t v : arm.accelerationLimits()) {
            values.push_back(v);
        }
        done(client, job, values);
    } else if (job.op == op::kSensors) {
        const std::vector<std::int16_t> readings = arm.readSensors(job.number);
        done(client, job, std::vector<std::int32_t>(readings.begin(), readings.end()));
    } else {
        failed(client, job.id,
               {service::kKindUnknownOperation, 0,
                "the service does not know the operation '" + job.op + "'"});
    }
}

void ClientHub::Impl::startMotion(Client& client, const Job& job) {
    namespace op = service::op;
    const MoveOptions options = moveOptionsOf(job);
    Motion motion;
    if (job.op == op::kMove) {
        motion = arm.moveMotors(job.motors, job.counts, options);
    } else if (job.op == op::kMoveTo) {
        if (job.values.size() != 6) {
            throw std::invalid_argument("a pose has 6 values, not " +
                                        std::to_string(job.values.size()));
        }
        std::array<double, 6> pose{};
        std::copy(job.values.begin(), job.values.end(), pose.begin());
        motion = arm.moveTo(Pose::of(pose), options);
    } else {
        motion = arm.moveGripper(job.flag, options);
    }
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(watchedMutex);
        if (!client.departed) {
            id = nextMotion++;
            watched.push_back({client.self.lock(), job.id, id, motion});
        }
    }
    if (id == 0) {
        // Gone while the motion started: nothing goes on for nobody.
        motion.cancel();
        throw WaitCancelledException();
    }
    ReplyData accepted;
    accepted.request = job.id;
    accepted.result = service::result::kAccepted;
    accepted.motion = id;
    // The motors, then their targets.
    accepted.values.assign(motion.motors().begin(), motion.motors().end());
    accepted.values.insert(accepted.values.end(), motion.targets().begin(), motion.targets().end());
    reply(client, std::move(accepted));
    answerEnded();
}

void ClientHub::Impl::cancelMotionsOf(const Client& client, std::uint64_t motion) {
    std::vector<Motion> toCancel;
    {
        std::lock_guard<std::mutex> lock(watchedMutex);
        for (const Watched& w : watched) {
            if (w.client.get() == &client && (motion == 0 || w.id == motion)) {
                toCancel.push_back(w.motion);
            }
        }
    }
    for (const Motion& m : toCancel) {
        m.cancel();
    }
    answerEnded();
}

void ClientHub::Impl::answerEnded() {
    std::vector<Watched> ended;
    {
        std::lock_guard<std::mutex> lock(watchedMutex);
        for (auto it = watched.begin(); it != watched.end();) {
            if (it->motion.outcome() == MotionOutcome::kRunning) {
                ++it;
                continue;
            }
            ended.push_back(std::move(*it));
            it = watched.erase(it);
        }
    }
    for (const Watched& w : ended) {
        ReplyData r;
        r.request = w.request;
        r.result = service::result::kEnded;
        r.motion = w.id;
        r.outcome = outcomeName(w.motion.outcome());
        try {
            w.motion.throwIfFailed();
        } catch (...) {
            r.error = service::currentWireError();
        }
        if (r.error.message.empty()) {
            r.error.message = w.motion.reason();
        }
        reply(*w.client, std::move(r));
    }
}

// --- ClientHub --------------------------------------------------------------------------------

ClientHub::ClientHub(Arm& arm, dds_entity_t participant, Settings settings)
    : impl_(std::make_unique<Impl>(arm, participant, std::move(settings))) {}

ClientHub::~ClientHub() { stop(); }

void ClientHub::start() { impl_->start(); }

void ClientHub::stop() { impl_->stop(); }

std::string ClientHub::movingBy() const { return impl_->movingBy(); }

std::size_t ClientHub::clientCount() const { return impl_->clientCount.load(); }

}  // namespace jorvane::serve
