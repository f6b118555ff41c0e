/*
 * Checks that secrets sealed for one user come back unchanged for that user and for nobody else.
 * ProtectForUser() creates the key file on first use and UnprotectForUser() only reads it; both
 * find it through the environment, which the fixture points at a temporary folder. Two kinds of
 * failure are kept apart: bytes that cannot be opened give nullopt, while a damaged key file
 * throws.
 */
#include "platform/usecretstore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/utestsupport.h"

namespace vellup::platform {
namespace {

using test::TScopedEnv;
using test::TTempDir;
namespace fs = std::filesystem;

// The per-user key lives in a temporary folder, never in the real user's one.
class TSecretStoreTest : public ::testing::Test {
protected:
    // Must stand before FConfigHome, whose initializer uses it. Members are destroyed in reverse
    // order, so the folder outlives the variable that points into it.
    TTempDir FDir;
    TScopedEnv FConfigHome{"XDG_CONFIG_HOME", FDir.File("config")};
};

TEST(RandomBytes, GivesTheCountAskedForAndNeverTheSameTwice) {
    EXPECT_TRUE(RandomBytes(0).empty());
    const std::string first = RandomBytes(32);
    const std::string second = RandomBytes(32);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
}

TEST_F(TSecretStoreTest, TurnsProtectedBytesBack) {
    // The length 10 keeps the NUL and the text after it: three letters, the NUL and six more
    // letters.
    const std::string secrets[] = {"masterkey", "", std::string("nul\0inside", 10), "ação €", std::string(5000, 'x')};
    for (const std::string& secret : secrets) {
        const std::string sealed = ProtectForUser(secret);
        // An empty string is found at position 0 of any text, so this check would always fail for
        // the empty secret.
        if (!secret.empty()) {
            EXPECT_EQ(sealed.find(secret), std::string::npos);
        }
        EXPECT_EQ(UnprotectForUser(sealed), secret);
    }
    // A fresh random nonce each time: equal passwords do not give equal bytes.
    EXPECT_NE(ProtectForUser("same"), ProtectForUser("same"));
}

TEST_F(TSecretStoreTest, AlteredOrForeignBytesGiveNothing) {
    const std::string sealed = ProtectForUser("masterkey");
    // Flips the lowest bit of one byte at a time. No position may go unnoticed, so every part of
    // the sealed form has to be covered by the integrity check, not just the encrypted text.
    for (size_t i = 0; i < sealed.size(); ++i) {
        std::string altered = sealed;
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        EXPECT_EQ(UnprotectForUser(altered), std::nullopt) << "byte " << i;
    }
    EXPECT_EQ(UnprotectForUser(sealed.substr(0, sealed.size() - 1)), std::nullopt);
    EXPECT_EQ(UnprotectForUser(""), std::nullopt);
    EXPECT_EQ(UnprotectForUser("masterkey"), std::nullopt);
}

#ifndef _WIN32
TEST_F(TSecretStoreTest, TheKeyFileIsPrivateToTheUser) {
    // Called for its side effect: the first use creates the folders and the key whose permissions
    // are checked next.
    ProtectForUser("x");
    const fs::path folder = fs::path(FDir.File("config")) / "vellup";
    EXPECT_EQ(fs::status(FDir.File("config")).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder / "secret.key").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(folder / "secret.key"), 32u);
    // Nothing but the key is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(TSecretStoreTest, WithoutXdgConfigHomeTheKeyGoesUnderHome) {
    // An empty or relative value counts as not set, so the key goes to .config under HOME. Each
    // round has a fresh home, so a key from the round before cannot satisfy the check.
    for (const char* xdg : {"", "relative/path"}) {
        TTempDir home;
        TScopedEnv homeEnv("HOME", home.Path());
        TScopedEnv xdgEnv("XDG_CONFIG_HOME", std::string(xdg));
        const std::string sealed = ProtectForUser("x");
        EXPECT_TRUE(fs::exists(fs::path(home.Path()) / ".config" / "vellup" / "secret.key")) << xdg;
        EXPECT_EQ(UnprotectForUser(sealed), "x");
    }
    TTempDir home;
    TScopedEnv homeEnv("HOME", home.Path());
    // The variable is really absent here, unlike the empty value tried in the loop.
    TScopedEnv xdgEnv("XDG_CONFIG_HOME", std::nullopt);
    ProtectForUser("x");
    EXPECT_TRUE(fs::exists(fs::path(home.Path()) / ".config" / "vellup" / "secret.key"));
}

// Another user is simulated by another key folder.
TEST_F(TSecretStoreTest, AnotherUsersKeyCannotOpenTheBytes) {
    const std::string sealed = ProtectForUser("masterkey");
    TScopedEnv otherUser("XDG_CONFIG_HOME", FDir.File("other"));
    EXPECT_EQ(UnprotectForUser(sealed), std::nullopt);
    // Reading makes no key: the other user has none until it protects something.
    EXPECT_FALSE(fs::exists(FDir.File("other")));
    // Now the other user has a key too, so this second refusal comes from a key that does not fit
    // and the first one from having no key.
    ProtectForUser("y");
    EXPECT_EQ(UnprotectForUser(sealed), std::nullopt);
}

TEST_F(TSecretStoreTest, ADamagedKeyFileIsAnErrorAndIsNotReplaced) {
    const std::string sealed = ProtectForUser("masterkey");
    const std::string keyFile = (fs::path(FDir.File("config")) / "vellup" / "secret.key").string();
    // A good key has 32 bytes; these are one too short, one too long and empty.
    for (const std::string& damaged : {std::string(31, 'k'), std::string(33, 'k'), std::string()}) {
        test::WriteFileBytes(keyFile, damaged);
        EXPECT_THROW(ProtectForUser("x"), std::runtime_error);
        EXPECT_THROW(UnprotectForUser(sealed), std::runtime_error);
        // The file must stay as found: a new key written over it could never open what was sealed
        // with the old one.
        EXPECT_EQ(test::ReadFileBytes(keyFile), damaged);
    }
}

// Several writers that find no key at once must all end up with the one key
// that was stored, never with a key of their own or a half-written file.
TEST_F(TSecretStoreTest, WritersRacingForANewKeyAgreeOnOne) {
    constexpr int kWriters = 8;
    // Sized before the threads start, so the vectors never move, and each writer touches only its
    // own element. That is why no lock is needed.
    std::vector<std::string> sealed(kWriters);
    std::vector<std::string> errors(kWriters);
    {
        // A jthread joins when destroyed, so at the end of this block all writers are done and
        // their results can be read.
        std::vector<std::jthread> writers;
        for (int i = 0; i < kWriters; ++i) {
            writers.emplace_back([&sealed, &errors, i] {
                // An exception leaving a thread function would end the whole test program, so its
                // text is kept and compared later.
                try {
                    sealed[i] = ProtectForUser("secret " + std::to_string(i));
                } catch (const std::exception& e) {
                    errors[i] = e.what();
                }
            });
        }
    }
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(errors[i], "") << i;
        // A writer that had sealed with a key of its own would fail here, because only the stored
        // key is used to open the bytes.
        EXPECT_EQ(UnprotectForUser(sealed[i]), "secret " + std::to_string(i)) << i;
    }
    // Counts the entries in the key folder: the losers of the race must not leave work files
    // beside the key.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(FDir.File("config")) / "vellup"), fs::directory_iterator()),
              1);
}
#endif

}  // namespace
}  // namespace vellup::platform
