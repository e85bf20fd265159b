#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace penwise {

// The sound server's inputs as PulseAudio reports them: the default source and every source
// that is a real input (monitors of outputs are left out: they carry what the computer plays).
// Changes of the source list or of the default are reported to `onChange` on the server's own
// thread. Every wait on the server is bounded by `serverLimit`: a server that stopped answering
// counts as no server. The calls block their caller: never make them on the main thread.
class AudioInputs {
public:
    static constexpr std::chrono::milliseconds serverLimit{2000};

    struct Snapshot {
        std::optional<std::string> defaultInput;  // none when the default is a monitor or missing
        std::vector<std::string> inputs;          // source names
        bool contains(const std::string& name) const;
    };

    // Connects to the sound server; null when there is none (no process is started for it).
    static std::unique_ptr<AudioInputs> connect(std::function<void()> onChange);
    ~AudioInputs();

    // Asks the server afresh; empty when the connection is lost or the server does not answer.
    Snapshot current();
    // Whether the connection still stands (a restarted server needs a new one).
    bool connected() const;

private:
    struct Impl;
    explicit AudioInputs(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace penwise
