/*
 * Gives the node's tests an isolated DDS domain, child processes, a virtual arm and a client that
 * records what the node publishes. A LoopbackDomain comes first, because it sets the environment
 * that participants and child processes read; startNode and startSimProcess then put their logs
 * and links in its directory. In NodeClient a DDS thread copies incoming samples into vectors
 * under a mutex, while the test thread polls those vectors through eventually and writes commands.
 * The sample configuration is also parsed here independently, so that expected angles don't depend
 * on the node's own conversion.
 */
#include "ServeTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "RosMessages.h"
#include "sim/ConfigSetup.h"

namespace servetest {

namespace {

// Test domains: clear of 0 (what a developer's own ROS 2 uses) and below 233,
// beyond which RTPS port numbers pass 65535.
constexpr int kFirstTestDomain = 100;
// RTPS derives its ports from 7400 + 250 * domain: 232 gives 65400, which still fits in 16 bits,
// while 233 gives 65650.
constexpr int kLastTestDomain = 232;

// The index limit also bounds how many ports are probed on the one listed peer, since without
// multicast the participants find each other only by trying those ports in turn.
std::string cycloneConfig() {
    // Unicast discovery to the loopback address: participant indices up to
    // 40 cover a fleet with restarts and the tests' own clients.
    return R"(<CycloneDDS><Domain id="any">
  <General>
    <Interfaces><NetworkInterface name="lo"/></Interfaces>
    <AllowMulticast>false</AllowMulticast>
  </General>
  <Discovery>
    <ParticipantIndex>auto</ParticipantIndex>
    <MaxAutoParticipantIndex>40</MaxAutoParticipantIndex>
    <Peers><Peer address="127.0.0.1"/></Peers>
  </Discovery>
</Domain></CycloneDDS>
)";
}

}  // namespace

// --- LoopbackDomain ------------------------------------------------------------

LoopbackDomain::LoopbackDomain() {
    // Start from a place that depends on the process, so that parallel tests
    // rarely contend for the same lock.
    const int span = kLastTestDomain - kFirstTestDomain + 1;
    // The span is 133 IDs. Process 1000 starts at 1000 % 133 = 69, so it tries domain 169 first,
    // goes up to 232 and then wraps round to 100, visiting each ID at most once.
    const int start = static_cast<int>(::getpid()) % span;
    for (int k = 0; k < span && id_ < 0; ++k) {
        const int candidate = kFirstTestDomain + (start + k) % span;
        const std::string lock = "/tmp/jorvane-dds-domain-" + std::to_string(candidate) + ".lock";
        // O_CLOEXEC keeps the descriptor out of the programs started later; a child that inherited
        // it would hold the domain's lock even after this process had ended.
        const int fd = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0) {
            continue;
        }
        // LOCK_NB makes a taken ID fail at once, so the loop moves on instead of waiting for the
        // other test. The kernel drops the lock when its holder dies, so a lock file left by a
        // crashed test doesn't block the ID.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            id_ = candidate;
            lockFd_ = fd;
        } else {
            ::close(fd);
        }
    }
    if (id_ < 0) {
        throw std::runtime_error("no free DDS test domain");
    }
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/jorvane-serve-test-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    directory_ = dir;
    const std::string file = directory_ + "/cyclonedds.xml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the environment variable points to it.
    std::ofstream(file) << cycloneConfig();
    ::setenv("CYCLONEDDS_URI", ("file://" + file).c_str(), 1);
}

LoopbackDomain::~LoopbackDomain() {
    // Only the configuration file is removed here. The lock file stays, because the lock and not
    // the file's existence marks an ID as taken; deleting it would let two processes lock
    // different files under the same path.
    std::remove((directory_ + "/cyclonedds.xml").c_str());
    ::close(lockFd_);
}

