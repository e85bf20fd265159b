#include "Core/Diagnostics/CrashDiagnostics.h"

#include "Core/Service/APIClient.h"
#include "Core/Service/APIRequest.h"

namespace penwise {

CrashDiagnostics::CrashDiagnostics(APIClient& client, std::filesystem::path recordFile)
    : client_(client), recordFile_(std::move(recordFile)) {}

// Each sender's jthread asks it to stop, which aborts its transfer, and joins it.
CrashDiagnostics::~CrashDiagnostics() = default;

void CrashDiagnostics::start() {
    {
        std::lock_guard guard(lock_);
        if (started_) return;
        started_ = true;
    }
    // Read the old records before this run can add any.
    std::vector<CrashReport> earlier = CrashRecorder::takeRecords(recordFile_);
    const AppConfiguration& configuration = client_.configuration();
    CrashRecorder::install(recordFile_, configuration.build, configuration.osVersion);
    didReceive(std::move(earlier));
}

void CrashDiagnostics::didReceive(std::vector<CrashReport> reports) {
    if (reports.empty()) return;
    std::lock_guard guard(lock_);
    senders_.emplace_back([this, reports = std::move(reports)](std::stop_token stop) {
        CrashRecorder::ThreadGuard crashStack;
        for (const CrashReport& group : CrashReport::grouped(reports)) {
            if (stop.stop_requested()) return;
            const auto request = APIRequest::json("POST", "/api/v1/client-errors", group.body(), false);
            (void)client_.send(request, stop);  // the answer and any failure are dropped
        }
    });
}

}  // namespace penwise
