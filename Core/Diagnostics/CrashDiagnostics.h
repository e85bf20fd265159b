#pragma once

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/Crash/CrashRecorder.h"
#include "Core/Crash/CrashReport.h"

namespace penwise {

class APIClient;

// Tells the service about crashes of earlier runs: one small unauthenticated summary per group
// of equal crashes (code, build, OS version, count), nothing else of the crash.
class CrashDiagnostics {
public:
    // `client` must outlive this object.
    explicit CrashDiagnostics(APIClient& client, std::filesystem::path recordFile = CrashRecorder::defaultPath());
    // Stops sending and waits for the sender threads.
    ~CrashDiagnostics();
    CrashDiagnostics(const CrashDiagnostics&) = delete;
    CrashDiagnostics& operator=(const CrashDiagnostics&) = delete;

    // Once per object: records fatal signals of this run from now on, and delivers the records
    // that earlier runs left. Later calls change nothing.
    void start();

    // Sends the reports, grouped, one request at a time on a thread of its own; returns at once.
    // Failed requests are dropped and the next group is sent regardless.
    void didReceive(std::vector<CrashReport> reports);

private:
    APIClient& client_;
    const std::filesystem::path recordFile_;
    std::mutex lock_;  // guards started_ and senders_
    bool started_ = false;
    std::vector<std::jthread> senders_;
};

}  // namespace penwise
