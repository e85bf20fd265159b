/*
 * Runs a PulseAudio server out of a temporary folder and tells sound clients where to find it.
 * launch() writes the server's script, starts the daemon, waits for its socket and then asks it
 * for `pactl info`; started_ turns true when that succeeds, otherwise failure_ holds the reason.
 * The constructor and restartServer() both go through launch(), and stopServer() resets the state
 * it relies on. The folder outlives each server, so the socket path that clients were given stays
 * valid across restarts.
 */
#include "AppDriver/AudioSession.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace penwise::testing {

namespace {

void writeClientConfig(const std::filesystem::path& path) { std::ofstream(path) << "autospawn = no\n"; }

}  // namespace

AudioSession::AudioSession(Microphone microphone) : microphone_(microphone) { launch(); }

void AudioSession::stopServer() {
    // A process held by SIGSTOP does not act on SIGTERM until it is continued, so a paused server
    // is resumed before it is asked to end. The listener goes first because it is a client of the
    // server.
    resumeServer();
    if (pacer_) pacer_->terminate();
    if (daemon_) daemon_->terminate();
    pacer_.reset();
    daemon_.reset();
    started_ = false;
}

void AudioSession::pauseServer() {
    if (!daemon_ || paused_) return;
    daemon_->signal(SIGSTOP);
    paused_ = true;
}

void AudioSession::resumeServer() {
    if (!daemon_ || !paused_) return;
    daemon_->signal(SIGCONT);
    paused_ = false;
}

bool AudioSession::restartServer() {
    stopServer();
    launch();
    return started_;
}

void AudioSession::launch() {
    const auto microphone = microphone_;
    // A relaunch must not keep the reason of an earlier failure. started_ is already false here,
    // from its initial value or from stopServer().
    failure_.clear();
    const auto root = dir_.path();
    const auto runtime = root / "run";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    const auto socket = runtime / "native";
    // The wait below runs pactl once, at the first sight of the socket; a leftover file would make
    // it ask before the new server listens.
    std::error_code ignored;
    std::filesystem::remove(socket, ignored);  // a server that was stopped may leave it behind
    const auto config = root / "server.pa";
    {
        std::ofstream out(config);
        out << "load-module module-null-sink sink_name=speaker rate=48000 channels=2\n";
        if (microphone == Microphone::sine) {
            out << "load-module module-sine sink=speaker frequency=440\n";
            out << "load-module module-remap-source source_name=mic master=speaker.monitor\n";
            out << "set-default-source mic\n";
        } else {
            out << "set-default-source speaker.monitor\n";
        }
        // Last, so that the socket appears once everything above is loaded.
        out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string() << "\n";
    }
    writeClientConfig(root / "client.conf");
    const std::map<std::string, std::string> env{{"HOME", root.string()},
                                                 {"XDG_RUNTIME_DIR", runtime.string()},
                                                 {"XDG_CONFIG_HOME", (root / "config").string()},
                                                 {"PULSE_CLIENTCONFIG", (root / "client.conf").string()},
                                                 {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                                 {"DBUS_SYSTEM_BUS_ADDRESS", "disabled:"}};
    // Staying in the foreground keeps the server itself as the child that daemon_ signals and
    // ends. -n leaves out the default script, and an idle time of -1 keeps the server up while no
    // client is connected.
    daemon_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"pulseaudio", "-n", "-F", config.string(), "--daemonize=no", "--exit-idle-time=-1",
                                 "--use-pid-file=no", "--disallow-exit", "--log-target=stderr"},
        Subprocess::Options{.environment = env, .logFile = (root / "pulseaudio.log").string()});
    if (!daemon_->started()) {
        failure_ = "pulseaudio could not be started (is it installed?): " + daemon_->failure();
        return;
    }
    // The socket appears once the last module is loaded; watch for it rather than polling.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The daemon already runs, so its socket may appear before this watch exists; the loop looks
    // for the file before each poll() and so does not miss it.
    if (watch >= 0) ::inotify_add_watch(watch, runtime.c_str(), IN_CREATE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    std::optional<int> info;  // pactl's exit status once the socket was there
    while (watch >= 0 && std::chrono::steady_clock::now() < deadline && daemon_->running()) {
        if (std::filesystem::exists(socket)) {
            info = pactl({"info"}).first;
            started_ = info == 0;
            break;
        }
        // The wait is cut into half seconds because a daemon that dies need not touch the folder,
        // and nothing else would wake the loop to notice.
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 500) > 0) {
            char events[4096];
            // The descriptor is non-blocking, so this ends once the queue is empty. Events left
            // unread would make the next poll() return at once.
            while (::read(watch, events, sizeof events) > 0) {}
        }
    }
    if (watch >= 0) ::close(watch);
    if (started_ && microphone == Microphone::sine) {
        // A null output renders in blocks of up to two seconds while nothing asks for less, so a
        // recording that starts then would wait that long for its first audio. A quiet listener
        // asking for 20 ms keeps the output, and with it the microphone, ticking in small steps.
        pacer_ = std::make_unique<Subprocess>(
            std::vector<std::string>{"parec", "--server=" + server(), "--device=speaker.monitor", "--latency-msec=20",
                                     "--raw", "/dev/null"},
            Subprocess::Options{.environment = env, .logFile = (root / "pacer.log").string()});
    }
    if (started_) return;
    failure_ = "pulseaudio did not come up";
    // An empty `info` means that pactl was not run, so the message mentions it only when there is
    // an exit status to show.
    if (info) failure_ += " (`pactl info` on its socket gave exit status " + std::to_string(*info) + ")";
    failure_ += ": " + daemon_->failure();
}

AudioSession::~AudioSession() {
    resumeServer();
    if (pacer_) pacer_->terminate();
    if (daemon_) daemon_->terminate();
}

std::string AudioSession::server() const { return "unix:" + (dir_.path() / "run" / "native").string(); }

void AudioSession::useInProcess() const {
    ::setenv("PULSE_SERVER", server().c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (dir_.path() / "client.conf").c_str(), 1);
}

// The folder must exist already: opening the file for writing does not create it.
void AudioSession::useNoServer(const std::string& runtimeDirectory) {
    const auto config = std::filesystem::path(runtimeDirectory) / "client.conf";
    writeClientConfig(config);
    ::setenv("PULSE_SERVER", ("unix:" + (std::filesystem::path(runtimeDirectory) / "nothing-here").string()).c_str(),
             1);
    ::setenv("PULSE_CLIENTCONFIG", config.c_str(), 1);
}

std::pair<int, std::string> AudioSession::pactl(std::vector<std::string> args) const {
    // The server and the client configuration are given explicitly, so this works without
    // useInProcess().
    std::vector<std::string> argv{"pactl", "--server=" + server()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Subprocess::run(argv, {{"PULSE_CLIENTCONFIG", (dir_.path() / "client.conf").string()}});
}

}  // namespace penwise::testing