// --- ChildProcess --------------------------------------------------------------

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& outputFile)
    : outputFile_(outputFile) {
    // execv wants mutable char pointers, so the arguments are copied. The pointers are collected
    // only once the copy is complete, as they point into its strings and would dangle if it were
    // changed afterwards.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    for (std::string& a : copy) {
        argv.push_back(a.data());
    }
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    // Everything that allocates is done before the fork: in a process with several threads, the
    // child may call only async-signal-safe functions until it runs execv.
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // O_TRUNC discards the output of an earlier child with the same file, so output() after a
        // restart under the same name shows the new run only.
        const int out = ::open(outputFile.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // Reached in the parent only, since the child either becomes the program or leaves through
    // _exit. A program that could not be started therefore shows up as exit code 127, not as an
    // exception from this constructor.
    exit_ = jorvane_test::ChildExit(pid);
}

// SIGKILL can't be caught or ignored, so a child that hangs in its own shutdown doesn't hold up
// the test.
ChildProcess::~ChildProcess() { exit_.signalAndWait(SIGKILL, 10s); }

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    return exit_.waitFor(limit);
}

int ChildProcess::terminate(int signal, std::chrono::milliseconds limit) {
    return exit_.signalAndWait(signal, limit);
}

bool ChildProcess::running() { return !exit_.ended(); }

// Reads the file afresh on each call, so it can be used while the child still runs and then
// returns what has been written so far.
std::string ChildProcess::output() const {
    std::ifstream in(outputFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<ChildProcess> startNode(const LoopbackDomain& domain, const std::string& name,
                                        const std::string& device,
                                        const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--device",     device,     "--config",
                                     sampleConfig(), "--domain", std::to_string(domain.id()),
                                     "--name",       name};
    // The extra options go after the fixed ones, so a test can add to the command line without
    // repeating device, configuration, domain and name.
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(JORVANE_SERVE_PATH, args,
                                          domain.directory() + "/" + name + ".log");
}

std::unique_ptr<SimProcess> startSimProcess(const LoopbackDomain& domain, const std::string& name,
                                            double timeFactor, std::string& link) {
    // The path is handed back through link, so that the caller can pass it to startNode as the
    // device.
    link = domain.directory() + "/" + name + ".tty";
    auto sim =
        std::make_unique<SimProcess>(ORVANE_SIM_PATH,
                                     std::vector<std::string>{"--config", sampleConfig(), "--link",
                                                              link, "--time-factor",
                                                              std::to_string(timeFactor), "--pace"},
                                     domain.directory() + "/" + name + ".sim.log");
    // Returning only after this wait lets the caller start a node on the link straight away.
    sim->waitForDevice();
    return sim;
}

// --- The virtual arm -----------------------------------------------------------

std::string sampleConfig() { return std::string(JORVANE_SAMPLE_CONFIG_DIR) + "/orvane5W.cfg"; }

std::unique_ptr<orvsim::VirtualArm> startSampleArm(double timeFactor) {
    orvsim::Setup setup;
    orvsim::applyConfig(sampleConfig(), setup);
    // Set after applyConfig, so the caller's factor holds whatever the configuration put into the
    // setup.
    setup.timeFactor = timeFactor;
    // Answers at the line's byte rate: the node polls as often as on a cable.
    setup.linePacing = true;
    auto arm = std::make_unique<orvsim::VirtualArm>(setup);
    arm->start();
    return arm;
}

// The angle falls as the encoder rises when rotationDirection is 1. With 1000 encoders per cycle
// and both offsets 0, encoder 250 gives -250 * 2 pi / 1000, about -1.571 radians; with direction
// -1 it gives +1.571. encodersPerCycle must not be 0, which is its value until the configuration
// has been read.
double SampleJoint::angle(std::int32_t encoder) const {
    return angleOffset - (encoder - encoderOffset) * 6.283185307179586 /
                             (static_cast<double>(encodersPerCycle) * rotationDirection);
}

// The inverse of angle(). Multiplying by rotationDirection stands in for dividing by it, which
// holds only because it is 1 or -1. With 1000 encoders per cycle and zero offsets, -1.571 radians
// comes back as encoder 250 after rounding.
std::int32_t SampleJoint::encoder(double angle) const {
    return static_cast<std::int32_t>(std::lround((angleOffset - angle) * encodersPerCycle *
                                                     rotationDirection / 6.283185307179586 +
                                                 encoderOffset));
}

// Reads the file line by line, with the current section as its only state. Joints come out in the
// order of their motor sections, and a key that is absent leaves the default of its SampleJoint
// field.
std::vector<SampleJoint> sampleJoints() {
    std::ifstream in(sampleConfig());
    std::vector<SampleJoint> joints;
    std::string line;
    bool inInit = false;
    // Takes the text between the first and the last quotation mark, so a line such as angleRange
    // "90" yields 90.
    const auto value = [](const std::string& l) {
        const auto open = l.find('"');
        return l.substr(open + 1, l.rfind('"') - open - 1);
    };
    constexpr double kRadiansPerDegree = 3.141592653589793 / 180.0;
    while (std::getline(in, line)) {
        // rfind with position 0 tests only the start of the line. A motor header adds a joint and
        // leaves inInit alone; the next header starting with a single bracketed name decides
        // whether the following keys count.
        if (line.rfind("[MOT[", 0) == 0) {
            joints.emplace_back();
        } else if (line.rfind('[', 0) == 0) {
            // An [INIT] section ahead of the first motor is ignored, because there is no joint yet
            // for joints.back() to return. Any other section header ends the reading of keys.
            inInit = line.rfind("[INIT]", 0) == 0 && !joints.empty();
        } else if (inInit) {
            SampleJoint& j = joints.back();
            const std::string key = line.substr(0, line.find(' '));
            if (key == "encodersPerCycle") {
                j.encodersPerCycle = std::stoi(value(line));
            } else if (key == "encoderOffset") {
                j.encoderOffset = std::stoi(value(line));
            } else if (key == "rotationDirection") {
                // Every value other than DIR_POSITIVE counts as the negative direction.
                j.rotationDirection = value(line) == "DIR_POSITIVE" ? 1 : -1;
            } else if (key == "angleOffset") {
                // The file gives angles in degrees and SampleJoint keeps radians, so 90 is stored
                // as about 1.571.
                j.angleOffset = std::stod(value(line)) * kRadiansPerDegree;
            } else if (key == "angleRange") {
                j.angleRange = std::stod(value(line)) * kRadiansPerDegree;
            }
        }
    }
    return joints;
}

// The empty check comes first, because a log entry may hold no request bytes and request[0] would
// then be out of range.
bool isMotorCommand(const orvsim::LogEntry& entry) {
    return !entry.request.empty() && entry.request[0] == 'C';
}

std::size_t motorCommands(const std::vector<orvsim::LogEntry>& log) {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), isMotorCommand));
}

