/*
 * Checks the device record sent to the service and the sources its fields come from. The client
 * takes the identifier from the session when signed in and otherwise from the "device-id" item in
 * the keyring, making and storing one when that item is missing. An in-memory keyring with
 * switchable failures and a write counter shows when an identifier may be made and when the call
 * must fail. Model, time zone and language are tested through functions that take their inputs as
 * arguments, so the results do not depend on the machine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "AppDriver/TempDir.h"
#include "Core/Platform/DeviceDescriptor.h"
#include "Core/Service/APIClient.h"
#include "Core/Service/CurlTransport.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/ManualExecutor.h"

using namespace penwise;
using namespace penwise::testing;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied into a string at once, because the pointer from getenv may become
    // invalid when the variable is changed. A null value means the variable is removed for the
    // life of the object. The name is kept as a pointer, so it must outlive the object, as string
    // literals do.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A variable that did not exist before is removed again and not left behind as an empty one,
    // since the two can mean different things to the code that reads it.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    // Empty optional: the variable was not set. An optional holding an empty string: it was set to
    // nothing.
    std::optional<std::string> old_;
};

std::string bytesOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

APIClient clientOver(std::shared_ptr<SecureStore> keyring, Executor& executor) {
    return APIClient(testConfiguration("https://api.example.com"), std::make_shared<CurlTransport>(30),
                     SessionStore(std::move(keyring)), executor, nullptr, [] { return std::string("ru"); });
}

}  // namespace

TEST(DeviceDescriptor, EncodesAllSevenKeysInOrderAlsoWhenEmpty) {
    const DeviceDescriptor d("dev-1", testConfiguration("https://api.example.com"), "kk", "", "Asia/Almaty");
    EXPECT_EQ(
        json::dump(d.toJson()),
        R"({"device_id":"dev-1","platform":"macos","app_version":"1.2","os_version":"14.5.0","model":"","locale":"kk","timezone":"Asia/Almaty"})");
}

TEST(DeviceDescriptor, FreshInstallationGetsANewIdentifierAndKeepsIt) {
    APIClientHarness h;
    h.language = "ru";
    const DeviceDescriptor first = h.client().deviceDescriptor().value();
    // The pattern asks for a random (version 4) UUID in lower case: the third group starts with 4
    // and the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(first.deviceID,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first.deviceID;
    // The identifier must already be stored when the first call returns; the second call below
    // then gives the same one.
    EXPECT_EQ(bytesOf(h.keyring->read("device-id").value().value()), first.deviceID);
    EXPECT_EQ(h.client().deviceDescriptor().value().deviceID, first.deviceID);
    EXPECT_EQ(first.locale, "ru");
    EXPECT_EQ(first.platform, "macos");
    EXPECT_EQ(first.appVersion, "1.2");
    EXPECT_EQ(first.osVersion, "14.5.0");
    EXPECT_EQ(first.model, DeviceDescriptor::hardwareModel());
    EXPECT_EQ(first.timezone, DeviceDescriptor::currentTimeZoneIdentifier());
}

// A keyring that cannot be read is not one without an identifier: the record fails, nothing is
// written over the stored identifier, and that identifier comes back once the keyring answers.
TEST(DeviceDescriptor, AnUnreadableKeyringMakesNoNewIdentifier) {
    auto items = std::make_shared<InMemorySecureStore>();
    const std::string stored = "5d3c2b1a-0000-4000-8000-000000000001";
    ASSERT_TRUE(items->write(Bytes(stored.begin(), stored.end()), "device-id"));
    // This second store works on the same items but counts its own writes. The write made above
    // through the first store therefore does not appear in the count, and zero below means that
    // the client wrote nothing.
    auto keyring = std::make_shared<InMemorySecureStore>(items);
    ManualExecutor executor;
    APIClient client = clientOver(keyring, executor);

    keyring->failReads = SecureStoreError::interactionNotAllowed;
    // Repeated calls show that a failure is not remembered as "no identifier" and does not lead to
    // a new one on a later attempt.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.deviceDescriptor().error(), SecureStoreError{SecureStoreError::interactionNotAllowed});
    EXPECT_EQ(keyring->writes(), 0);
    keyring->failReads = 0;
    EXPECT_EQ(client.deviceDescriptor().value().deviceID, stored);
    EXPECT_EQ(keyring->writes(), 0);
}

// A new identifier that the keyring would not keep is not handed out: it would be another one
// at the next call.
TEST(DeviceDescriptor, AnIdentifierThatCannotBeKeptIsNotGiven) {
    auto keyring = std::make_shared<InMemorySecureStore>();
    ManualExecutor executor;
    APIClient client = clientOver(keyring, executor);
    keyring->failWrites = SecureStoreError::interactionNotAllowed;
    EXPECT_EQ(client.deviceDescriptor().error(), SecureStoreError{SecureStoreError::interactionNotAllowed});
    // The outer result succeeds and the inner optional is empty: the refused write left no item
    // behind.
    EXPECT_FALSE(keyring->read("device-id").value());
    keyring->failWrites = 0;
    const std::string made = client.deviceDescriptor().value().deviceID;
    EXPECT_EQ(bytesOf(keyring->read("device-id").value().value()), made);
    EXPECT_EQ(client.deviceDescriptor().value().deviceID, made);
    EXPECT_EQ(keyring->writes(), 2);  // the refused one and the kept one
}

TEST(DeviceDescriptor, SignedInItCarriesTheSessionsIdentifier) {
    APIClientHarness h;
    const std::string other = "stored-elsewhere";
    // The keyring holds a different identifier on purpose, so the result shows which source wins.
    // The session's one is used, and the stored item must stay as it was.
    ASSERT_TRUE(h.keyring->write(Bytes(other.begin(), other.end()), "device-id"));
    h.storeSession();  // device "device-1"
    EXPECT_EQ(h.client().deviceDescriptor().value().deviceID, "device-1");
    EXPECT_EQ(bytesOf(h.keyring->read("device-id").value().value()), other);
}

TEST(DeviceDescriptor, LanguageIsReadAtEachCall) {
    APIClientHarness h;
    h.language = "kk";
    EXPECT_EQ(h.client().deviceDescriptor().value().locale, "kk");
    // The client is not told about the change. It has to ask for the language again on the next
    // call, so a value cached at construction would fail here.
    h.language = "en";
    EXPECT_EQ(h.client().deviceDescriptor().value().locale, "en");
}

TEST(HardwareModel, ReadsTheProductNameWithoutItsLineEnd) {
    TempDir dir;
    const auto file = dir.path() / "product_name";
    auto write = [&](std::string_view bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    write("ThinkPad X1 Carbon Gen 9\n");
    EXPECT_EQ(DeviceDescriptor::hardwareModel(file), "ThinkPad X1 Carbon Gen 9");
    // The length is given because the text holds a NUL byte: 7 characters, the NUL and 4 more make
    // 12. A plain literal would end at the NUL and the cut would not be tested.
    write(std::string_view("Mac14,2\0junk", 12));
    EXPECT_EQ(DeviceDescriptor::hardwareModel(file), "Mac14,2");
    write("Mod\xffl\n");
    // The byte ff is not valid UTF-8, so it is replaced by U+FFFD, which takes the three bytes ef
    // bf bd. The result can then be put into JSON.
    EXPECT_EQ(DeviceDescriptor::hardwareModel(file), "Mod\xef\xbf\xbdl");
    write("");
    EXPECT_EQ(DeviceDescriptor::hardwareModel(file), "");
    EXPECT_EQ(DeviceDescriptor::hardwareModel(dir.path() / "missing"), "");
    EXPECT_EQ(DeviceDescriptor::hardwareModel(dir.path()), "");  // a folder cannot be read
}

// The arguments are the TZ value, the target of the localtime link and the text of /etc/timezone;
// nullopt means that the source does not exist.
TEST(TimeZone, FromTzThenTheLocaltimeLinkThenEtcTimezone) {
    using D = DeviceDescriptor;
    EXPECT_EQ(D::timeZoneIdentifier("Europe/Berlin", "/usr/share/zoneinfo/Asia/Almaty", "Etc/UTC"), "Europe/Berlin");
    EXPECT_EQ(D::timeZoneIdentifier(":Asia/Almaty", std::nullopt, std::nullopt), "Asia/Almaty");
    EXPECT_EQ(D::timeZoneIdentifier("/usr/share/zoneinfo/Asia/Qostanay", std::nullopt, std::nullopt), "Asia/Qostanay");
    // An empty TZ is a choice of UTC and not a missing value, so the link is not consulted. With
    // nullopt in its place, as in the next check, the link decides.
    EXPECT_EQ(D::timeZoneIdentifier("", "/usr/share/zoneinfo/Asia/Almaty", std::nullopt), "UTC");
    EXPECT_EQ(D::timeZoneIdentifier(std::nullopt, "/usr/share/zoneinfo/Asia/Almaty", "Etc/UTC"), "Asia/Almaty");
    // The name is what follows "zoneinfo/", also in a relative link, and the leading "posix/"
    // folder is not part of it.
    EXPECT_EQ(D::timeZoneIdentifier(std::nullopt, "../usr/share/zoneinfo/posix/Europe/Moscow", std::nullopt),
              "Europe/Moscow");
    EXPECT_EQ(D::timeZoneIdentifier("/etc/localtime", "/usr/share/zoneinfo/Asia/Almaty", std::nullopt), "Asia/Almaty");
    // A link that points outside the zoneinfo folder gives no name, so the third source is used:
    // its first line, with the spaces trimmed.
    EXPECT_EQ(D::timeZoneIdentifier(std::nullopt, "/somewhere/else", " Europe/Paris \nsecond"), "Europe/Paris");
    EXPECT_EQ(D::timeZoneIdentifier(std::nullopt, std::nullopt, std::nullopt), "UTC");
    EXPECT_EQ(D::timeZoneIdentifier(std::nullopt, std::nullopt, "  "), "UTC");
    EXPECT_FALSE(D::currentTimeZoneIdentifier().empty());
}

// The arguments follow LANGUAGE, LC_ALL, LC_MESSAGES and LANG, and an empty string stands for a
// variable that is not set.
TEST(InterfaceLanguage, FirstSupportedLanguageOfTheSettings) {
    EXPECT_EQ(interfaceLanguage("", "", "", "kk_KZ.UTF-8"), "kk");
    EXPECT_EQ(interfaceLanguage("", "", "", "kk-KZ"), "kk");
    EXPECT_EQ(interfaceLanguage("", "", "", "en_GB.UTF-8"), "en");
    EXPECT_EQ(interfaceLanguage("", "", "", "EN_us"), "en");
    EXPECT_EQ(interfaceLanguage("", "", "", "de_DE.UTF-8"), "ru");
    EXPECT_EQ(interfaceLanguage("", "", "", "Base"), "ru");
    // No language chosen (C, POSIX, or no locale at all) reads as English; other unsupported
    // languages keep Russian.
    EXPECT_EQ(interfaceLanguage("", "", "", ""), "en");
    EXPECT_EQ(interfaceLanguage("", "", "", "C.UTF-8"), "en");
    EXPECT_EQ(interfaceLanguage("", "", "", "C.utf8"), "en");
    EXPECT_EQ(interfaceLanguage("", "C", "", "ru_RU.UTF-8"), "en");  // LC_ALL decides
    EXPECT_EQ(interfaceLanguage("", "", "POSIX", "kk_KZ.UTF-8"), "en");
    // LANGUAGE is a list in order of preference: de is not supported and is skipped, so kk is
    // taken before en.
    EXPECT_EQ(interfaceLanguage("de:kk:en", "", "", "de_DE.UTF-8"), "kk");
    // Neither de nor fr is supported and the empty entry between them is skipped, so the locale
    // setting decides and gives en.
    EXPECT_EQ(interfaceLanguage("de::fr", "", "", "en_US.UTF-8"), "en");
    EXPECT_EQ(interfaceLanguage("kk", "", "", "C"), "en");  // gettext ignores LANGUAGE in the C locale
    EXPECT_EQ(interfaceLanguage("ru", "", "", "POSIX"), "en");
    EXPECT_EQ(interfaceLanguage("", "kk_KZ", "en_US", "ru_RU"), "kk");  // LC_ALL first
    EXPECT_EQ(interfaceLanguage("", "", "en_US", "ru_RU"), "en");       // then LC_MESSAGES
    EXPECT_EQ(interfaceLanguage("", "", "", "ru_RU@latin"), "ru");
    EXPECT_EQ(interfaceLanguage("russian", "", "", "de_DE"), "ru");  // no two-letter guessing
}

TEST(InterfaceLanguage, PreferredLanguageReadsTheEnvironment) {
    // All four variables are fixed, as any one left over from the machine could change the result.
    // Later objects for the same name save the value set here, and destruction in reverse order
    // brings back the original.
    ScopedEnv a("LANGUAGE", "kk:ru"), b("LC_ALL", nullptr), c("LC_MESSAGES", nullptr), d("LANG", "en_US.UTF-8");
    EXPECT_EQ(APIClient::preferredLanguage(), "kk");
    // With the list gone, the locale from LANG is what remains, so the answer changes from kk to
    // en.
    ScopedEnv e("LANGUAGE", nullptr);
    EXPECT_EQ(APIClient::preferredLanguage(), "en");
    ScopedEnv f("LANG", "de_DE.UTF-8");
    EXPECT_EQ(APIClient::preferredLanguage(), "ru");
    ScopedEnv g("LANG", "C.UTF-8");
    EXPECT_EQ(APIClient::preferredLanguage(), "en");
    ScopedEnv h("LANG", nullptr);
    EXPECT_EQ(APIClient::preferredLanguage(), "en");
}
