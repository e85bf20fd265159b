/*
 * Converts context profiles to and from JSON and checks their limits. Decoding gathers problems in
 * two places, the ObjectReader's own error and a separate slot for members that were read but hold
 * an unusable value, and finish() turns either into a failed result. Encoding has two routes that
 * must agree: toJson() builds JSON values, while encodeContextProfiles() appends text directly
 * through the append helpers. Limits are not checked while decoding, so a loader calls validate()
 * on each decoded profile, as ContextProfileFile::read() does.
 */
#include "Core/Context/ContextProfile.h"

#include <cmath>

#include "Core/Foundation/Text.h"
#include "Core/Generation/TextMetrics.h"

namespace penwise {
namespace {

using std::chrono::sys_days;

constexpr Date referenceDate = Date(sys_days(std::chrono::year(2001) / 1 / 1));

// Reads a required UUID member; the record fails on anything else.
Uuid requiredUuid(json::ObjectReader& r, std::string_view key, std::optional<json::DecodeError>& error) {
    auto text = r.required<std::string>(key);
    // With a reader error pending, the text may be only a placeholder; parsing it would add a
    // misleading second error.
    if (r.error()) return {};
    if (auto id = Uuid::parse(text)) return *id;
    // The first bad value is kept. The empty UUID returned below is only a filler, so callers must
    // end with finish(), which discards the record.
    if (!error) error = json::DecodeError{std::string(key) + ": not a UUID"};
    return {};
}

// Ends a record's decoding. The reader's error is reported ahead of the bad-value error, and the
// value is returned only when neither is set.
template <class T>
json::Result<T> finish(const json::ObjectReader& r, const std::optional<json::DecodeError>& error, T value) {
    if (r.error()) return std::unexpected(*r.error());
    if (error) return std::unexpected(*error);
    return value;
}

}  // namespace

std::string_view rawValue(ContextProfileRole role) {
    return role == ContextProfileRole::business ? "business" : "personal";
}

std::optional<ContextProfileRole> contextProfileRoleFromRawValue(std::string_view raw) {
    for (auto role : allContextProfileRoles)
        if (rawValue(role) == raw) return role;
    return std::nullopt;
}

// The division by 1e6 relies on Date counting in microseconds: 1,500,000 ticks give 1.5 seconds.
// Dates before 2001 come out negative.
double secondsSinceReferenceDate(Date date) { return static_cast<double>((date - referenceDate).count()) / 1e6; }

Date dateFromSecondsSinceReferenceDate(double seconds) {
    // Rounding to whole microseconds makes a written date read back as the same date.
    if (std::isfinite(seconds) && std::fabs(seconds) < 1e12)
        return referenceDate + Duration(static_cast<Duration::rep>(std::llround(seconds * 1e6)));
    // Takes NaN, infinities and magnitudes from 1e12 seconds up. Below that bound the product
    // stays under 1e18 microseconds, which fits the 64-bit result of llround.
    return addSeconds(referenceDate, seconds);
}

json::Json ReferenceSegment::toJson() const {
    json::Json j = {{"text", text}};
    // An absent section is left out rather than written as null; appendSegment() does the same.
    if (section) j["section"] = *section;
    return j;
}

json::Result<ReferenceSegment> ReferenceSegment::fromJson(const json::Json& j) {
    json::ObjectReader r(j);
    ReferenceSegment segment{r.required<std::string>("text"), r.optional<std::string>("section")};
    return r.finish(std::move(segment));
}

json::Json ContextAttachment::toJson() const {
    json::Json list = json::Json::array();
    for (const auto& s : segments) list.push_back(s.toJson());
    return {{"id", id.uuidString()},
            {"name", name},
            {"format", format},
            {"segments", std::move(list)},
            {"importedAt", secondsSinceReferenceDate(importedAt)}};
}

json::Result<ContextAttachment> ContextAttachment::fromJson(const json::Json& j) {
    json::ObjectReader r(j);
    std::optional<json::DecodeError> error;
    ContextAttachment a;
    a.id = requiredUuid(r, "id", error);
    a.name = r.required<std::string>("name");
    a.format = r.required<std::string>("format");
    a.segments = r.required<std::vector<ReferenceSegment>>("segments");
    a.importedAt = dateFromSecondsSinceReferenceDate(r.required<double>("importedAt"));
    return finish(r, error, std::move(a));
}

// The pointers refer to this profile's own strings, so they must not outlive it.
std::array<const std::string*, 10> ContextProfile::textFields() const {
    return {&occupation, &personName, &company,  &industry,    &communicationStyle,
            &products,   &services,   &policies, &description, &instructions};
}

std::expected<void, ContextStorageError> ContextProfile::validate() const {
    const auto invalid = std::unexpected(ContextStorageError::invalidProfile);
    // Trimming serves only to refuse a blank name. The length check below takes the name as
    // stored: 79 letters and two trailing spaces count as 81 and fail.
    if (TextMetrics::trimWhiteSpaceAndNewlines(name).empty()) return invalid;
    if (text::graphemeCount(name) > maximumNameCharacters) return invalid;
    // Empty fields pass; 4000 scalars are accepted and 4001 are not.
    for (const std::string* field : textFields())
        if (text::scalarCount(*field) > maximumFieldScalars) return invalid;
    if (attachments.size() > maximumAttachments) return invalid;
    return {};
}

// A member added here must also be added to fromJson() and appendProfile(), or the stored form and
// the decoder drift apart.
json::Json ContextProfile::toJson() const {
    json::Json list = json::Json::array();
    for (const auto& a : attachments) list.push_back(a.toJson());
    return {{"id", id.uuidString()},
            {"name", name},
            {"role", std::string(rawValue(role))},
            {"occupation", occupation},
            {"personName", personName},
            {"company", company},
            {"industry", industry},
            {"communicationStyle", communicationStyle},
            {"products", products},
            {"services", services},
            {"policies", policies},
            {"description", description},
            {"instructions", instructions},
            {"attachments", std::move(list)}};
}

json::Result<ContextProfile> ContextProfile::fromJson(const json::Json& j) {
    json::ObjectReader r(j);
    std::optional<json::DecodeError> error;
    ContextProfile p;
    p.id = requiredUuid(r, "id", error);
    p.name = r.required<std::string>("name");
    const auto role = r.required<std::string>("role");
    // The role is judged only if the reader has no error so far, since the text might otherwise be
    // a placeholder. An earlier bad UUID keeps its place as the reported error.
    if (!r.error()) {
        if (auto parsed = contextProfileRoleFromRawValue(role))
            p.role = *parsed;
        else if (!error)
            error = json::DecodeError{"role: unknown value " + role};
    }
    p.occupation = r.required<std::string>("occupation");
    p.personName = r.required<std::string>("personName");
    p.company = r.required<std::string>("company");
    p.industry = r.required<std::string>("industry");
    p.communicationStyle = r.required<std::string>("communicationStyle");
    p.products = r.required<std::string>("products");
    p.services = r.required<std::string>("services");
    p.policies = r.required<std::string>("policies");
    p.description = r.required<std::string>("description");
    p.instructions = r.required<std::string>("instructions");
    p.attachments = r.required<std::vector<ContextAttachment>>("attachments");
    return finish(r, error, std::move(p));
}

// The list's JSON, written straight from the records: the same text as dumping their toJson()
// values (members in the order of their names), without copying every passage into a value first.
namespace {

void appendMember(std::string& out, std::string_view key, std::string_view text) {
    json::appendString(out, key);
    out += ':';
    json::appendString(out, text);
}

void appendSegment(std::string& out, const ReferenceSegment& segment) {
    out += '{';
    // The comma belongs to the optional section, so a segment without one starts directly with its
    // text member.
    if (segment.section) {
        appendMember(out, "section", *segment.section);
        out += ',';
    }
    appendMember(out, "text", segment.text);
    out += '}';
}

void appendAttachment(std::string& out, const ContextAttachment& a) {
    out += '{';
    appendMember(out, "format", a.format);
    out += ',';
    appendMember(out, "id", a.id.uuidString());
    out += ",\"importedAt\":";
    // Going through json::dump gives the number the same digits as dumping the toJson() value
    // would.
    out += json::dump(json::Json(secondsSinceReferenceDate(a.importedAt)));
    out += ',';
    appendMember(out, "name", a.name);
    out += ",\"segments\":[";
    for (std::size_t i = 0; i < a.segments.size(); ++i) {
        if (i > 0) out += ',';
        appendSegment(out, a.segments[i]);
    }
    out += "]}";
}

void appendProfile(std::string& out, const ContextProfile& p) {
    out += "{\"attachments\":[";
    for (std::size_t i = 0; i < p.attachments.size(); ++i) {
        if (i > 0) out += ',';
        appendAttachment(out, p.attachments[i]);
    }
    out += "],";
    // Needs a name of its own: the table below holds string views, and a view of a temporary would
    // dangle once the table is built.
    const std::string id = p.id.uuidString();
    // Listed in the order of the names, with attachments already written ahead of them. A new
    // member goes in at its sorted place, or the text stops matching the dumped toJson().
    const std::pair<std::string_view, std::string_view> members[] = {
        {"communicationStyle", p.communicationStyle},
        {"company", p.company},
        {"description", p.description},
        {"id", id},
        {"industry", p.industry},
        {"instructions", p.instructions},
        {"name", p.name},
        {"occupation", p.occupation},
        {"personName", p.personName},
        {"policies", p.policies},
        {"products", p.products},
        {"role", rawValue(p.role)},
        {"services", p.services},
    };
    for (std::size_t i = 0; i < std::size(members); ++i) {
        if (i > 0) out += ',';
        appendMember(out, members[i].first, members[i].second);
    }
    out += '}';
}

}  // namespace

std::string encodeContextProfiles(const std::vector<ContextProfile>& profiles) {
    // A capacity estimate, not a limit: a low guess only costs a reallocation. Each segment's 32
    // extra bytes cover the 25 that its braces, quotes, names and commas can take; profile fields
    // are not counted, and the sixteenth added below leaves room for escapes. One 1000-byte
    // passage without a section gives 1034, so 1098 bytes are reserved.
    std::size_t bytes = 2;
    for (const auto& p : profiles)
        for (const auto& a : p.attachments)
            for (const auto& s : a.segments) bytes += s.text.size() + (s.section ? s.section->size() : 0) + 32;
    std::string out;
    out.reserve(bytes + bytes / 16);
    out += '[';
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (i > 0) out += ',';
        appendProfile(out, profiles[i]);
    }
    out += ']';
    return out;
}

// Malformed JSON and well-formed JSON of the wrong shape both come back as an error. Neither the
// number of profiles nor their limits are checked here.
json::Result<std::vector<ContextProfile>> decodeContextProfiles(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    return json::decode<std::vector<ContextProfile>>(*parsed);
}

}  // namespace penwise