// Frames carry the slave ID and not the motor's index, so the index is translated first. The log
// is searched from its start, so a hold from an earlier motion is found before a later one.
std::optional<Clock::time_point> firstHold(const orvsim::VirtualArm& sim, int motor) {
    constexpr std::uint8_t kHoldFlag = 8;  // a 'C' frame's flag that freezes a motor
    const std::uint8_t slave = sim.motor(motor).slaveId;
    for (const orvsim::LogEntry& e : sim.log()) {
        if (isMotorCommand(e) && e.request[1] == slave && e.request[2] == kHoldFlag) {
            return e.time;
        }
    }
    return std::nullopt;
}

std::vector<std::vector<std::int16_t>> loggedPositions(const std::vector<orvsim::LogEntry>& log) {
    std::vector<std::vector<std::int16_t>> all;
    for (const orvsim::LogEntry& e : log) {
        // Keeps only requests for all positions that were answered and have an empty why.
        if (e.request.size() < 2 || e.request[0] != 'N' || e.request[1] != 0x03 || !e.answered ||
            !e.why.empty()) {
            continue;
        }
        // 'n', then one big-endian 16-bit position per motor, then the CRC.
        std::vector<std::int16_t> positions;
        // The loop skips the leading letter and stops before the two CRC bytes. For five motors
        // the answer has 1 + 10 + 2 = 13 bytes, so i takes 1, 3, 5, 7 and 9.
        for (std::size_t i = 1; i + 1 < e.answer.size() - 2; i += 2) {
            // The cast to 16 bits restores the sign: bytes 0xFF and 0x38 form 65336, which becomes
            // -200.
            positions.push_back(static_cast<std::int16_t>(e.answer[i] << 8 | e.answer[i + 1]));
        }
        all.push_back(positions);
    }
    return all;
}

