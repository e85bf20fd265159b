#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "Core/Context/ContextProfile.h"
#include "Core/Documents/DocumentImportLimits.h"
#include "Core/Documents/PdfTextReader.h"
#include "Core/Foundation/Clock.h"

namespace penwise {

// Turns one file the user picked (TXT, CSV, PDF, DOCX or XLSX) into a ContextAttachment of
// short reference passages, within fixed limits. Fails with a DocumentImportError, with
// ImportCancelled when stopped at a cancellation point, or with the file system's error.
class DocumentContextImporter {
public:
    using Result = std::expected<ContextAttachment, ImportError>;

    // PDFs are read in a child process by `pdf` (by default, the helper beside the program).
    explicit DocumentContextImporter(DocumentImportLimits limits,
                                     std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>(),
                                     PdfTextReader pdf = {});

    const DocumentImportLimits& limits() const { return limits_; }

    // Imports on a worker thread; `done` runs on the executor unless the task is cancelled first.
    BackgroundTask parse(std::filesystem::path path, Executor& executor, std::function<void(Result)> done) const;

    // The blocking import: file checks, one bounded read, then makeAttachment.
    Result importFile(const std::filesystem::path& path, std::stop_token stop = {}) const;

    // Format dispatch and the checks on the result. `format` is the lower-cased extension.
    Result makeAttachment(std::string data, std::string_view name, std::string_view format,
                          std::stop_token stop = {}) const;

private:
    std::expected<std::vector<ReferenceSegment>, ImportError> readPdf(const std::string& data,
                                                                      std::stop_token stop) const;

    DocumentImportLimits limits_;
    std::shared_ptr<const Clock> clock_;
    PdfTextReader pdf_;
};

}  // namespace penwise
