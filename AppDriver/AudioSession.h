#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AppDriver/Subprocess.h"
#include "AppDriver/TempDir.h"

// In a test: fails in CI (CI=true), skips elsewhere, when the sound server did not start.
#define PENWISE_REQUIRE_AUDIO(session)                                          \
    do {                                                                        \
        if (!(session).started()) PENWISE_SESSION_MISSING((session).failure()); \
    } while (false)

namespace penwise::testing {

// A private PulseAudio server for one test process: no sound card, a null output and, as the
// default input, a 440 Hz sine played into that output and taken from its monitor through a
// remapped source named "mic" (about 50 ms chunks, kept so by a listener on the output that asks
// for 20 ms; in the first two seconds of a session the first chunk may still take that long). With `monitorOnly` there is no input at all
// but the output's monitor. The server listens on a socket in a private runtime folder;
// `useInProcess()` points this process's sound clients at it.
class AudioSession {
public:
    enum class Microphone { sine, monitorOnly };

    explicit AudioSession(Microphone microphone = Microphone::sine);
    ~AudioSession();

    bool started() const { return started_; }
    const std::string& failure() const { return failure_; }
    // "unix:<socket>"
    std::string server() const;
    // Sets PULSE_SERVER (and a client configuration that never starts a server) for this process.
    void useInProcess() const;
    // Runs pactl against this server: its exit status and output.
    std::pair<int, std::string> pactl(std::vector<std::string> args) const;

    // Stops the server (its clients see the connection end); the socket path stays the same.
    void stopServer();
    // Starts it again as it was first set up, at the same socket; whether it came up.
    bool restartServer();
    // Freezes the server (SIGSTOP): it still accepts connections but answers nothing, and pactl
    // cannot be used meanwhile; resumeServer() lets it carry on.
    void pauseServer();
    void resumeServer();

    // Points this process at a server that does not exist (and never starts one).
    static void useNoServer(const std::string& runtimeDirectory);

private:
    void launch();

    Microphone microphone_;
    TempDir dir_;
    std::unique_ptr<Subprocess> daemon_;
    std::unique_ptr<Subprocess> pacer_;
    bool started_ = false;
    bool paused_ = false;
    std::string failure_;
};

}  // namespace penwise::testing