// --- NodeClient ----------------------------------------------------------------

NodeClient::NodeClient(int domain, const std::string& nameSpace) : participant_(domain) {
    using jorvane::serve::checked;
    using jorvane::serve::ddsTopicName;
    using jorvane::serve::rosDefaultQos;
    const dds_entity_t p = participant_.get();
    // The listener carries this object's address, which is how the static onData finds its way
    // back to the instance. That is also why a NodeClient can't be copied.
    dds_listener_t* listener = dds_create_listener(this);
    dds_lset_data_available(listener, &NodeClient::onData);
    const auto makeReader = [&](const dds_topic_descriptor_t& type, const char* topic) {
        const std::string name = ddsTopicName(nameSpace, topic);
        const dds_entity_t t =
            checked(dds_create_topic(p, &type, name.c_str(), nullptr, nullptr), name);
        return checked(dds_create_reader(p, t, rosDefaultQos(false).get(), listener), name);
    };
    const auto makeWriter = [&](const dds_topic_descriptor_t& type, const char* topic) {
        const std::string name = ddsTopicName(nameSpace, topic);
        const dds_entity_t t =
            checked(dds_create_topic(p, &type, name.c_str(), nullptr, nullptr), name);
        return checked(dds_create_writer(p, t, rosDefaultQos(true).get(), nullptr), name);
    };
    jointStates_ =
        makeReader(sensor_msgs_msg_dds__JointState__desc, jorvane::serve::kJointStatesTopic);
    toolPose_ =
        makeReader(geometry_msgs_msg_dds__PoseStamped__desc, jorvane::serve::kToolPoseTopic);
    status_ = makeReader(std_msgs_msg_dds__String__desc, jorvane::serve::kStatusTopic);
    // Each reader took its own copy of the listener settings when it was created, so the listener
    // object is no longer needed.
    dds_delete_listener(listener);
    jointTarget_ =
        makeWriter(sensor_msgs_msg_dds__JointState__desc, jorvane::serve::kJointTargetTopic);
    poseTarget_ =
        makeWriter(geometry_msgs_msg_dds__PoseStamped__desc, jorvane::serve::kPoseTargetTopic);
    gripper_ = makeWriter(std_msgs_msg_dds__Bool__desc, jorvane::serve::kGripperTopic);
    stop_ = makeWriter(std_msgs_msg_dds__Empty__desc, jorvane::serve::kStopTopic);
    calibrate_ = makeWriter(std_msgs_msg_dds__Empty__desc, jorvane::serve::kCalibrateTopic);
}

// The members are destroyed in reverse order, so the sample vectors and the mutex go before
// participant_ closes the readers. A callback in between would use them after their end, hence the
// detaching first.
NodeClient::~NodeClient() {
    // Listeners must not run into a half-destroyed object.
    dds_set_listener(jointStates_, nullptr);
    dds_set_listener(toolPose_, nullptr);
    dds_set_listener(status_, nullptr);
}

void NodeClient::onData(dds_entity_t reader, void* self) {
    static_cast<NodeClient*>(self)->take(reader);
}

