#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Foundation/Clock.h"
#include "Core/Foundation/Json.h"
#include "Core/Foundation/Uuid.h"

// A context profile: what the user tells the assistant about themselves or their business,
// with the reference documents imported into it. Plain values, copied freely between threads.
namespace penwise {

enum class ContextProfileRole { personal, business };

inline constexpr std::array<ContextProfileRole, 2> allContextProfileRoles = {ContextProfileRole::personal,
                                                                             ContextProfileRole::business};
std::string_view rawValue(ContextProfileRole role);
// Exact, case-sensitive: "personal" or "business"; any other text gives nothing.
std::optional<ContextProfileRole> contextProfileRoleFromRawValue(std::string_view rawValue);

// The error type of profile storage.
enum class ContextStorageError {
    invalidProfile,  // a profile breaks a limit of ContextProfile::validate()
    tooLarge,        // too many profiles, or the encoded list is too large for the profile file
    invalidStorage,  // the profile file, its folder or its key is not as required
};

// One passage of an imported document.
struct ReferenceSegment {
    std::string text;
    std::optional<std::string> section;  // a page, a sheet and row; absent when the document gives none

    bool operator==(const ReferenceSegment&) const = default;
    json::Json toJson() const;
    static json::Result<ReferenceSegment> fromJson(const json::Json& j);
};

// One imported document.
struct ContextAttachment {
    Uuid id;
    std::string name;    // the document's file name
    std::string format;  // its extension in lower case: "txt", "csv", "pdf", "docx" or "xlsx"
    std::vector<ReferenceSegment> segments;
    Date importedAt;

    bool operator==(const ContextAttachment&) const = default;
    json::Json toJson() const;
    static json::Result<ContextAttachment> fromJson(const json::Json& j);
};

struct ContextProfile {
    Uuid id;
    std::string name;  // display name
    ContextProfileRole role = ContextProfileRole::personal;
    // The ten text fields, in this order wherever limits and summaries count them.
    std::string occupation;
    std::string personName;
    std::string company;
    std::string industry;
    std::string communicationStyle;
    std::string products;
    std::string services;
    std::string policies;
    std::string description;
    std::string instructions;
    std::vector<ContextAttachment> attachments;

    static constexpr std::size_t maximumNameCharacters = 80;  // grapheme clusters, untrimmed
    static constexpr std::size_t maximumFieldScalars = 4000;  // each text field, untrimmed
    static constexpr std::size_t maximumAttachments = 8;
    static constexpr std::size_t maximumProfiles = 24;  // in the profile file

    bool operator==(const ContextProfile&) const = default;

    // The ten text fields in their fixed order.
    std::array<const std::string*, 10> textFields() const;

    // Checks the profile's limits; every failure is ContextStorageError::invalidProfile.
    std::expected<void, ContextStorageError> validate() const;

    json::Json toJson() const;
    static json::Result<ContextProfile> fromJson(const json::Json& j);
};

// The stored form of a profile list: a compact JSON array of profile objects.
std::string encodeContextProfiles(const std::vector<ContextProfile>& profiles);
json::Result<std::vector<ContextProfile>> decodeContextProfiles(std::string_view text);

// importedAt travels as seconds since 2001-01-01 00:00:00 UTC, with fraction.
double secondsSinceReferenceDate(Date date);
Date dateFromSecondsSinceReferenceDate(double seconds);

}  // namespace penwise