// Runs on a DDS thread. It copies what the tests need out of the loaned samples and gives the loan
// back, so nothing stored points into DDS memory.
void NodeClient::take(dds_entity_t reader) {
    constexpr std::uint32_t kAtOnce = 32;
    // Null pointers ask dds_take to lend its own buffers instead of filling ours.
    void* samples[kAtOnce] = {};
    dds_sample_info_t infos[kAtOnce];
    const dds_return_t n = dds_take(reader, samples, infos, kAtOnce, kAtOnce);
    // One arrival time is used for the whole batch, taken before the lock so that waiting for a
    // test thread doesn't add to it.
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    for (dds_return_t i = 0; i < n; ++i) {
        // Such an entry reports a change of instance state, for example a writer that has gone,
        // and its data fields must not be read.
        if (!infos[i].valid_data) {
            continue;
        }
        if (reader == jointStates_) {
            const auto& m = *static_cast<const sensor_msgs_msg_dds__JointState_*>(samples[i]);
            JointStateSample s;
            s.received = now;
            s.sec = m.header.stamp.sec;
            s.nanosec = m.header.stamp.nanosec;
            for (std::uint32_t k = 0; k < m.name._length; ++k) {
                s.names.emplace_back(m.name._buffer[k]);
            }
            s.positions.assign(m.position._buffer, m.position._buffer + m.position._length);
            s.velocities.assign(m.velocity._buffer, m.velocity._buffer + m.velocity._length);
            jointSamples_.push_back(std::move(s));
        } else if (reader == toolPose_) {
            const auto& m = *static_cast<const geometry_msgs_msg_dds__PoseStamped_*>(samples[i]);
            PoseSample s;
            s.received = now;
            s.frameId = m.header.frame_id;
            s.x = m.pose.position.x;
            s.y = m.pose.position.y;
            s.z = m.pose.position.z;
            s.qx = m.pose.orientation.x;
            s.qy = m.pose.orientation.y;
            s.qz = m.pose.orientation.z;
            s.qw = m.pose.orientation.w;
            poseSamples_.push_back(s);
        } else if (reader == status_) {
            const auto& m = *static_cast<const std_msgs_msg_dds__String_*>(samples[i]);
            // With exceptions turned off, malformed text becomes a discarded value instead of an
            // exception thrown through the DDS callback. The searches over statuses_ skip such
            // values.
            statuses_.push_back(nlohmann::json::parse(m.data, nullptr, false));
        }
    }
    // On an error n is negative: the loop above did not run and there is no loan to return.
    if (n > 0) {
        dds_return_loan(reader, samples, n);
    }
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        // The condition is tested before the clock, so it is tried at least once even with a limit
        // of 0, and once more after the last sleep. A condition that takes long can push the
        // return past the limit.
        if (condition()) {
            return true;
        }
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
}

bool NodeClient::waitForJointStates(
    const std::function<bool(const std::vector<JointStateSample>&)>& condition,
    std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            // The lock is held while the caller's condition runs. The condition must not call
            // jointStates(), clear() or another method that locks mutex_, as that mutex is not
            // recursive and the test would deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            return condition(jointSamples_);
        },
        limit);
}

bool NodeClient::waitForPose(std::chrono::milliseconds limit, PoseSample& pose) {
    return eventually(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            if (poseSamples_.empty()) {
                return false;
            }
            // Takes the newest pose received, which may have come before this call; clear()
            // beforehand makes it wait for a fresh one.
            pose = poseSamples_.back();
            return true;
        },
        limit);
}

std::optional<nlohmann::json> NodeClient::waitForStatus(
    const std::function<bool(const nlohmann::json&)>& condition, std::chrono::milliseconds limit) {
    std::optional<nlohmann::json> found;
    eventually(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            // Searches from the oldest message, including those that arrived before the call. A
            // test that repeats a command under the same id has to call clear() first or it may
            // find the earlier reply.
            for (const nlohmann::json& s : statuses_) {
                if (!s.is_discarded() && condition(s)) {
                    found = s;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

std::optional<nlohmann::json> NodeClient::waitForAnswer(const std::string& command,
                                                        const std::string& id,
                                                        const std::string& result,
                                                        std::chrono::milliseconds limit) {
    return waitForStatus(
        [&](const nlohmann::json& s) {
            // Status messages without an answer are passed over before the fields are compared.
            if (!s.contains("answer")) {
                return false;
            }
            const nlohmann::json& a = s["answer"];
            return a["command"] == command && (id.empty() || a["id"] == id) &&
                   a["result"] == result;
        },
        limit);
}

// Returns at once with what has arrived, in order of arrival, whatever the result of each answer.
// This lets a test count the replies to one command.
std::vector<nlohmann::json> NodeClient::answers(const std::string& command, const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& s : statuses_) {
        if (!s.is_discarded() && s.contains("answer") && s["answer"]["command"] == command &&
            (id.empty() || s["answer"]["id"] == id)) {
            found.push_back(s["answer"]);
        }
    }
    return found;
}

// Discovery runs in the background, so a writer exists for a while before it has matched a reader.
// The count is the current one, so a reader that has gone away no longer satisfies the wait.
bool NodeClient::waitForCommandReaders(std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            for (dds_entity_t w : {jointTarget_, poseTarget_, gripper_, stop_, calibrate_}) {
                dds_publication_matched_status_t status{};
                if (dds_get_publication_matched_status(w, &status) != DDS_RETCODE_OK ||
                    status.current_count == 0) {
                    return false;
                }
            }
            return true;
        },
        limit);
}

// Returns a copy, so the caller can go through it without the lock while new samples arrive.
std::vector<JointStateSample> NodeClient::jointStates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jointSamples_;
}

void NodeClient::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    jointSamples_.clear();
    poseSamples_.clear();
    statuses_.clear();
}

std::uint32_t NodeClient::aliveWriters() {
    // Zeroed first, so that a failed query reads as no live writer.
    dds_liveliness_changed_status_t status{};
    dds_get_liveliness_changed_status(jointStates_, &status);
    return status.alive_count;
}

namespace {

// The send methods leave the nanoseconds at 0, so a stamp with second 7 has the id "7.000000000".
std::string idOf(std::int32_t n) { return std::to_string(n) + ".000000000"; }

}  // namespace

std::string NodeClient::sendJointTarget(std::int32_t n, const std::vector<std::string>& names,
                                        const std::vector<double>& positions) {
    std::vector<char*> nameTexts;
    for (const std::string& name : names) {
        // The message struct wants mutable pointers, but dds_write only reads the sample. The
        // pointers borrow from names, which outlives the call, so nothing is copied or freed here.
        nameTexts.push_back(const_cast<char*>(name.c_str()));
    }
    sensor_msgs_msg_dds__JointState_ m{};
    m.header.stamp.sec = n;
    m.header.frame_id = const_cast<char*>("");
    // Names and positions get their lengths independently, so a test can send lists that don't
    // match. Velocities stay empty.
    m.name._length = m.name._maximum = static_cast<std::uint32_t>(nameTexts.size());
    m.name._buffer = nameTexts.data();
    m.position._length = m.position._maximum = static_cast<std::uint32_t>(positions.size());
    m.position._buffer = const_cast<double*>(positions.data());
    if (dds_write(jointTarget_, &m) != DDS_RETCODE_OK) {
        throw std::runtime_error("joint target not written");
    }
    return idOf(n);
}

std::string NodeClient::sendPoseTarget(std::int32_t n, double x, double y, double z, double qx,
                                       double qy, double qz, double qw) {
    geometry_msgs_msg_dds__PoseStamped_ m{};
    m.header.stamp.sec = n;
    m.header.frame_id = const_cast<char*>("");
    m.pose.position = {x, y, z};
    // The order is x, y, z, w, with the scalar part last, as in the parameters.
    m.pose.orientation = {qx, qy, qz, qw};
    if (dds_write(poseTarget_, &m) != DDS_RETCODE_OK) {
        throw std::runtime_error("pose target not written");
    }
    return idOf(n);
}

void NodeClient::sendGripper(bool close) {
    std_msgs_msg_dds__Bool_ m{close};
    if (dds_write(gripper_, &m) != DDS_RETCODE_OK) {
        throw std::runtime_error("gripper command not written");
    }
}

void NodeClient::sendStop() {
    std_msgs_msg_dds__Empty_ m{0};
    if (dds_write(stop_, &m) != DDS_RETCODE_OK) {
        throw std::runtime_error("stop not written");
    }
}

void NodeClient::sendCalibrate() {
    std_msgs_msg_dds__Empty_ m{0};
    if (dds_write(calibrate_, &m) != DDS_RETCODE_OK) {
        throw std::runtime_error("calibrate not written");
    }
}

}  // namespace servetest
